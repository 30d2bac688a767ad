// Waiter delivery against direct delivery, in one run. First the time from an event to its
// callback: paired rounds in which the two modes alternate, each in a fresh load of the library
// (a load that has taken a registration in waiter delivery asks for direct delivery no more),
// one event at a time; p50 and p99 of each mode and their ratio. Then how many registrations
// wait at once in waiter delivery, up to a count (20,000, or the command line's), the threads
// of the process then, whether the application can still start 16 threads of its own, and how
// many callbacks run once every event fires.
//   waiter_bench [REGISTRATIONS]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "export.h"
#include "harness.h"
#include "rurevov.h"
#include "simulator.h"

namespace {

const int kRounds = 10;
const int kEventsPerRound = 50;
const int kApplicationThreads = 16;

volatile LONG called;
LARGE_INTEGER calledAt;

void KOR_CALL Count(uint32_t) {
    QueryPerformanceCounter(&calledAt);
    InterlockedIncrement(&called);
}

// The library loaded with its callback window on this thread.
struct Load {
    Load() : module(LoadLibraryA("RUREVOV.DLL")) {
        auto init = KOR_EXPORT(module, KorInitCallbacks1);
        onNotification = KOR_EXPORT(module, KorCallOnUserNotification);
        ready = init != nullptr && onNotification != nullptr && init(nullptr) == 1;
    }
    ~Load() { FreeLibrary(module); }
    HMODULE module;
    decltype(&KorCallOnUserNotification) onNotification;
    bool ready;
};

// One round of one mode: events one after another, each registered, fired and called back;
// the milliseconds from each event to its callback. False when a callback did not come.
bool Round(korsim::Simulator &sim, bool direct, std::vector<double> &latencies) {
    sim.With([&](korsim::SimWorld &world) {
        world.directDelivery = direct ? korsim::SimDelivery::Accept : korsim::SimDelivery::Refuse;
    });
    Load load;
    if (!load.ready) return false;
    LARGE_INTEGER frequency, firedAt;
    QueryPerformanceFrequency(&frequency);
    for (int i = 0; i < kEventsPerRound; ++i) {
        uint32_t handle = load.onNotification(Count, 0);
        if (handle == 0) return false;
        // A waiter's wait reaches the driver a moment after its registration.
        if (!direct && !Pump([&] { return WaitsInDriver(sim) == 1; }, 10000)) return false;
        LONG before = called;
        QueryPerformanceCounter(&firedAt);
        korsim::FireCallback(sim, handle);
        if (!Pump([&] { return called != before; }, 10000)) return false;
        latencies.push_back(double(calledAt.QuadPart - firedAt.QuadPart) * 1000 /
                            double(frequency.QuadPart));
    }
    return true;
}

double Percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    size_t at = static_cast<size_t>(share * double(values.size() - 1) + 0.5);
    return values[at];
}

DWORD WINAPI Hold(LPVOID gate) {
    WaitForSingleObject(static_cast<HANDLE>(gate), INFINITE);
    return 0;
}

// Threads started and ended while the registrations wait.
size_t ApplicationThreads() {
    HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<HANDLE> threads;
    for (int i = 0; i < kApplicationThreads; ++i) {
        HANDLE thread = CreateThread(nullptr, 0, Hold, gate, 0, nullptr);
        if (thread != nullptr) threads.push_back(thread);
    }
    SetEvent(gate);
    size_t ended = 0;
    for (HANDLE thread : threads) {
        ended += WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0;
        CloseHandle(thread);
    }
    CloseHandle(gate);
    return ended;
}

}  // namespace

int main(int argc, char **argv) {
    const int most = argc > 1 ? std::atoi(argv[1]) : 20000;
    korsim::Simulator sim;
    if (most <= 0 || !sim.Start()) {
        std::fprintf(stderr, most <= 0 ? "usage: waiter_bench [REGISTRATIONS]\n"
                                       : "waiter_bench: the relay driver does not serve\n");
        return 1;
    }

    std::vector<double> direct, waiter;
    bool rounds = true;
    for (int round = 0; round < kRounds && rounds; ++round) {
        bool directFirst = round % 2 == 0;
        rounds = Round(sim, directFirst, directFirst ? direct : waiter) &&
                 Round(sim, !directFirst, directFirst ? waiter : direct);
    }
    if (!rounds) {
        std::fprintf(stderr, "waiter_bench: a callback of the latency rounds did not come\n");
        return 1;
    }
    std::printf("event to callback, %d rounds of %d events in each mode, ms\n", kRounds,
                kEventsPerRound);
    std::printf("                   p50       p99\n");
    std::printf("  direct delivery  %7.3f   %7.3f\n", Percentile(direct, 0.5),
                Percentile(direct, 0.99));
    std::printf("  waiter delivery  %7.3f   %7.3f\n", Percentile(waiter, 0.5),
                Percentile(waiter, 0.99));
    std::printf("  waiter over direct  %.2f x (p50)  %.2f x (p99)\n",
                Percentile(waiter, 0.5) / Percentile(direct, 0.5),
                Percentile(waiter, 0.99) / Percentile(direct, 0.99));

    sim.With([](korsim::SimWorld &world) { world.directDelivery = korsim::SimDelivery::Refuse; });
    Load load;
    if (!load.ready) {
        std::fprintf(stderr, "waiter_bench: the library or its callback window is missing\n");
        return 1;
    }
    size_t threadsBefore = ProcessThreads().size();
    std::vector<uint32_t> handles;
    for (int i = 0; i < most; ++i) {
        uint32_t handle = load.onNotification(Count, static_cast<uint32_t>(i));
        if (handle == 0) break;
        handles.push_back(handle);
    }
    DWORD start = GetTickCount();
    bool allWait = Pump([&] { return WaitsInDriver(sim) == handles.size(); }, 300000);
    double waitSeconds = (GetTickCount() - start) / 1000.0;
    size_t waiting = WaitsInDriver(sim);
    size_t threadsHeld = ProcessThreads().size();
    size_t started = ApplicationThreads();
    called = 0;
    start = GetTickCount();
    for (uint32_t handle : handles) korsim::FireCallback(sim, handle);
    bool delivered = Pump([&] { return called == LONG(handles.size()); }, 300000);
    double deliverSeconds = (GetTickCount() - start) / 1000.0;

    std::printf("waiter registrations at once, up to %d\n", most);
    std::printf("  held                 %6zu%s\n", handles.size(),
                allWait ? "" : " (not all of their waits reached the driver)");
    std::printf("  waits in the driver  %6zu  (%.1f s after the last registration)\n",
                waiting, waitSeconds);
    std::printf("  threads in the process  %zu before them, %zu with them\n", threadsBefore,
                threadsHeld);
    std::printf("  application threads started and ended beside them: %zu of %d\n", started,
                kApplicationThreads);
    std::printf("  callbacks called once their events occurred: %ld of %zu (%.1f s)\n", called,
                handles.size(), deliverSeconds);
    return delivered && allWait && started == kApplicationThreads ? 0 : 1;
}

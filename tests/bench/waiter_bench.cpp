// How many callback registrations can wait at once, up to kMost: in direct delivery (the
// baseline, no thread of the library's) and in waiter delivery (a waiter thread each). After
// the waiter registrations the application starts threads of its own; then every event fires
// and the callbacks that run are counted.
#include <cstdio>
#include <vector>

#include "export.h"
#include "rurevov.h"
#include "simulator.h"

namespace {

const int kMost = 6000;
const int kApplicationThreads = 16;

volatile LONG called;

void KOR_CALL Count(uint32_t) { InterlockedIncrement(&called); }

// Runs this thread's message loop until done() holds or the time is up.
template <typename F> bool Pump(F done, DWORD timeoutMs) {
    DWORD start = GetTickCount();
    while (!done()) {
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
        if (GetTickCount() - start > timeoutMs) return false;
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    return true;
}

size_t Waiting(korsim::Simulator &sim) {
    return sim.With([](korsim::SimWorld &world) {
        size_t waiting = 0;
        for (const auto &entry : world.registrations) waiting += entry.second.waiting;
        return waiting;
    });
}

// Registers until the library refuses one or kMost are in.
std::vector<uint32_t> RegisterAll(decltype(&KorCallOnUserNotification) onNotification) {
    std::vector<uint32_t> handles;
    for (int i = 0; i < kMost; ++i) {
        uint32_t handle = onNotification(Count, static_cast<uint32_t>(i));
        if (handle == 0) break;
        handles.push_back(handle);
    }
    return handles;
}

DWORD WINAPI Hold(LPVOID gate) {
    WaitForSingleObject(static_cast<HANDLE>(gate), INFINITE);
    return 0;
}

}  // namespace

int main() {
    korsim::Simulator sim;
    if (!sim.Start()) {
        std::fprintf(stderr, "waiter_bench: the relay driver does not serve\n");
        return 1;
    }
    HMODULE library = LoadLibraryA("RUREVOV.DLL");
    auto init = KOR_EXPORT(library, KorInitCallbacks1);
    auto onNotification = KOR_EXPORT(library, KorCallOnUserNotification);
    auto cancel = KOR_EXPORT(library, KorCancelCallback);
    if (init == nullptr || onNotification == nullptr || cancel == nullptr || init(nullptr) != 1) {
        std::fprintf(stderr, "waiter_bench: the library or its callback window is missing\n");
        return 1;
    }

    // Direct delivery first: once the driver takes one in waiter delivery, the library asks
    // for direct delivery no more.
    std::vector<uint32_t> direct = RegisterAll(onNotification);
    for (uint32_t handle : direct) cancel(handle);

    sim.With([](korsim::SimWorld &world) { world.directDelivery = korsim::SimDelivery::Refuse; });
    std::vector<uint32_t> waiter = RegisterAll(onNotification);
    bool allWait = Pump([&] { return Waiting(sim) == waiter.size(); }, 120000);
    HANDLE gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::vector<HANDLE> threads;
    for (int i = 0; i < kApplicationThreads; ++i) {
        HANDLE thread = CreateThread(nullptr, 0, Hold, gate, 0, nullptr);
        if (thread != nullptr) threads.push_back(thread);
    }
    SetEvent(gate);
    WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, INFINITE);
    for (HANDLE thread : threads) CloseHandle(thread);
    CloseHandle(gate);

    for (uint32_t handle : waiter) korsim::FireCallback(sim, handle);
    bool delivered = Pump([&] { return called == LONG(waiter.size()); }, 300000);

    std::printf("registrations waiting at once, up to %d\n", kMost);
    std::printf("  direct delivery  %5zu\n", direct.size());
    std::printf("  waiter delivery  %5zu%s\n", waiter.size(),
                allWait ? "" : " (not all of their waits reached the driver)");
    std::printf("  waiter over direct delivery  %.3f x (goal 5000 registrations)\n",
                double(waiter.size()) / double(direct.size()));
    std::printf("  application threads started after them: %zu of %d\n", threads.size(),
                kApplicationThreads);
    std::printf("  callbacks called once their events occurred: %ld of %zu\n", called,
                waiter.size());
    FreeLibrary(library);
    sim.Stop();
    return delivered && allWait ? 0 : 1;
}

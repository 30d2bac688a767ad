// KorGetDriveStatus2 requests per second from 8 client threads, against a simulator with one
// serving thread and with the default number; and one request at a time through the simulator
// against a control request that the relay completes at once, which bounds what a request can
// cost in this prefix. Paired rounds in alternating order: each round runs both sides, one
// after the other, and gives the ratio of their rates or times.
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "driver/relay_protocol.h"
#include "export.h"
#include "raw_exchange.h"
#include "rurevov.h"
#include "simulator.h"

namespace {

const int kClients = 8;
const int kRounds = 15;
const DWORD kRoundMs = 1000;
const int kCalls = 500;

// One round: every client thread asks as fast as it can until the time is up.
double Round(decltype(&KorGetDriveStatus2) status2) {
    std::atomic<bool> running{true};
    std::atomic<long> answered{0};
    std::vector<std::thread> clients;
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (int i = 0; i < kClients; ++i) {
        clients.emplace_back([&] {
            long mine = 0;
            uint64_t flags;
            while (running) mine += status2('D', &flags, nullptr, nullptr, nullptr) != 0;
            answered += mine;
        });
    }
    Sleep(kRoundMs);
    running = false;
    for (std::thread &client : clients) client.join();
    QueryPerformanceCounter(&end);
    return answered * double(frequency.QuadPart) / double(end.QuadPart - start.QuadPart);
}

// A drive-status request served by the simulator, against a request of the same size on the
// relay's control device with a code it does not know, which it completes at once.
bench::Paired ThroughSimulator() {
    HANDLE device = CreateFileA(KOR_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    HANDLE relay = CreateFileA(KOR_RELAY_CONTROL_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    KorRequest request = {};
    auto served = [&] {
        request = {};
        request.version = KOR_REQUEST_VERSION;
        request.command = KOR_CMD_DRIVE_STATUS;
        kor::PutDrive(request, 'D');
        bench::Keep(RawExchange(device, IOCTL_KOR_REQUEST, request, event));
    };
    auto completedAtOnce = [&] { bench::Keep(RawExchange(relay, KOR_RELAY_CTL_CODE(0xFFFu), request, event)); };
    bench::Paired paired = bench::Compare(kRounds, kCalls, served, completedAtOnce);
    CloseHandle(event);
    CloseHandle(relay);
    CloseHandle(device);
    return paired;
}

}  // namespace

int main() {
    korsim::Simulator sim;
    sim.With([](korsim::SimWorld &world) { world['D'].present = true; });
    const unsigned configurations[] = {1, korsim::kDefaultServingThreads};
    if (!sim.Start(configurations[0])) {
        std::fprintf(stderr, "serve_bench: the relay driver does not serve\n");
        return 1;
    }
    HMODULE library = LoadLibraryA("RUREVOV.DLL");
    auto status2 = KOR_EXPORT(library, KorGetDriveStatus2);
    if (status2 == nullptr || status2('D', nullptr, nullptr, nullptr, nullptr) == 0) {
        std::fprintf(stderr, "serve_bench: the library is missing or not served\n");
        return 1;
    }
    std::vector<double> rates[2], ratios;
    for (int round = 0; round < kRounds; ++round) {
        double rate[2];
        for (int step = 0; step < 2; ++step) {
            int c = round % 2 == 0 ? step : 1 - step;
            // The library's handle stays open; the relay hands its requests to the new server.
            sim.Stop();
            sim.Start(configurations[c]);
            rate[c] = Round(status2);
            rates[c].push_back(rate[c]);
        }
        ratios.push_back(rate[1] / rate[0]);
    }
    std::printf("KorGetDriveStatus2 from %d client threads, median of %d paired rounds of %lu ms "
                "(min, max)\n",
                kClients, kRounds, static_cast<unsigned long>(kRoundMs));
    bench::Print("1 serving thread", bench::SpreadOf(rates[0]), 1, "/s");
    std::string label = std::to_string(configurations[1]) + " serving threads (default)";
    bench::Print(label.c_str(), bench::SpreadOf(rates[1]), 1, "/s");
    bench::Print("default over one thread", bench::SpreadOf(ratios), 1, "x");

    sim.Stop();
    sim.Start();
    bench::Paired single = ThroughSimulator();
    std::printf("one request at a time, median of %d paired rounds of %d requests a side (min, max)\n",
                kRounds, kCalls);
    bench::Print("through the simulator", single.a, 1e6, "us");
    bench::Print("completed at once by the relay", single.b, 1e6, "us");
    bench::Print("ratio (goal under 1.6)", single.ratio, 1, "x");
    FreeLibrary(library);
    sim.Stop();
    return 0;
}

// KorGetDriveStatus2 requests per second from 8 client threads, against a simulator with one
// serving thread and with the default number. Paired rounds in alternating order: each round
// runs both configurations, one after the other, and gives the ratio of their rates.
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "bench.h"
#include "export.h"
#include "rurevov.h"
#include "simulator.h"

namespace {

const int kClients = 8;
const int kRounds = 15;
const DWORD kRoundMs = 1000;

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
    FreeLibrary(library);
    sim.Stop();
    return 0;
}

// KorGetDriveStatus2 requests per second from 8 client threads, against a simulator with one
// serving thread and with the default number; rounds alternate so that both see the same
// machine load. Prints the median, minimum and maximum of each and the ratio of the medians.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "rurevov.h"
#include "simulator.h"

namespace {

const int kClients = 8;
const int kRounds = 7;
const DWORD kRoundMs = 1500;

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

struct Figures {
    double median, min, max;
};

Figures Summary(std::vector<double> rates) {
    std::sort(rates.begin(), rates.end());
    return {rates[rates.size() / 2], rates.front(), rates.back()};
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
    auto status2 = reinterpret_cast<decltype(&KorGetDriveStatus2)>(
        reinterpret_cast<void *>(GetProcAddress(library, "KorGetDriveStatus2")));
    if (status2 == nullptr || status2('D', nullptr, nullptr, nullptr, nullptr) == 0) {
        std::fprintf(stderr, "serve_bench: the library is missing or not served\n");
        return 1;
    }
    std::vector<double> rates[2];
    for (int round = 0; round < kRounds; ++round) {
        for (int c = 0; c < 2; ++c) {
            // The library's handle stays open; the relay hands its requests to the new server.
            sim.Stop();
            sim.Start(configurations[c]);
            rates[c].push_back(Round(status2));
        }
    }
    std::printf("KorGetDriveStatus2 from %d client threads, %d rounds of %lu ms\n", kClients, kRounds,
                static_cast<unsigned long>(kRoundMs));
    Figures figures[2];
    for (int c = 0; c < 2; ++c) {
        figures[c] = Summary(rates[c]);
        std::printf("  %u serving thread%s%s  median %6.0f  min %6.0f  max %6.0f requests/s\n",
                    configurations[c], configurations[c] == 1 ? " " : "s", c == 1 ? " (default)" : "          ",
                    figures[c].median, figures[c].min, figures[c].max);
    }
    std::printf("  default over one thread: %.2fx (medians)\n", figures[1].median / figures[0].median);
    FreeLibrary(library);
    sim.Stop();
    return 0;
}

// The device fence at its limits: one KorCheckDriveDeviceFence on a 59,999-byte scrambled
// profile with 99 fence keys that all fail, each holding the costliest pattern, against a
// 99-character drive name; set beside 99 plain lookups of the last key (the loads the check
// cannot avoid). Then the matcher's worst cases against the step-list search where that one
// still finishes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

#include "match.h"
#include "match_reference.h"
#include "profile.h"
#include "rcf.h"
#include "rurevov.h"
#include "simulator.h"

namespace {

using Clock = std::chrono::steady_clock;

// Best of `rounds` runs of f, in milliseconds.
template <typename F>
double BestMs(int rounds, F f) {
    double best = 1e30;
    for (int round = 0; round < rounds; ++round) {
        auto start = Clock::now();
        f();
        best =
            std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return best;
}

// 99 keys of 298 stars and a 'b', behind comment lines that bring the file to 59,999 bytes.
std::string WorstProfile() {
    std::string keys = "[Rix]\r\n";
    for (int n = 1; n <= 99; ++n)
        keys += "DeviceFence" + std::to_string(n) + "=" + std::string(298, '*') + "b\r\n";
    std::string filler;
    const size_t size = 59999;
    while (filler.size() + keys.size() + 83 < size) filler += ";" + std::string(77, '-') + "\r\n";
    filler += ";" + std::string(size - filler.size() - keys.size() - 3, '-') + "\r\n";
    return filler + keys;
}

}  // namespace

int main() {
    // A 99-character name: 63 characters of make, a blank, 35 of model.
    const std::string name = std::string(63, 'a') + " " + std::string(35, 'a');
    korsim::Simulator sim;
    sim.With([](korsim::SimWorld &world) {
        world['E'].present = true;
        world['E'].configStrings["MakeName"] = std::string(63, 'a');
        world['E'].configStrings["ModelName"] = std::string(35, 'a');
    });
    if (!sim.Start()) {
        std::fprintf(stderr, "fence_bench: the relay driver does not serve\n");
        return 1;
    }
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    std::string path = std::string(temp) + "fence_bench.rcf";
    std::string profile = WorstProfile();
    HMODULE library = LoadLibraryA("RUREVOV.DLL");
    auto fence = reinterpret_cast<decltype(&KorCheckDriveDeviceFence)>(
        reinterpret_cast<void *>(GetProcAddress(library, "KorCheckDriveDeviceFence")));
    if (fence == nullptr || !WriteScrambledProfile(path.c_str(), profile)) {
        std::fprintf(stderr, "fence_bench: the library or the profile is missing\n");
        return 1;
    }
    int fenced = 0;
    double check = BestMs(10, [&] { fenced = fence('E', path.c_str()); });
    double lookups = BestMs(10, [&] {
        char value[300];
        for (int i = 0; i < 99; ++i)
            ProfileGetString(path.c_str(), "Rix", "DeviceFence99", value, sizeof value);
    });
    std::printf(
        "fence check, %zu-byte scrambled profile, 99 failing keys of 298 stars and 'b',\n"
        "99-character name (best of 10)\n",
        profile.size());
    std::printf("  KorCheckDriveDeviceFence        %8.2f ms  (result %d; goal under 50 ms)\n",
                check, fenced);
    std::printf("  99 lookups of the last key      %8.2f ms\n", lookups);
    std::printf("  check over its loads            %8.2f x\n", check / lookups);

    struct Worst {
        const char *what;
        std::string pattern;
    } worst[] = {
        {"298 stars, 'b'", std::string(298, '*') + "b"},
        {"'*a' 149 times, 'b'",
         [] {
             std::string p;
             for (int i = 0; i < 149; ++i) p += "*a";
             return p + "b";
         }()},
        {"299 stars", std::string(299, '*')},
        {"'?*' 149 times, 'b'",
         [] {
             std::string p;
             for (int i = 0; i < 149; ++i) p += "?*";
             return p + "b";
         }()},
    };
    const std::string as(99, 'a');
    std::printf("MatchWildcards against 99 'a' (best of 100; goal under 10 ms)\n");
    double slowest = 0;
    for (const Worst &w : worst) {
        double ms = BestMs(100, [&] { kor::MatchWildcards(w.pattern.c_str(), as.c_str()); });
        slowest = std::max(slowest, ms);
        std::printf("  %-24s %8.4f ms\n", w.what, ms);
    }
    std::printf("  slowest                  %8.4f ms\n", slowest);

    // Where the step-list search still finishes: four stars and a 'b'.
    const std::string four = "****b";
    uint64_t pops = 0;
    double literal = BestMs(1, [&] { ReferenceMatchWildcards(four.c_str(), as.c_str(), &pops); });
    double ours = BestMs(100, [&] { kor::MatchWildcards(four.c_str(), as.c_str()); });
    std::printf("four stars and 'b' against 99 'a'\n");
    std::printf("  step-list search                %10.3f ms  (%llu pairs off the stack)\n",
                literal, static_cast<unsigned long long>(pops));
    std::printf("  MatchWildcards                  %10.4f ms\n", ours);
    std::printf("  speed-up                        %10.0f x\n", literal / ours);
    DeleteFileA(path.c_str());
    FreeLibrary(library);
    return 0;
}

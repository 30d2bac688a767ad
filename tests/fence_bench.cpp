// The device fence at its limits, on 59,999-byte scrambled profiles of several shapes: 99 fence
// keys that all fail, each holding 298 stars and a 'b', after or among filler lines, against a
// 99-character drive name. For each shape, KorCheckDriveDeviceFence beside what it cannot avoid
// (the same file opened, sized, read and closed 99 times), and the scan of the descrambled image
// for the last key beside the line-by-line scan. Then the matcher's costliest patterns beside
// the whole table search, and the table beside the step-list search where that one finishes.
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench.h"
#include "match.h"
#include "match_reference.h"
#include "rcf.h"
#include "rurevov.h"
#include "scan_reference.h"
#include "search.h"
#include "simulator.h"

namespace {

// Every profile is exactly this long: Profile sizes the filler to reach it, main refuses another
// length, and BareLoad's buffer holds just one such file.
const size_t kProfileSize = 59999;
const int kRounds = 61;

struct Shape {
    const char *what;
    bool inSection;  // the filler follows the header instead of preceding it
    // Must return exactly `room` bytes and end in a line break, since the [Rix] header or the
    // first key follows it and has to start a line.
    std::function<std::string(size_t room)> filler;
};

// A line repeated to fill `room` bytes, the remainder as blanks in front of the first one.
std::function<std::string(size_t)> Repeated(const std::string &line) {
    // `line` is captured by copy because the returned function outlives the argument. It must not
    // be empty, or the loop would never end. With the 80-byte line and 28,816 bytes of room, 360
    // lines make 28,800 and 16 blanks go in front of them.
    return [line](size_t room) {
        std::string text;
        while (text.size() + line.size() <= room) text += line;
        return std::string(room - text.size(), ' ') + text;
    };
}

// The closest fillers are near misses. The keys count from 1 without leading zeros, so
// DeviceFence0 and DeviceFence00 are not among them, yet both share the prefix of DeviceFence99,
// and the second its length too. [Riy] differs from the wanted section in its last letter only.
const Shape kShapes[] = {
    {"80-byte comment lines", false, Repeated(";" + std::string(77, '-') + "\r\n")},
    {"one comment line", false,
     [](size_t room) { return ";" + std::string(room - 3, '-') + "\r\n"; }},
    {"bare LF lines", false, Repeated("\n")},
    {"CR LF lines", false, Repeated("\r\n")},
    {"lines of blanks", false, Repeated(" \t \r\n")},
    {"sections [a]", false, Repeated("[a]\n")},
    {"sections [Riy]", false, Repeated("[Riy]\n")},
    {"'x' lines in [Rix]", true, Repeated("x\n")},
    {"'x' CR LF lines in [Rix]", true, Repeated("x\r\n")},
    {"';' lines in [Rix]", true, Repeated(";\n")},
    {"'DeviceFence0=' lines in [Rix]", true, Repeated("DeviceFence0=\n")},
    {"'DeviceFence00=' lines in [Rix]", true, Repeated("DeviceFence00=\n")},
};

std::string Profile(const Shape &shape) {
    std::string header = "[Rix]\r\n", keys;
    for (int n = 1; n <= 99; ++n)
        keys += "DeviceFence" + std::to_string(n) + "=" + std::string(298, '*') + "b\r\n";
    // The keys take 9 x 314 + 90 x 315 = 31,176 bytes and the header 7, which leaves 28,816. If
    // both outgrew kProfileSize, the unsigned subtraction would wrap to a huge room.
    std::string filler = shape.filler(kProfileSize - header.size() - keys.size());
    return shape.inSection ? header + filler + keys : filler + header + keys;
}

// What a load cannot avoid: the calls the engine makes to open, size, read and close the file.
void BareLoad(const char *path) {
    // Static, so that no load pays for allocating the buffer and 59,999 bytes stay off the stack.
    static char bytes[kProfileSize];
    HANDLE file =
        CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Moving to the end returns the file's size; the pointer then has to go back to the start, or
    // the read would get nothing.
    DWORD size = SetFilePointer(file, 0, nullptr, FILE_END), moved = 0;
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    ReadFile(file, bytes, size < sizeof bytes ? size : sizeof bytes, &moved, nullptr);
    CloseHandle(file);
}

std::string Times(const std::string &unit, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += unit;
    return text;
}

}  // namespace

int main() {
    // The same 99 characters, 63 + 1 + 35, that the maker and model strings set below give the
    // drive, so the matcher timings further down use the name that the fence keys met.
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
    std::string path =
        std::string(temp) + "fence_bench-" + std::to_string(GetCurrentProcessId()) + ".rcf";
    HMODULE library = LoadLibraryA("RUREVOV.DLL");
    // decltype only takes the function's type from its declaration, so the program calls the DLL's
    // function without linking to it.
    auto fence = reinterpret_cast<decltype(&KorCheckDriveDeviceFence)>(
        reinterpret_cast<void *>(GetProcAddress(library, "KorCheckDriveDeviceFence")));
    if (fence == nullptr) {
        std::fprintf(stderr, "fence_bench: RUREVOV.DLL or its fence check is missing\n");
        return 1;
    }

    std::printf(
        "KorCheckDriveDeviceFence on %zu-byte scrambled profiles, 99 failing keys of 298\n"
        "stars and 'b', a 99-character name; median of %d paired rounds (min, max)\n",
        kProfileSize, kRounds);
    const char *slowestCheck = nullptr, *slowestScan = nullptr;
    // Start values for the first measured shape to replace: a higher ratio is worse, so that one
    // starts at 0; a lower rate is worse, so that one starts at 1e30.
    bench::Spread worstRatio = {}, worstRate = {1e30, 1e30, 1e30};
    for (const Shape &shape : kShapes) {
        std::string profile = Profile(shape);
        if (profile.size() != kProfileSize || !WriteScrambledProfile(path.c_str(), profile)) {
            std::fprintf(stderr, "fence_bench: cannot write %s\n", path.c_str());
            return 1;
        }
        int fenced = -1;
        // One check against 99 loads: no key matches, so the check goes on to key 99, with a load
        // for each.
        bench::Paired check = bench::Compare(
            kRounds, 1, [&] { fenced = fence('E', path.c_str()); },
            [&] {
                for (int i = 0; i < 99; ++i) BareLoad(path.c_str());
            });
        const auto *image = reinterpret_cast<const uint8_t *>(profile.data());
        // The scans work on the plain text in memory, not on the scrambled file. Asking for the
        // last key makes them pass the filler and the 98 keys before it.
        ProfileScan ours = ScanProfile(image, profile.size(), "Rix", "DeviceFence99", nullptr);
        ProfileScan line =
            reference::ScanProfile(image, profile.size(), "Rix", "DeviceFence99", nullptr);
        // Both scans must place the value and the region alike before they are timed; a quick scan
        // with a different answer ends the run.
        if (!ours.found || ours.valueStart != line.valueStart ||
            ours.regionStart != line.regionStart) {
            std::fprintf(stderr, "fence_bench: the scans disagree on '%s'\n", shape.what);
            return 1;
        }
        bench::Paired scan = bench::Compare(
            kRounds, 100,
            [&] {
                bench::Keep(
                    ScanProfile(image, profile.size(), "Rix", "DeviceFence99", nullptr).valueStart);
            },
            [&] {
                bench::Keep(
                    reference::ScanProfile(image, profile.size(), "Rix", "DeviceFence99", nullptr)
                        .valueStart);
            });
        bench::Spread rate = bench::Rate(scan.a, double(profile.size()));

        std::printf("%s (result %d)\n", shape.what, fenced);
        bench::Print("KorCheckDriveDeviceFence", check.a, 1e3, "ms");
        bench::Print("99 bare loads", check.b, 1e3, "ms");
        bench::Print("check over its loads", check.ratio, 1, "x");
        bench::Print("scan for the last key", rate, 1e-9, "GB/s");
        bench::Print("scan over the line-by-line scan", scan.ratio, 1, "x");
        if (check.ratio.median > worstRatio.median) {
            worstRatio = check.ratio;
            slowestCheck = shape.what;
        }
        if (rate.median < worstRate.median) {
            worstRate = rate;
            slowestScan = shape.what;
        }
    }
    // Part of every check and none of the loads: the drive's name, three driver requests.
    auto driveName = reinterpret_cast<decltype(&KorGetDriveName)>(
        reinterpret_cast<void *>(GetProcAddress(library, "KorGetDriveName")));
    // Timed against the same 99 loads as the check, so that the two ratios compare directly: 0.05
    // here would be 0.05 of the check's ratio spent on the name alone.
    bench::Paired naming = bench::Compare(
        kRounds, 1,
        [&] {
            char text[100];
            driveName('E', text, sizeof text);
        },
        [&] {
            for (int i = 0; i < 99; ++i) BareLoad(path.c_str());
        });
    // Only now, after the last BareLoad has read the profile and the last call has gone through a
    // pointer into the library.
    DeleteFileA(path.c_str());
    FreeLibrary(library);
    std::printf("KorGetDriveName, in every check\n");
    bench::Print("KorGetDriveName", naming.a, 1e3, "ms");
    bench::Print("over the 99 bare loads", naming.ratio, 1, "x");
    std::printf("slowest check: %s\n", slowestCheck);
    bench::Print("check over its loads (goal 1.3)", worstRatio, 1, "x");
    std::printf("slowest scan: %s\n", slowestScan);
    bench::Print("scan (goal 1)", worstRate, 1e-9, "GB/s");

    // At most 299 characters each, the length of a fence key's 298 stars and 'b'. The name holds
    // no 'b', so a pattern with one cannot match, however its stars are spread over the name.
    struct Pattern {
        const char *what;
        std::string text;
    } patterns[] = {
        {"298 stars, 'b'", std::string(298, '*') + "b"},
        {"'*a' 149 times, 'b'", Times("*a", 149) + "b"},
        {"'?*' 149 times, 'b'", Times("?*", 149) + "b"},
        {"299 stars", std::string(299, '*')},
        {"297 stars, 'b', star", std::string(297, '*') + "b*"},
        {"'a*' 149 times, 'b'", Times("a*", 149) + "b"},
        {"'*a' 149 times, star", Times("*a", 149) + "*"},
        {"200 stars, the name", std::string(200, '*') + name},
        {"the name, 200 stars", name + std::string(200, '*')},
        {"24 stars and 'a', 'b'", Times("*a", 24) + "b"},
    };
    std::printf("MatchWildcards against the 99-character name, beside the whole table search\n");
    const char *worst = nullptr;
    bench::Spread worstTime = {};
    for (const Pattern &p : patterns) {
        bool matches = kor::MatchWildcards(p.text.c_str(), name.c_str());
        // The table search checks the answer before it serves as the yardstick for time.
        if (matches != kor::MatchWildcardsByTable(p.text.c_str(), name.c_str())) {
            std::fprintf(stderr, "fence_bench: the matchers disagree on '%s'\n", p.what);
            return 1;
        }
        bench::Paired match = bench::Compare(
            kRounds, 200, [&] { bench::Keep(kor::MatchWildcards(p.text.c_str(), name.c_str())); },
            [&] { bench::Keep(kor::MatchWildcardsByTable(p.text.c_str(), name.c_str())); });
        std::printf("%s (%s)\n", p.what, matches ? "matches" : "no match");
        bench::Print("MatchWildcards", match.a, 1e6, "us");
        bench::Print("over the table search", match.ratio, 1, "x");
        if (match.a.median > worstTime.median) {
            worstTime = match.a;
            worst = p.what;
        }
    }
    std::printf("slowest pattern: %s\n", worst);
    bench::Print("MatchWildcards", worstTime, 1e6, "us");

    // Where the step-list search still finishes: four stars and a 'b' against 99 'a'.
    const std::string four = "****b", as(99, 'a');
    uint64_t pops = 0;
    // An untimed run counts the pairs; the timed ones below go without the counter.
    ReferenceMatchWildcards(four.c_str(), as.c_str(), &pops);
    // Three rounds of one call, since this search is exponential in the number of stars.
    bench::Paired steps = bench::Compare(
        3, 1, [&] { bench::Keep(ReferenceMatchWildcards(four.c_str(), as.c_str())); },
        [&] { bench::Keep(kor::MatchWildcardsByTable(four.c_str(), as.c_str())); });
    std::printf("four stars and 'b' against 99 'a' (%llu pairs off the stack)\n",
                static_cast<unsigned long long>(pops));
    bench::Print("step-list search", steps.a, 1e3, "ms");
    bench::Print("table search", steps.b, 1e3, "ms");
    bench::Print("step list over table", steps.ratio, 1, "x");
    return 0;
}

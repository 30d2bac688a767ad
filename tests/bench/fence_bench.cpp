// KorCheckDriveDeviceFence on 59,999-byte scrambled profiles of several shapes against a
// 99-character drive name, beside its floor: what the check cannot avoid, which is the drive's
// name (three driver requests) and one load of the file (opened, sized, read and closed) per
// fence key it looks up.
#include <cstdio>
#include <string>
#include <vector>

#include "bench.h"
#include "export.h"
#include "match.h"
#include "profile.h"
#include "rcf.h"
#include "rurevov.h"
#include "simulator.h"

namespace {

// Every shape has to come out at exactly this size, which main checks, so that the shapes differ
// in content and not in the bytes loaded.
const size_t kProfileSize = 59999;
// An odd number makes the median the time of one real round, the 16th of the 31 in order.
const int kRounds = 31;

// Lines taken in turn from `lines` to fill `room` bytes, the rest as blanks in front.
std::string Fill(size_t room, const std::vector<std::string> &lines) {
    std::string text;
    // Takes whole lines only and stops at the first that does not fit. With 80-byte lines and a
    // room of 200, two lines go in and 40 blanks lead. `lines` must hold some text, or the loop
    // could not end.
    for (size_t i = 0; text.size() + lines[i % lines.size()].size() <= room; ++i)
        text += lines[i % lines.size()];
    return std::string(room - text.size(), ' ') + text;
}

// The numbers run from 1 without a gap, because a lookup in order ends at the first missing key.
std::string Keys(int count, const std::string &value, const char *end = "\r\n") {
    std::string keys;
    for (int n = 1; n <= count; ++n) keys += "DeviceFence" + std::to_string(n) + "=" + value + end;
    return keys;
}

// One comment line of 80 bytes: the semicolon, 77 dashes and the line end.
const std::vector<std::string> kComments = {";" + std::string(77, '-') + "\r\n"};

// The section after comment lines that fill the profile.
std::string AfterComments(const std::string &section) {
    // The section must not exceed kProfileSize, or the unsigned subtraction wraps. The largest
    // used here, 99 keys with values of 299 characters, takes about 31,000 bytes.
    return Fill(kProfileSize - section.size(), kComments) + section;
}

struct Shape {
    std::string what, profile;
};

std::vector<Shape> Shapes() {
    const std::string tailFails = std::string(298, '*') + "b", header = "[Rix]\r\n";
    // Lines that resemble a wanted key but are not one: two lack the equals sign, one is
    // misspelled, one has a zero before its number.
    const std::vector<std::string> nearMisses = {"DeviceFence99 x\r\n", "DeviceFenze99=b\r\n",
                                                 "DeviceFence1 x\r\n", "DeviceFence01=*\r\n"};
    const std::string keys = Keys(99, tailFails);
    // The long values are all 299 characters, so with the closing null they just fit the 300-byte
    // list in Lookups. Fill brings most shapes to size with lines in front of the keys; the two
    // built by lambdas are padded with blanks behind them.
    return {
        {"99 keys of 298 stars and 'b'", AfterComments(header + keys)},
        {"99 keys of '-' and 298 stars",
         AfterComments(header + Keys(99, "-" + std::string(298, '*')))},
        {"99 keys of '-', '*a' 49 times, 200 stars",
         AfterComments(header + Keys(99, "-" + bench::Times("*a", 49) + std::string(200, '*')))},
        {"99 keys of '-', '?*' 49 times, 200 stars",
         AfterComments(header + Keys(99, "-" + bench::Times("?*", 49) + std::string(200, '*')))},
        {"1 key", AfterComments(header + Keys(1, tailFails))},
        {"10 keys", AfterComments(header + Keys(10, tailFails))},
        {"50 keys", AfterComments(header + Keys(50, tailFails))},
        {"one line", [&] {
             // Blanks replace the line ends, so the section name, the keys and the padding form a
             // single line.
             std::string line = "[Rix] " + Keys(99, tailFails, " ");
             return line + std::string(kProfileSize - line.size(), ' ');
         }()},
        {"line ends of CR alone", [&] {
             std::string line = "[Rix]\r" + Keys(99, tailFails, "\r");
             return line + std::string(kProfileSize - line.size(), ' ');
         }()},
        {"near-miss keys before the keys",
         header + Fill(kProfileSize - header.size() - keys.size(), nearMisses) + keys},
        {"sections before the wanted one",
         Fill(kProfileSize - header.size() - keys.size(),
              {"[Riy]\r\n", "DeviceFence1=*\r\n", "[Rix\r\n"}) +
             header + keys},
    };
}

// What a load cannot avoid: the calls the engine makes to open, size, read and close the file.
void BareLoad(const char *path) {
    // Static, so that the timed code neither allocates memory nor puts 60,000 bytes on the stack.
    static char bytes[kProfileSize];
    HANDLE file =
        CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD size = SetFilePointer(file, 0, nullptr, FILE_END), moved = 0;
    // Finding the size left the position at the end, where a read would return nothing.
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    ReadFile(file, bytes, size < sizeof bytes ? size : sizeof bytes, &moved, nullptr);
    CloseHandle(file);
}

// The number of keys the check looks up: up to the first missing one or the first that fences.
int Lookups(const char *path, const std::string &name) {
    // The loop stops short of the last number: once that key is reached, it counts as looked up
    // whatever it holds. With ten keys that do not match, key 11 is missing and the count is 11.
    for (int n = 1; n < KOR_FENCE_KEY_LAST; ++n) {
        char list[300];
        std::string key = KOR_FENCE_KEY_PREFIX + std::to_string(n);
        // The list is matched only when the key was found, so the buffer is never read unfilled.
        if (!ProfileGetString(path, KOR_FENCE_SECTION, key.c_str(), list, sizeof list) ||
            kor::MatchPatternList(name.c_str(), list))
            return n;
    }
    return KOR_FENCE_KEY_LAST;
}

}  // namespace

int main() {
    const std::string make(63, 'a'), model(35, 'a');
    korsim::Simulator sim;
    sim.With([&](korsim::SimWorld &world) {
        world['E'].present = true;
        world['E'].configStrings["MakeName"] = make;
        world['E'].configStrings["ModelName"] = model;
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
    auto fence = KOR_EXPORT(library, KorCheckDriveDeviceFence);
    auto driveName = KOR_EXPORT(library, KorGetDriveName);
    char name[KOR_DRIVE_NAME_SIZE] = "";
    if (fence == nullptr || driveName == nullptr || driveName('E', name, sizeof name) == 0) {
        std::fprintf(stderr, "fence_bench: RUREVOV.DLL, its fence check or the name is missing\n");
        return 1;
    }

    std::printf("KorCheckDriveDeviceFence on %zu-byte scrambled profiles, a %zu-character name,\n"
                "beside its floor: the drive's name and one bare load per key looked up; median\n"
                "of %d paired rounds (min, max)\n",
                kProfileSize, std::string(name).size(), kRounds);
    std::vector<Shape> shapes = Shapes();
    std::vector<std::vector<double>> ratios;
    bench::Spread worst = {};
    for (const Shape &shape : shapes) {
        if (shape.profile.size() != kProfileSize ||
            !WriteScrambledProfile(path.c_str(), shape.profile)) {
            std::fprintf(stderr, "fence_bench: cannot write %s\n", path.c_str());
            return 1;
        }
        int loads = Lookups(path.c_str(), name), fenced = -1;
        bench::Paired check = bench::Compare(
            kRounds, 1, [&] { fenced = fence('E', path.c_str()); },
            [&] {
                char text[KOR_DRIVE_NAME_SIZE];
                driveName('E', text, sizeof text);
                for (int i = 0; i < loads; ++i) BareLoad(path.c_str());
            });
        std::printf("%s (%d key%s looked up, result %d)\n", shape.what.c_str(), loads,
                    loads == 1 ? "" : "s", fenced);
        bench::Print("KorCheckDriveDeviceFence", check.a, 1e3, "ms");
        bench::Print("the name and the bare loads", check.b, 1e3, "ms");
        bench::Print("check over its floor", check.ratio, 1, "x");
        ratios.push_back(check.ratios);
        if (check.ratio.median > worst.median) worst = check.ratio;
    }
    bench::Paired naming = bench::Compare(
        kRounds, 1,
        [&] {
            char text[KOR_DRIVE_NAME_SIZE];
            driveName('E', text, sizeof text);
        },
        [&] { BareLoad(path.c_str()); });
    DeleteFileA(path.c_str());
    FreeLibrary(library);
    std::printf("KorGetDriveName, part of every check and of every floor\n");
    bench::Print("KorGetDriveName", naming.a, 1e3, "ms");
    bench::Print("over one bare load", naming.ratio, 1, "x");
    int slowest = bench::StandsOut(ratios);
    std::printf("slowest shape: %s\n", slowest >= 0 ? shapes[slowest].what.c_str()
                                                     : "none stands out of the others' spread");
    bench::Print("highest median (goal 1.3)", worst, 1, "x");
    return 0;
}

// Descrambling throughput on a 59,999-byte image next to memcpy of the same buffer, and
// ProfileGetString of the last key of files of about 0.4 KB, 4 KB and 60 KB, plain and
// scrambled, next to GetPrivateProfileStringA on the plain file of the same text, aged. Paired
// rounds in alternating order: each round gives the ratio of the two sides' times.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench.h"
#include "descramble.h"
#include "profile.h"
#include "rcf.h"

namespace {

const int kRounds = 15;
const char kLastSection[] = "LastSection", kLastKey[] = "LastKey";
const char kLastValue[] = "value of the last key";

// Sections of a dozen keys each, with comments and blank lines, cut after a whole line and
// padded with a comment line to exactly `size` bytes, then the section of the key looked up.
std::string RealisticProfile(size_t size) {
    const std::string tail =
        std::string("[") + kLastSection + "]\r\n" + kLastKey + " = " + kLastValue + "\r\n";
    std::string text = "; client profile\r\n";
    for (int section = 0; text.size() < size; ++section) {
        std::string number = std::to_string(section);
        text += "[Section" + number + "]\r\n";
        for (int key = 0; key < 12; ++key)
            text += "Key" + std::to_string(key) + " = value of key " + std::to_string(key) +
                    " in section " + number + "\r\n";
        text += "; end of section\r\n\r\n";
    }
    text.resize(text.rfind('\n', size - tail.size() - 3) + 1);
    return text + ";" + std::string(size - text.size() - tail.size() - 3, '-') + "\r\n" + tail;
}

bool WritePlain(const std::string &path, const std::string &text) {
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

// Moves the file's last write an hour back. The platform's function parses a file again on
// every call for some seconds after it was written, and otherwise answers from the copy it keeps:
// an aged file has it run as it does on a profile at rest, its faster case.
bool Age(const std::string &path) {
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    FILETIME written;
    bool aged = GetFileTime(file, nullptr, nullptr, &written) != 0;
    ULARGE_INTEGER time = {{written.dwLowDateTime, written.dwHighDateTime}};
    time.QuadPart -= 3600ull * 10000000;  // in 100 ns
    written = {time.LowPart, time.HighPart};
    aged = aged && SetFileTime(file, nullptr, nullptr, &written) != 0;
    CloseHandle(file);
    return aged;
}

}  // namespace

int main() {
    const size_t kImageSize = 59999;
    std::vector<uint8_t> image(kImageSize), copy(kImageSize);
    for (size_t i = 0; i < kImageSize; ++i) image[i] = static_cast<uint8_t>(i * 131 + 7);
    bench::Paired descramble = bench::Compare(
        kRounds, 2000,
        [&] {
            std::memcpy(copy.data(), image.data(), kImageSize);
            image[copy[kImageSize / 2] % kImageSize] ^= 1;  // keeps the copy from being elided
        },
        [&] { DescrambleBuffer(image.data(), static_cast<int>(image.size())); });
    std::printf("%zu bytes, median of %d paired rounds (min, max)\n", kImageSize, kRounds);
    bench::Print("descramble", bench::Rate(descramble.b, kImageSize), 1e-6, "MB/s");
    bench::Print("memcpy", bench::Rate(descramble.a, kImageSize), 1e-6, "MB/s");
    bench::Print("descramble over memcpy's speed (goal 0.5)", descramble.ratio, 1, "x");

    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    std::string base =
        std::string(temp) + "korprofile-bench-" + std::to_string(GetCurrentProcessId());
    std::string plain = base + ".ini", scrambled = base + ".rcf";
    std::printf(
        "the last key, ProfileGetString over GetPrivateProfileStringA of the plain file at "
        "rest\n");
    for (size_t size : {400u, 4000u, 59999u}) {
        std::string text = RealisticProfile(size);
        if (!WritePlain(plain, text) || !Age(plain) ||
            !WriteScrambledProfile(scrambled.c_str(), text)) {
            std::fprintf(stderr, "profile_bench: cannot write %s\n", base.c_str());
            return 1;
        }
        for (const std::string *ours : {&plain, &scrambled}) {
            char value[300] = "", theirs[300] = "";
            bench::Paired lookup = bench::Compare(
                kRounds, 100,
                [&] {
                    ProfileGetString(ours->c_str(), kLastSection, kLastKey, value, sizeof value);
                },
                [&] {
                    GetPrivateProfileStringA(kLastSection, kLastKey, "", theirs, sizeof theirs,
                                             plain.c_str());
                });
            if (std::strcmp(value, kLastValue) != 0 || std::strcmp(theirs, kLastValue) != 0) {
                std::fprintf(stderr, "profile_bench: the lookups give '%s' and '%s'\n", value,
                             theirs);
                return 1;
            }
            std::string what =
                std::to_string(size) + " bytes, " + (ours == &plain ? "plain" : "scrambled");
            std::printf("%s\n", what.c_str());
            bench::Print("ProfileGetString", lookup.a, 1e6, "us");
            bench::Print("GetPrivateProfileStringA", lookup.b, 1e6, "us");
            bench::Print("ratio", lookup.ratio, 1, "x");
        }
    }
    DeleteFileA(plain.c_str());
    DeleteFileA(scrambled.c_str());
    return 0;
}

// Descrambling throughput on a 59,999-byte image next to memcpy of the same buffer, and one
// ProfileGetString of the last key of a 59,999-byte file next to GetPrivateProfileStringA on the
// same file and key. Each figure is the best of several rounds, the two sides alternating so that
// both see the same machine load.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "descramble.h"
#include "profile.h"

namespace {

const size_t kImageSize = 59999;
const int kRounds = 7;

// Seconds per call of `call`, timed over `count` calls.
template <typename F> double SecondsPerCall(int count, F call) {
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (int i = 0; i < count; ++i) call();
    QueryPerformanceCounter(&end);
    return double(end.QuadPart - start.QuadPart) / double(frequency.QuadPart) / count;
}

template <typename A, typename B> void Compare(int count, A a, B b, double &bestA, double &bestB) {
    bestA = bestB = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        bestA = std::min(bestA, SecondsPerCall(count, a));
        bestB = std::min(bestB, SecondsPerCall(count, b));
    }
}

// Sections of a dozen keys each, with comments and blank lines, padded to exactly kImageSize
// bytes by the last section's last value.
std::string RealisticProfile(std::string &lastSection, std::string &lastKey) {
    std::string text = "; client profile\r\n";
    for (int section = 0;; ++section) {
        std::string header = "[Section" + std::to_string(section) + "]\r\n";
        std::string body;
        for (int key = 0; key < 12; ++key)
            body += "Key" + std::to_string(key) + " = value of key " + std::to_string(key) +
                    " in section " + std::to_string(section) + "\r\n";
        body += "; end of section\r\n\r\n";
        if (text.size() + header.size() + body.size() + 60 > kImageSize) {
            lastSection = "Section" + std::to_string(section);
            lastKey = "LastKey";
            text += header;
            std::string line = lastKey + "=";
            line += std::string(kImageSize - text.size() - line.size() - 2, 'v') + "\r\n";
            return text + line;
        }
        text += header + body;
    }
}

}  // namespace

int main() {
    std::vector<uint8_t> image(kImageSize), copy(kImageSize);
    for (size_t i = 0; i < kImageSize; ++i) image[i] = static_cast<uint8_t>(i * 131 + 7);
    double descramble, memcopy;
    Compare(
        2000, [&] { DescrambleBuffer(image.data(), static_cast<int>(image.size())); },
        [&] {
            std::memcpy(copy.data(), image.data(), kImageSize);
            image[copy[kImageSize / 2] % kImageSize] ^= 1;  // keeps the copy from being elided
        },
        descramble, memcopy);
    std::printf("descramble %zu bytes: %8.2f us  %7.0f MB/s\n", kImageSize, descramble * 1e6,
                kImageSize / descramble / 1e6);
    std::printf("memcpy     %zu bytes: %8.2f us  %7.0f MB/s\n", kImageSize, memcopy * 1e6,
                kImageSize / memcopy / 1e6);
    std::printf("descramble runs at %.2f of memcpy's speed (goal: at least 0.5)\n\n",
                memcopy / descramble);

    std::string section, key;
    std::string text = RealisticProfile(section, key);
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    std::string path = std::string(temp) + "korprofile-bench-" +
                       std::to_string(GetCurrentProcessId()) + ".ini";
    FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(text.data(), 1, text.size(), file) != text.size()) {
        std::fprintf(stderr, "profile_bench: cannot write %s\n", path.c_str());
        return 1;
    }
    std::fclose(file);

    char ours[300] = "", theirs[300] = "";
    double lookup, system;
    Compare(
        200, [&] { ProfileGetString(path.c_str(), section.c_str(), key.c_str(), ours, sizeof ours); },
        [&] {
            GetPrivateProfileStringA(section.c_str(), key.c_str(), "", theirs, sizeof theirs,
                                     path.c_str());
        },
        lookup, system);
    DeleteFileA(path.c_str());
    if (std::strcmp(ours, theirs) != 0 || std::strlen(ours) < 100) {
        std::fprintf(stderr, "profile_bench: the lookups disagree\n");
        return 1;
    }
    std::printf("last key of a %zu-byte file (%s, key %s):\n", text.size(), section.c_str(),
                key.c_str());
    std::printf("ProfileGetString          %8.2f us\n", lookup * 1e6);
    std::printf("GetPrivateProfileStringA  %8.2f us\n", system * 1e6);
    std::printf("ProfileGetString takes %.2f of GetPrivateProfileStringA's time (goal: below 1)\n",
                lookup / system);
    return 0;
}

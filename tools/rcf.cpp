#include "rcf.h"

#include <cstdint>
#include <cstdio>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "descramble.h"
#include "scramble.h"
#include "search.h"

namespace {

bool ReadWholeFile(const char *path, std::string &bytes) {
    FILE *file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    bytes.clear();
    char chunk[4096];
    size_t count;
    while ((count = std::fread(chunk, 1, sizeof chunk, file)) != 0) bytes.append(chunk, count);
    bool read = !std::ferror(file);
    std::fclose(file);
    return read;
}

bool WriteWholeFile(const char *path, const std::string &bytes) {
    FILE *file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

uint8_t *Bytes(std::string &text) { return reinterpret_cast<uint8_t *>(&text[0]); }

}  // namespace

bool WriteScrambledProfile(const char *rcfPath, const std::string &plain) {
    std::string stored = plain;
    ScrambleBuffer(Bytes(stored), stored.size());
    return WriteWholeFile(rcfPath, stored);
}

bool ReadScrambledProfile(const char *rcfPath, std::string &plain) {
    return ReadWholeFile(rcfPath, plain) &&
           DescrambleBuffer(Bytes(plain), static_cast<int>(plain.size()));
}

int ScrambleCommand(const char *plainPath, const char *rcfPath) {
    std::string plain;
    if (!ReadWholeFile(plainPath, plain)) {
        std::fprintf(stderr, "cannot read %s\n", plainPath);
        return 1;
    }
    if (plain.size() >= kProfileSizeLimit) {
        std::fprintf(stderr, "%s has %zu bytes; a profile file must be smaller than %zu bytes\n",
                     plainPath, plain.size(), kProfileSizeLimit);
        return 1;
    }
    if (!WriteScrambledProfile(rcfPath, plain)) {
        std::fprintf(stderr, "cannot write %s\n", rcfPath);
        return 1;
    }
    std::printf("scrambled %zu bytes of %s into %s\n", plain.size(), plainPath, rcfPath);
    return 0;
}

int ShowCommand(const char *rcfPath) {
    std::string plain;
    if (!ReadScrambledProfile(rcfPath, plain)) {
        std::fprintf(stderr, "cannot read %s\n", rcfPath);
        return 1;
    }
#ifdef _WIN32
    // The plain text carries its own line ends.
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    std::fwrite(plain.data(), 1, plain.size(), stdout);
    return 0;
}

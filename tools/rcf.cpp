#include "rcf.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <io.h>

#include "console.h"
#include "descramble.h"
#include "scramble.h"
#include "search.h"
#include "system_reason.h"

namespace {

// Through the wide API, which takes paths longer than MAX_PATH, as the C runtime's files do.
HANDLE OpenPath(const char *path, DWORD access, DWORD share, DWORD disposition) {
    int length = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
    std::wstring wide(length > 0 ? length : 1, L'\0');
    MultiByteToWideChar(CP_ACP, 0, path, -1, &wide[0], length);
    return CreateFileW(wide.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// Each returns 0 or the system's error code.
DWORD ReadWholeFile(const char *path, std::string &bytes) {
    HANDLE file = OpenPath(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    DWORD error = 0;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) {
        error = GetLastError();
    } else if (size.QuadPart >= static_cast<LONGLONG>(kProfileSizeLimit)) {
        error = ERROR_FILE_TOO_LARGE;
    } else {
        bytes.resize(static_cast<size_t>(size.QuadPart));
        DWORD count = 0;
        if (!ReadFile(file, &bytes[0], static_cast<DWORD>(bytes.size()), &count, nullptr)) {
            error = GetLastError();
        }
        bytes.resize(count);
    }
    CloseHandle(file);
    return error;
}

DWORD WriteWholeFile(const char *path, const std::string &bytes) {
    HANDLE file = OpenPath(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    DWORD count = 0, error = 0;
    if (!WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &count, nullptr)) {
        error = GetLastError();
    }
    if (!CloseHandle(file) && error == 0) error = GetLastError();
    return error;
}

uint8_t *Bytes(std::string &text) { return reinterpret_cast<uint8_t *>(&text[0]); }

DWORD WriteScrambled(const char *rcfPath, const std::string &plain) {
    std::string stored = plain;
    ScrambleBuffer(Bytes(stored), stored.size());
    return WriteWholeFile(rcfPath, stored);
}

// Why a file cannot be read: a profile file must be smaller than the engine's limit.
std::string ReadProblem(DWORD error) {
    if (error != ERROR_FILE_TOO_LARGE) return SystemReason(error);
    return "a profile file must be smaller than " + std::to_string(kProfileSizeLimit) + " bytes";
}

// The offset of the first byte that profile text does not hold, a control character other than
// tab, line feed and carriage return; npos when there is none. A file that was never scrambled
// descrambles to bytes of every value.
size_t FirstNonTextByte(const std::string &text) {
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7F) return i;
    }
    return std::string::npos;
}

}  // namespace

bool WriteScrambledProfile(const char *rcfPath, const std::string &plain) {
    return WriteScrambled(rcfPath, plain) == 0;
}

bool ReadScrambledProfile(const char *rcfPath, std::string &plain) {
    return ReadWholeFile(rcfPath, plain) == 0 &&
           DescrambleBuffer(Bytes(plain), static_cast<int>(plain.size()));
}

int ScrambleCommand(const char *plainPath, const char *rcfPath) {
    std::string plain;
    if (DWORD error = ReadWholeFile(plainPath, plain))
        return Fail("cannot read %s: %s", plainPath, ReadProblem(error).c_str());
    if (DWORD error = WriteScrambled(rcfPath, plain))
        return Fail("cannot write %s: %s", rcfPath, SystemReason(error).c_str());
    std::printf("scrambled %zu bytes of %s into %s\n", plain.size(), plainPath, rcfPath);
    return kSucceeded;
}

std::string ReadProfileText(const char *rcfPath, std::string &plain) {
    if (DWORD error = ReadWholeFile(rcfPath, plain))
        return "cannot read " + std::string(rcfPath) + ": " + ReadProblem(error);
    if (!DescrambleBuffer(Bytes(plain), static_cast<int>(plain.size())))
        return "cannot descramble " + std::string(rcfPath) +
               ": this build's scramble seed derives no key";
    size_t bad = FirstNonTextByte(plain);
    if (bad == std::string::npos) return "";
    char where[64];
    std::snprintf(where, sizeof where, "(byte 0x%02X at offset %zu)",
                  static_cast<unsigned char>(plain[bad]), bad);
    return std::string(rcfPath) +
           " is not a scrambled profile file: its descrambled form is not text " + where;
}

int ShowCommand(const char *rcfPath) {
    std::string plain, problem = ReadProfileText(rcfPath, plain);
    if (!problem.empty()) return Fail("%s", problem.c_str());
    // The plain text carries its own line ends.
    std::fflush(stdout);
    _setmode(_fileno(stdout), _O_BINARY);
    std::fwrite(plain.data(), 1, plain.size(), stdout);
    return kSucceeded;
}

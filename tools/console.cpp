#include "console.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>

#include "letters.h"
#include "system_reason.h"

namespace {

const char *programName = "";

void Report(const char *format, va_list arguments) {
    std::fflush(stdout);
    std::fprintf(stderr, "%s: ", programName);
    std::vfprintf(stderr, format, arguments);
    std::fputc('\n', stderr);
}

}  // namespace

void SetProgramName(const char *name) { programName = name; }

int Fail(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Report(format, arguments);
    va_end(arguments);
    return kFailed;
}

int UsageError(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Report(format, arguments);
    va_end(arguments);
    return kUsage;
}

void Warn(const char *format, ...) {
    va_list arguments;
    va_start(arguments, format);
    Report(format, arguments);
    va_end(arguments);
}

std::string LastReason() { return SystemReason(GetLastError()); }

bool SameWord(const char *a, const char *b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (kor::UpperLetter(*a) != kor::UpperLetter(*b)) return false;
    }
    // At least one word has ended: "show" against "shows" compares '\0' with 's' and differs.
    return *a == *b;
}

bool IsHelpWord(const char *word) {
    return SameWord(word, "/?") || SameWord(word, "-h") || SameWord(word, "--help");
}

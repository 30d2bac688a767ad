// Conventions shared by the programs: one exit code table, the help words, and one-line error
// messages that start with the program's name and give the system's reason where it has one.
#ifndef KOR_TOOLS_CONSOLE_H
#define KOR_TOOLS_CONSOLE_H

#include <cstdio>
#include <string>

// The C runtime's printf family as the compiler checks it (mingw-w64's own takes %zu).
#ifdef __MINGW_PRINTF_FORMAT
#define KOR_PRINTF(f, a) __attribute__((format(__MINGW_PRINTF_FORMAT, f, a)))
#else
#define KOR_PRINTF(f, a) __attribute__((format(printf, f, a)))
#endif

enum ExitCode { kSucceeded = 0, kFailed = 1, kUsage = 2, kInterrupted = 3 };

// The name that every error line starts with ("zividiv", "korrcf"); set once by main.
void SetProgramName(const char *name);

// Print "<name>: " and the message to stderr, after what stdout holds. Fail returns kFailed,
// UsageError kUsage.
int Fail(const char *format, ...) KOR_PRINTF(1, 2);
int UsageError(const char *format, ...) KOR_PRINTF(1, 2);
// The same for a message after which the program goes on.
void Warn(const char *format, ...) KOR_PRINTF(1, 2);

// The system's text for the calling thread's last error (SystemReason, system_reason.h).
std::string LastReason();

// Whether two words are equal without regard to the case of a to z.
bool SameWord(const char *a, const char *b);

// Whether an argument asks for help: /?, -h or --help.
bool IsHelpWord(const char *word);

#endif

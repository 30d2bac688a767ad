/* A consumer as an MSVC-style toolchain builds it, linked against RUREVOV.lib, needing no C
   runtime: an entry of its own, and kernel32 through an import library of its own. It prints
   the library's INI file name and drive E's medium label, the same lines as consumer.c. */
#include "rurevov.h"

__declspec(dllimport) void __stdcall ExitProcess(unsigned exitCode);
__declspec(dllimport) void *__stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void *file, const void *bytes, unsigned long count,
                                              unsigned long *written, void *overlapped);

static void Print(const char *text) {
    unsigned long length = 0, written;
    while (text[length] != '\0') ++length;
    WriteFile(GetStdHandle((unsigned long)-11), text, length, &written, 0);
}

void __cdecl Start(void) {
    char label[80];
    Print(KorGetIniFileName());
    /* Through the alias, as RUREVOV.lib names it. */
    if (KorGetDriveStatus1('E', 0, 0, 0, 0) == 0 ||
        KorGetMediaInfo('E', label, sizeof label, 0, 0, 0) == 0) {
        Print("\nE: does not answer\n");
        ExitProcess(1);
    }
    Print("\nE: ");
    Print(label);
    Print("\n");
    ExitProcess(0);
}

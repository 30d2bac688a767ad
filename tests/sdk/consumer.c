/* Prints what the installed library says of itself: its INI file's name and the file version
   of its version resource; given a DLL with a Probe export, also what Probe returns. */
#include <stdio.h>
#include <windows.h>

#include "rurevov.h"

int main(int argc, char **argv) {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(GetModuleHandleA("RUREVOV.DLL"), path, sizeof path);
    DWORD size = length != 0 ? GetFileVersionInfoSizeA(path, NULL) : 0;
    static char info[4096];
    char *version = NULL;
    UINT versionLength = 0;
    if (size == 0 || size > sizeof info || !GetFileVersionInfoA(path, 0, size, info) ||
        !VerQueryValueA(info, "\\StringFileInfo\\040904E4\\FileVersion", (void **)&version,
                        &versionLength)) {
        fprintf(stderr, "consumer: RUREVOV.DLL has no version resource\n");
        return 1;
    }
    printf("%s\n%s\n", KorGetIniFileName(), version);
    if (argc == 2) {
        HMODULE probe = LoadLibraryA(argv[1]);
        FARPROC entry = probe != NULL ? GetProcAddress(probe, "Probe") : NULL;
        if (entry == NULL) {
            fprintf(stderr, "consumer: %s has no Probe export\n", argv[1]);
            return 1;
        }
        printf("%s\n", ((const char *(*)(void))(void (*)(void))entry)());
    }
    return 0;
}

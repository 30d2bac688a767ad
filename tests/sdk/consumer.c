/* A consumer built with MinGW: the library's INI file name and drive E's medium label (the
   lines of nocrt_consumer.c), then the file version of the library's version resource. */
#include <stdio.h>
#include <windows.h>

#include "rurevov.h"

int main(void) {
    char path[MAX_PATH], label[80];
    DWORD length = GetModuleFileNameA(GetModuleHandleA("RUREVOV.DLL"), path, sizeof path);
    DWORD size = length != 0 ? GetFileVersionInfoSizeA(path, NULL) : 0;
    static char info[4096];
    char *version = NULL;
    UINT versionLength = 0;
    printf("%s\n", KorGetIniFileName());
    if (KorGetMediaInfo('E', label, sizeof label, NULL, 0, NULL) == 0) {
        fprintf(stderr, "consumer: E: does not answer\n");
        return 1;
    }
    printf("E: %s\n", label);
    if (size == 0 || size > sizeof info || !GetFileVersionInfoA(path, 0, size, info) ||
        !VerQueryValueA(info, "\\StringFileInfo\\040904E4\\FileVersion", (void **)&version,
                        &versionLength)) {
        fprintf(stderr, "consumer: RUREVOV.DLL has no version resource\n");
        return 1;
    }
    printf("%s\n", version);
    return 0;
}

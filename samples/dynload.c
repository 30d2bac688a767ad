/* dynload: the drives from D to Z with their names and media, through RUREVOV.DLL loaded at
   run time with LoadLibraryA and GetProcAddress, as a program does that must run where the
   library may be missing. It needs no import library; the header gives the types.
   usage: dynload [library]   (the library's file name or full path; RUREVOV.DLL by default) */
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "rurevov.h"

typedef int(KOR_CALL *GetDriveStatus2Proc)(int, uint64_t *, uint32_t *, uint32_t *, uint32_t *);
typedef int(KOR_CALL *GetDriveNameProc)(int, char *, uint32_t);
typedef int(KOR_CALL *GetMediaInfoProc)(int, char *, uint32_t, char *, uint32_t, uint32_t *);

int main(int argc, char **argv) {
    const char *path = argc == 2 ? argv[1] : "RUREVOV.DLL";
    HMODULE library;
    static const char *const names[] = {"KorGetDriveStatus2", "KorGetDriveName",
                                        "KorGetMediaInfo"};
    FARPROC exports[3];
    GetDriveStatus2Proc getDriveStatus2;
    GetDriveNameProc getDriveName;
    GetMediaInfoProc getMediaInfo;
    int drive, i, found = 0;

    if (argc > 2 || (argc == 2 && (strcmp(argv[1], "/?") == 0 || strcmp(argv[1], "-h") == 0))) {
        fprintf(argc > 2 ? stderr : stdout,
                "usage: dynload [library]   (RUREVOV.DLL by default)\n");
        return argc > 2 ? 2 : 0;
    }

    library = LoadLibraryA(path);
    if (library == NULL) {
        DWORD error = GetLastError();
        char reason[256] = "";
        size_t length;
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL, error, 0,
                       reason, sizeof reason, NULL);
        length = strcspn(reason, "\r\n"); /* one line, without its full stop */
        if (length > 0 && reason[length - 1] == '.') --length;
        reason[length] = '\0';
        fprintf(stderr, "dynload: cannot load %s: %s (error %lu)\n", path,
                reason[0] != '\0' ? reason : "no reason given", (unsigned long)error);
        return 1;
    }

    /* A library without one of these exports is not RUREVOV.DLL, or an older one. */
    for (i = 0; i < 3; ++i) {
        exports[i] = GetProcAddress(library, names[i]);
        if (exports[i] == NULL) {
            fprintf(stderr, "dynload: %s has no export %s (not RUREVOV.DLL, or an older one)\n",
                    path, names[i]);
            FreeLibrary(library);
            return 1;
        }
    }
    /* FARPROC goes through the generic function pointer type to the export's own type. */
    getDriveStatus2 = (GetDriveStatus2Proc)(void (*)(void))exports[0];
    getDriveName = (GetDriveNameProc)(void (*)(void))exports[1];
    getMediaInfo = (GetMediaInfoProc)(void (*)(void))exports[2];

    for (drive = KOR_DRIVE_FIRST; drive <= KOR_DRIVE_LAST; ++drive) {
        char name[KOR_DRIVE_DISPLAY_NAME_SIZE], label[KOR_MEDIA_LABEL_SIZE];
        char format[KOR_MEDIA_FORMAT_NAME_SIZE];
        if (getDriveStatus2(drive, NULL, NULL, NULL, NULL) == 0) continue;
        if (getDriveName(drive, name, sizeof name) == 0 || name[0] == '\0')
            snprintf(name, sizeof name, "(no name)");
        if (getMediaInfo(drive, label, sizeof label, format, sizeof format, NULL) == 0)
            label[0] = format[0] = '\0';
        printf("%c:  %-24s %s\n", drive, name,
               label[0] != '\0' ? label : format[0] != '\0' ? "(no label)" : "(no medium)");
        ++found;
    }
    FreeLibrary(library);
    if (found == 0) {
        fprintf(stderr, "dynload: no drive answers (no drive from D to Z, or no driver)\n");
        return 1;
    }
    return 0;
}

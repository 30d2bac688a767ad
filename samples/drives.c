/* drives: every drive from D to Z that the driver reports, with its name, its status words
   and its medium.
   usage: drives */
#include <inttypes.h>
#include <stdio.h>

#include "rurevov.h"

static void ShowDrive(int drive, uint64_t flags, uint32_t flags2, uint32_t flags3,
                      uint32_t value) {
    char name[KOR_DRIVE_DISPLAY_NAME_SIZE];
    char label[KOR_MEDIA_LABEL_SIZE], format[KOR_MEDIA_FORMAT_NAME_SIZE];
    uint32_t mediaValue = 0;

    /* The name comes from the drive's configuration strings; a drive may have none. */
    if (KorGetDriveName(drive, name, sizeof name) == 0 || name[0] == '\0')
        snprintf(name, sizeof name, "(no name)");
    printf("%c:  %s\n", drive, name);
    printf("    status  flags %016" PRIx64 "  flags2 %08" PRIx32 "  flags3 %08" PRIx32
           "  value %" PRIu32 "\n",
           flags, flags2, flags3, value);

    /* An empty drive answers with neither a label nor a format. */
    if (KorGetMediaInfo(drive, label, sizeof label, format, sizeof format, &mediaValue) == 0 ||
        (label[0] == '\0' && format[0] == '\0')) {
        printf("    medium  none\n");
        return;
    }
    printf("    medium  \"%s\"  format %s  value %" PRIu32 "\n", label,
           format[0] != '\0' ? format : "(none)", mediaValue);
}

int main(int argc, char **argv) {
    int drive, found = 0;
    (void)argv;
    if (argc != 1) {
        fprintf(stderr, "usage: drives\n");
        return 2;
    }
    for (drive = KOR_DRIVE_FIRST; drive <= KOR_DRIVE_LAST; ++drive) {
        uint64_t flags;
        uint32_t flags2, flags3, value;
        /* A drive that is not present, or a library without a driver, answers 0. */
        if (KorGetDriveStatus2(drive, &flags, &flags2, &flags3, &value) == 0) continue;
        ShowDrive(drive, flags, flags2, flags3, value);
        ++found;
    }
    if (found == 0) {
        fprintf(stderr, "drives: no drive answers (no drive from D to Z, or no driver)\n");
        return 1;
    }
    return 0;
}

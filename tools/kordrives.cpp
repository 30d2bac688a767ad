// Lists every present drive with its status, medium and format, through RUREVOV.DLL.
#include <cinttypes>
#include <cstdio>

#include "rurevov.h"

// Prints one line for each drive from D: to Z: whose status query returns nonzero, and exits with
// 1 when there is none. Label, format and capabilities are cleared anew for each drive, so nothing
// carries over from the one before.
int main() {
    int found = 0;
    for (int drive = 'D'; drive <= 'Z'; ++drive) {
        uint64_t flags = 0;
        uint32_t flags2 = 0, flags3 = 0, value = 0;
        if (KorGetDriveStatus2(drive, &flags, &flags2, &flags3, &value) == 0) continue;
        char label[80] = "", format[28] = "";
        uint32_t caps = 0;
        KorGetMediaInfo(drive, label, sizeof label, format, sizeof format, nullptr);
        KorGetDriveCaps(drive, &caps);
        std::printf("%c:  status %016" PRIx64 " %08x %08x %08x  caps %08x  medium \"%s\"  format \"%s\"\n",
                    drive, flags, flags2, flags3, value, caps, label, format);
        ++found;
    }
    if (found == 0) {
        std::fprintf(stderr, "kordrives: no drive answers (is the driver running?)\n");
        return 1;
    }
    return 0;
}

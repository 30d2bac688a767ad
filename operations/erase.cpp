// The erase: an operation of type 3 whose options, label and format come from the drive.
#include <cstdint>

#include "rurevov.h"

namespace {

// Bit 0 or bit 1 of the format's capabilities, then at most one further bit, in this order
// of precedence.
uint32_t EraseOptions(uint64_t statusFlags, uint32_t statusFlags2, uint32_t formatCaps) {
    uint32_t options = (formatCaps & 0x1) != 0 ? 0x1 : 0x3;
    if ((statusFlags & 0x80) != 0 && (formatCaps & 0x4) != 0) {
        options |= 0x10;
    } else if ((statusFlags2 & 0x40000) != 0 && (formatCaps & 0x400) != 0) {
        options |= 0x800;
    } else if ((statusFlags2 & 0x2) != 0 && (formatCaps & 0x8) != 0) {
        options |= 0x8;
    }
    return options;
}

}  // namespace

extern "C" uint32_t KOR_CALL KorStartEraseOp(int drive, uint32_t param) {
    uint64_t statusFlags = 0;
    uint32_t statusFlags2 = 0, statusValue = 0, formatCaps = 0;
    char mediaLabel[50] = {}, formatName[32] = {};
    if (KorGetDriveStatus2(drive, &statusFlags, &statusFlags2, nullptr, &statusValue) == 0 ||
        KorGetMediaInfo(drive, mediaLabel, sizeof mediaLabel, formatName, sizeof formatName,
                        nullptr) == 0 ||
        KorGetFormatCaps(drive, formatName, &formatCaps) == 0 || (formatCaps & 0x3) == 0) {
        return 0;
    }
    if (param == 0) param = statusValue;
    // Without status bit 5 the label goes out as an all-zero field.
    if ((statusFlags2 & 0x20) == 0) mediaLabel[0] = '\0';
    int options = static_cast<int>(EraseOptions(statusFlags, statusFlags2, formatCaps));
    return KorStartAsyncOp(drive, param, 3, options, formatName, mediaLabel);
}

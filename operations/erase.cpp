// The erase: an operation of type 3 whose options, label and format come from the drive.
#include <cstdint>

#include "rurevov.h"

namespace {

// The erase, alternate where the format offers only that, then at most one choice, the first
// that both the drive's status and the format allow.
uint32_t EraseOptions(uint64_t statusFlags, uint32_t statusFlags2, uint32_t formatCaps) {
    uint32_t options = (formatCaps & KOR_FORMAT_CAP_ERASE) != 0
                           ? KOR_ERASE_OPTION_ERASE
                           : KOR_ERASE_OPTION_ERASE | KOR_ERASE_OPTION_ALTERNATE;
    if ((statusFlags & KOR_STATUS_ERASE_CHOICE1) != 0 &&
        (formatCaps & KOR_FORMAT_CAP_ERASE_CHOICE1) != 0) {
        options |= KOR_ERASE_OPTION_CHOICE1;
    } else if ((statusFlags2 & KOR_STATUS2_ERASE_CHOICE2) != 0 &&
               (formatCaps & KOR_FORMAT_CAP_ERASE_CHOICE2) != 0) {
        options |= KOR_ERASE_OPTION_CHOICE2;
    } else if ((statusFlags2 & KOR_STATUS2_ERASE_CHOICE3) != 0 &&
               (formatCaps & KOR_FORMAT_CAP_ERASE_CHOICE3) != 0) {
        options |= KOR_ERASE_OPTION_CHOICE3;
    }
    return options;
}

}  // namespace

extern "C" uint32_t KOR_CALL KorStartEraseOp(int drive, uint32_t param) {
    uint64_t statusFlags = 0;
    uint32_t statusFlags2 = 0, statusValue = 0, formatCaps = 0;
    char mediaLabel[KOR_OP_LABEL_SIZE] = {}, formatName[KOR_MEDIA_FORMAT_NAME_SIZE] = {};
    if (KorGetDriveStatus2(drive, &statusFlags, &statusFlags2, nullptr, &statusValue) == 0 ||
        KorGetMediaInfo(drive, mediaLabel, sizeof mediaLabel, formatName, sizeof formatName,
                        nullptr) == 0 ||
        KorGetFormatCaps(drive, formatName, &formatCaps) == 0 ||
        (formatCaps & (KOR_FORMAT_CAP_ERASE | KOR_FORMAT_CAP_ERASE_ALTERNATE)) == 0) {
        return 0;
    }
    if (param == 0) param = statusValue;
    // Without the label bit the label goes out as an all-zero field.
    if ((statusFlags2 & KOR_STATUS2_ERASE_LABEL) == 0) mediaLabel[0] = '\0';
    int options = static_cast<int>(EraseOptions(statusFlags, statusFlags2, formatCaps));
    return KorStartAsyncOp(drive, param, KOR_OP_TYPE_ERASE, options, formatName, mediaLabel);
}

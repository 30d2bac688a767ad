// ZIVIDIV commands on the drives' state: DRIVES, STATUS, NAME, LABEL and CONFIG.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "zividiv.h"

int DrivesCommand(int, const std::vector<std::string> &) {
    if (!LoadLibraryExports()) return kFailed;
    int answered = 0;
    for (int drive = 'A'; drive <= 'Z'; ++drive) {
        if (exports.GetDriveStatus2(drive, nullptr, nullptr, nullptr, nullptr) == 0) continue;
        ++answered;
        char name[KOR_DRIVE_DISPLAY_NAME_SIZE] = "", label[80] = "", format[32] = "";
        if (exports.GetDriveName(drive, name, sizeof name) == 0 || name[0] == '\0')
            std::strcpy(name, "(no name)");
        bool medium =
            exports.GetMediaInfo(drive, label, sizeof label, format, sizeof format, nullptr) != 0 &&
            (label[0] != '\0' || format[0] != '\0');
        std::string state = !medium             ? "no medium"
                            : format[0] != '\0' ? std::string("medium, format ") + format
                                                : "medium, no format";
        std::printf("%c:  %-28s %-20s %s\n", drive, name, medium && label[0] != '\0' ? label : "-",
                    state.c_str());
    }
    if (answered == 0) return Fail("%s", DriverSilence().c_str());
    std::printf("%d drive%s answer%s\n", answered, answered == 1 ? "" : "s",
                answered == 1 ? "s" : "");
    return kSucceeded;
}

bool PrintDriveState(int drive) {
    uint64_t flags = 0;
    uint32_t flags2 = 0, flags3 = 0, value = 0;
    if (exports.GetDriveStatus2(drive, &flags, &flags2, &flags3, &value) == 0) return false;
    char name[KOR_DRIVE_DISPLAY_NAME_SIZE];
    exports.GetDriveName(drive, name, sizeof name);
    std::printf("%c:  %s\n", drive, name[0] != '\0' ? name : "(no name)");
    std::printf("    status   flags %016" PRIx64 "  flags2 %08x  flags3 %08x  value %u\n", flags,
                flags2, flags3, value);
    uint32_t caps = 0;
    if (exports.GetDriveCaps(drive, &caps) != 0) std::printf("    caps     %08x\n", caps);
    char label[80], format[32];
    uint32_t mediaValue = 0;
    if (exports.GetMediaInfo(drive, label, sizeof label, format, sizeof format, &mediaValue) == 0 ||
        (label[0] == '\0' && format[0] == '\0')) {
        std::printf("    medium   none\n");
        return true;
    }
    if (label[0] == '\0') {
        std::printf("    medium   without a label  value %u\n", mediaValue);
    } else {
        std::printf("    medium   \"%s\"  value %u\n", label, mediaValue);
    }
    uint32_t formatCaps = 0;
    if (format[0] == '\0') {
        std::printf("    format   none\n");
    } else if (exports.GetFormatCaps(drive, format, &formatCaps) != 0) {
        std::printf("    format   %s  caps %08x\n", format, formatCaps);
    } else {
        std::printf("    format   %s  (capabilities unknown)\n", format);
    }
    return true;
}

int StatusCommand(int drive, const std::vector<std::string> &) {
    if (!DrivePresent(drive)) return kFailed;
    // DrivePresent has just had an answer, but the drive can vanish before this second query.
    if (!PrintDriveState(drive)) return Fail("drive %c: no longer answers", drive);
    return kSucceeded;
}

int NameCommand(int drive, const std::vector<std::string> &) {
    if (!DrivePresent(drive)) return kFailed;
    char name[KOR_DRIVE_DISPLAY_NAME_SIZE];
    if (exports.GetDriveName(drive, name, sizeof name) == 0)
        return Fail("drive %c: has no name", drive);
    std::printf("%c:  %s\n", drive, name);
    return kSucceeded;
}

int LabelCommand(int drive, const std::vector<std::string> &args) {
    std::string label = Joined(args, 2);
    if (label.size() > 79)
        return UsageError("a label holds at most 79 characters, not %zu", label.size());
    if (!DrivePresent(drive)) return kFailed;
    if (exports.SetMediaInfo(drive, label.c_str()) == 0)
        return Fail("drive %c: refused the label (it holds no medium, or refuses labels)", drive);
    std::printf("%c:  label set to \"%s\"\n", drive, label.c_str());
    return kSucceeded;
}

// Configuration strings travel in 64-byte fields: keys of at most 39 characters, values of 63.
int ConfigCommand(int drive, const std::vector<std::string> &args) {
    const std::string &key = args[2];
    if (key.size() > 39)
        return UsageError("a key holds at most 39 characters, not %zu", key.size());
    std::string value = Joined(args, 3);
    if (value.size() > 63)
        return UsageError("a value holds at most 63 characters, not %zu", value.size());
    if (!DrivePresent(drive)) return kFailed;
    if (args.size() == 3) {
        char shown[64];
        exports.GetConfigString(drive, key.c_str(), "", shown, sizeof shown);
        std::printf("%c:  %s = \"%s\"\n", drive, key.c_str(), shown);
        return kSucceeded;
    }
    if (exports.SetConfigString(drive, key.c_str(), value.c_str()) == 0)
        return Fail("drive %c: refused to set %s", drive, key.c_str());
    std::printf("%c:  %s set to \"%s\"\n", drive, key.c_str(), value.c_str());
    return kSucceeded;
}

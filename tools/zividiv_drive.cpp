// ZIVIDIV commands on one drive's state: STATUS, NAME, LABEL and CONFIG.
#include <cinttypes>
#include <cstdio>

#include "zividiv.h"

int StatusCommand(int drive, const std::vector<std::string> &) {
    uint64_t flags = 0;
    uint32_t flags2 = 0, flags3 = 0, value = 0;
    if (dll.GetDriveStatus2(drive, &flags, &flags2, &flags3, &value) == 0)
        return Fail("drive %c: does not answer (no such drive, or no driver)", drive);
    char name[100];
    dll.GetDriveName(drive, name, sizeof name);
    std::printf("%c:  %s\n", drive, name[0] != '\0' ? name : "(no name)");
    std::printf("    status   flags %016" PRIx64 "  flags2 %08x  flags3 %08x  value %u\n", flags,
                flags2, flags3, value);
    uint32_t caps = 0;
    if (dll.GetDriveCaps(drive, &caps) != 0) std::printf("    caps     %08x\n", caps);
    char label[80], format[32];
    uint32_t mediaValue = 0;
    if (dll.GetMediaInfo(drive, label, sizeof label, format, sizeof format, &mediaValue) == 0 ||
        (label[0] == '\0' && format[0] == '\0')) {
        std::printf("    medium   none\n");
        return kSucceeded;
    }
    if (label[0] == '\0') {
        std::printf("    medium   without a label  value %u\n", mediaValue);
    } else {
        std::printf("    medium   \"%s\"  value %u\n", label, mediaValue);
    }
    uint32_t formatCaps = 0;
    if (format[0] == '\0') {
        std::printf("    format   none\n");
    } else if (dll.GetFormatCaps(drive, format, &formatCaps) != 0) {
        std::printf("    format   %s  caps %08x\n", format, formatCaps);
    } else {
        std::printf("    format   %s  (capabilities unknown)\n", format);
    }
    return kSucceeded;
}

int NameCommand(int drive, const std::vector<std::string> &) {
    if (!DrivePresent(drive)) return kFailed;
    char name[100];
    if (dll.GetDriveName(drive, name, sizeof name) == 0)
        return Fail("drive %c: has no name", drive);
    std::printf("%c:  %s\n", drive, name);
    return kSucceeded;
}

int LabelCommand(int drive, const std::vector<std::string> &args) {
    std::string label = Joined(args, 2);
    if (label.size() > 79)
        return Fail("a label holds at most 79 characters, not %zu", label.size());
    if (dll.SetMediaInfo(drive, label.c_str()) == 0)
        return Fail("drive %c: refused the label (no such drive, or no medium)", drive);
    std::printf("%c:  label set to \"%s\"\n", drive, label.c_str());
    return kSucceeded;
}

// Configuration strings travel in 64-byte fields: keys of at most 39 characters, values of 63.
int ConfigCommand(int drive, const std::vector<std::string> &args) {
    const std::string &key = args[2];
    if (key.size() > 39) return Fail("a key holds at most 39 characters, not %zu", key.size());
    if (!DrivePresent(drive)) return kFailed;
    if (args.size() == 3) {
        char value[64];
        dll.GetConfigString(drive, key.c_str(), "", value, sizeof value);
        std::printf("%c:  %s = \"%s\"\n", drive, key.c_str(), value);
        return kSucceeded;
    }
    std::string value = Joined(args, 3);
    if (value.size() > 63)
        return Fail("a value holds at most 63 characters, not %zu", value.size());
    if (dll.SetConfigString(drive, key.c_str(), value.c_str()) == 0)
        return Fail("drive %c: refused to set %s", drive, key.c_str());
    std::printf("%c:  %s set to \"%s\"\n", drive, key.c_str(), value.c_str());
    return kSucceeded;
}

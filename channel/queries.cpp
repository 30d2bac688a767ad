// Drive, medium and format queries: one request each.
#include <cstring>

#include "instance.h"
#include "packet.h"
#include "rurevov.h"

namespace field = kor::field;
using kor::GetOut;
using kor::PutAt;
using kor::PutDrive;
using kor::StatusByte;

namespace {

// A request that carries only the drive.
int DriveCommand(int command, int drive, KorRequest &request, bool &accepted) {
    InitRequest(request, command);
    PutDrive(request, drive);
    // Acceptance needs a full 128-byte answer and a non-zero status, so a negative status counts
    // as accepted too: byte 0xFE comes back as -2 with the outputs filled.
    accepted = SendRequest(request);
    // Read whether or not the request was accepted. Without an instance or a driver handle the
    // packet never leaves, and the 0 that InitRequest put in the status is the result.
    return StatusByte(request);
}

}  // namespace

// There is no answer field to copy, so the acceptance flag is dropped and the status alone tells
// the outcome.
extern "C" int KOR_CALL KorPnpDevice(int drive) {
    KorRequest request;
    bool accepted;
    return DriveCommand(KOR_CMD_PNP_DEVICE, drive, request, accepted);
}

extern "C" int KOR_CALL KorGetDriveCaps(int drive, uint32_t *driveCaps) {
    KorRequest request;
    bool accepted;
    int status = DriveCommand(KOR_CMD_DRIVE_CAPS, drive, request, accepted);
    if (accepted) GetOut(request, field::driveCaps, driveCaps);
    return status;
}

// Command 1 for both status exports: the 64-bit word whole, or only its low half.
static int DriveStatus(int drive, uint64_t *flags64, uint32_t *flags32, uint32_t *statusFlags2,
                       uint32_t *statusFlags3, uint32_t *statusValue) {
    KorRequest request;
    bool accepted;
    int status = DriveCommand(KOR_CMD_DRIVE_STATUS, drive, request, accepted);
    if (accepted) {
        uint64_t flags = kor::GetAt(request, field::statusFlags);
        if (flags64 != nullptr) *flags64 = flags;
        if (flags32 != nullptr) *flags32 = static_cast<uint32_t>(flags);
        GetOut(request, field::statusFlags2, statusFlags2);
        GetOut(request, field::statusFlags3, statusFlags3);
        GetOut(request, field::statusValue, statusValue);
    }
    return status;
}

extern "C" int KOR_CALL KorGetDriveStatus(int drive, uint32_t *statusFlags, uint32_t *statusFlags2,
                                          uint32_t *statusFlags3, uint32_t *statusValue) {
    return DriveStatus(drive, nullptr, statusFlags, statusFlags2, statusFlags3, statusValue);
}

extern "C" int KOR_CALL KorGetDriveStatus2(int drive, uint64_t *statusFlags, uint32_t *statusFlags2,
                                           uint32_t *statusFlags3, uint32_t *statusValue) {
    return DriveStatus(drive, statusFlags, nullptr, statusFlags2, statusFlags3, statusValue);
}

// A query whose answer is a block of words, copied unchanged.
static int DriveBlock(int command, kor::BlockField answer, int drive, uint32_t *block) {
    KorRequest request;
    bool accepted;
    int status = DriveCommand(command, drive, request, accepted);
    if (accepted && block != nullptr) {
        std::memcpy(block, kor::FieldBytes(request, answer), answer.size);
    }
    return status;
}

extern "C" int KOR_CALL KorGetMediaStats(int drive, uint32_t stats[KOR_MEDIA_STATS_WORDS]) {
    return DriveBlock(KOR_CMD_MEDIA_STATS, field::stats, drive, stats);
}

extern "C" int KOR_CALL KorGetMediaInfo(int drive, char *mediaLabel, uint32_t mediaLabelSize,
                                        char *formatName, uint32_t formatNameSize,
                                        uint32_t *mediaValue) {
    KorRequest request;
    bool accepted;
    int status = DriveCommand(KOR_CMD_GET_MEDIA_INFO, drive, request, accepted);
    if (accepted) {
        kor::GetText(request, field::mediaLabel, mediaLabel, mediaLabelSize);
        kor::GetText(request, field::mediaFormat, formatName, formatNameSize);
        GetOut(request, field::mediaValue, mediaValue);
    }
    return status;
}

extern "C" int KOR_CALL KorSetMediaInfo(int drive, const char *mediaLabel) {
    if (mediaLabel == nullptr) return 0;
    KorRequest request;
    InitRequest(request, KOR_CMD_SET_MEDIA_INFO);
    PutDrive(request, drive);
    kor::PutText(request, field::mediaLabel, mediaLabel);
    return SendRequest(request) ? 1 : 0;
}

extern "C" int KOR_CALL KorGetFormatName(int drive, char *formatName, uint32_t formatNameSize) {
    KorRequest request;
    bool accepted;
    int status = DriveCommand(KOR_CMD_FORMAT_NAME, drive, request, accepted);
    if (accepted) kor::GetText(request, field::formatNameOut, formatName, formatNameSize);
    return status;
}

extern "C" int KOR_CALL KorGetFormatCaps(int drive, const char *formatName, uint32_t *formatCaps) {
    KorRequest request;
    InitRequest(request, KOR_CMD_FORMAT_CAPS);
    PutDrive(request, drive);
    kor::PutText(request, field::formatNameIn, formatName);
    if (SendRequest(request)) GetOut(request, field::formatCaps, formatCaps);
    return StatusByte(request);
}

extern "C" int KOR_CALL KorGetUserNotificationCode(int *code, int *detail) {
    KorRequest request;
    InitRequest(request, KOR_CMD_USER_NOTIFICATION);
    if (SendRequest(request)) {
        if (code != nullptr) *code = kor::GetAt(request, field::code);
        if (detail != nullptr) *detail = kor::GetAt(request, field::detail);
    }
    return StatusByte(request);
}

extern "C" int KOR_CALL KorGetAppendAddress(int drive, uint32_t value1, uint32_t value2,
                                            uint32_t *appendAddress) {
    KorRequest request;
    InitRequest(request, KOR_CMD_APPEND_ADDRESS);
    PutDrive(request, drive);
    PutAt(request, field::value1, value1);
    PutAt(request, field::value2, value2);
    if (SendRequest(request)) GetOut(request, field::address, appendAddress);
    return StatusByte(request);
}

extern "C" int KOR_CALL KorFindFilemark(int drive, uint32_t value1, uint32_t value2,
                                        uint32_t value3, uint32_t value4,
                                        uint32_t *filemarkAddress) {
    KorRequest request;
    InitRequest(request, KOR_CMD_FIND_FILEMARK);
    PutDrive(request, drive);
    PutAt(request, field::value1, value1);
    PutAt(request, field::value2, value2);
    PutAt(request, field::value3, value3);
    PutAt(request, field::value4, value4);
    if (SendRequest(request)) GetOut(request, field::address, filemarkAddress);
    return StatusByte(request);
}

extern "C" int KOR_CALL KorGetDriveProgress(int drive, uint32_t progress[KOR_DRIVE_PROGRESS_WORDS]) {
    return DriveBlock(KOR_CMD_DRIVE_PROGRESS, field::progress, drive, progress);
}

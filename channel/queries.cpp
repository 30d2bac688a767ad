// Drive, medium and format queries: one request each.
#include <cstring>

#include "instance.h"
#include "packet.h"
#include "rurevov.h"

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
    // The answer overwrites the drive at offset 16. Without this test a packet that was never sent
    // would hand back its own argument: for drive 3, a capability word of 3.
    if (accepted) GetOut(request, 16, driveCaps);
    return status;
}

// Command 1 for both status exports: the 64-bit word whole, or only its low half.
static int DriveStatus(int drive, uint64_t *flags64, uint32_t *flags32, uint32_t *statusFlags2,
                       uint32_t *statusFlags3, uint32_t *statusValue) {
    KorRequest request;
    bool accepted;
    int status = DriveCommand(KOR_CMD_DRIVE_STATUS, drive, request, accepted);
    if (accepted) {
        // Each export passes null for one of these two pointers, and GetOut skips it. Both read
        // from offset 16, so a word of 0x0000000500000001 gives the 32-bit caller 1.
        GetOut(request, 16, flags64);
        GetOut(request, 16, flags32);
        GetOut(request, 24, statusFlags2);
        GetOut(request, 28, statusFlags3);
        GetOut(request, 32, statusValue);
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

// A query whose answer is a block of words at offset 16, copied unchanged.
static int DriveBlock(int command, int drive, uint32_t *block, size_t size) {
    KorRequest request;
    bool accepted;
    int status = DriveCommand(command, drive, request, accepted);
    // The size must stay within the 112 argument bytes, 28 words, or the copy would run past the
    // packet.
    if (accepted && block != nullptr) std::memcpy(block, kor::Bytes(request) + 16, size);
    return status;
}

extern "C" int KOR_CALL KorGetMediaStats(int drive, uint32_t stats[KOR_MEDIA_STATS_WORDS]) {
    // The array parameter is really a pointer, so sizeof stats would give the pointer's size; the
    // byte count is built from the word count instead.
    return DriveBlock(KOR_CMD_MEDIA_STATS, drive, stats, sizeof(uint32_t) * KOR_MEDIA_STATS_WORDS);
}

extern "C" int KOR_CALL KorGetMediaInfo(int drive, char *mediaLabel, uint32_t mediaLabelSize,
                                        char *formatName, uint32_t formatNameSize,
                                        uint32_t *mediaValue) {
    KorRequest request;
    bool accepted;
    int status = DriveCommand(KOR_CMD_GET_MEDIA_INFO, drive, request, accepted);
    if (accepted) {
        // The label field covers offsets 20 to 99 and the format name 100 to 127, the packet's
        // end. Either may fill its field without a NUL; the copy stops at the field's size and
        // still terminates the caller's text. An 8-byte buffer gets at most 7 characters.
        kor::GetText(request, 20, 80, mediaLabel, mediaLabelSize);
        kor::GetText(request, 100, 28, formatName, formatNameSize);
        GetOut(request, 16, mediaValue);
    }
    return status;
}

extern "C" int KOR_CALL KorSetMediaInfo(int drive, const char *mediaLabel) {
    // Refused before anything is sent, since PutText would leave the field zero and the request
    // would carry an empty label.
    if (mediaLabel == nullptr) return 0;
    KorRequest request;
    InitRequest(request, KOR_CMD_SET_MEDIA_INFO);
    PutDrive(request, drive);
    kor::PutText(request, 20, 80, mediaLabel);
    // Unlike the queries, this gives only 1 or 0; the driver's own status value is not passed on,
    // and a negative one also yields 1.
    return SendRequest(request) ? 1 : 0;
}

extern "C" int KOR_CALL KorGetFormatName(int drive, char *formatName, uint32_t formatNameSize) {
    KorRequest request;
    bool accepted;
    int status = DriveCommand(KOR_CMD_FORMAT_NAME, drive, request, accepted);
    if (accepted) kor::GetText(request, 16, 112, formatName, formatNameSize);
    return status;
}

extern "C" int KOR_CALL KorGetFormatCaps(int drive, const char *formatName, uint32_t *formatCaps) {
    KorRequest request;
    InitRequest(request, KOR_CMD_FORMAT_CAPS);
    PutDrive(request, drive);
    // At most 15 characters and a NUL are sent, longer names being cut. A null name goes out as an
    // empty field.
    kor::PutText(request, 20, 16, formatName);
    if (SendRequest(request)) GetOut(request, 16, formatCaps);
    return StatusByte(request);
}

extern "C" int KOR_CALL KorGetUserNotificationCode(int *code, int *detail) {
    KorRequest request;
    InitRequest(request, KOR_CMD_USER_NOTIFICATION);
    if (SendRequest(request)) {
        // Both codes are signed 16-bit fields widened to int, so 0xFFFF arrives as -1. GetOut on
        // an int pointer would read four bytes and merge the two.
        if (code != nullptr) *code = kor::GetAt<int16_t>(request, 16);
        if (detail != nullptr) *detail = kor::GetAt<int16_t>(request, 18);
    }
    return StatusByte(request);
}

extern "C" int KOR_CALL KorGetAppendAddress(int drive, uint32_t value1, uint32_t value2,
                                            uint32_t *appendAddress) {
    KorRequest request;
    InitRequest(request, KOR_CMD_APPEND_ADDRESS);
    PutDrive(request, drive);
    // The values start at 20, clear of the word at 16 that carries the drive out and the address
    // back. Their uint32_t type makes PutAt write four bytes each.
    PutAt(request, 20, value1);
    PutAt(request, 24, value2);
    if (SendRequest(request)) GetOut(request, 16, appendAddress);
    return StatusByte(request);
}

extern "C" int KOR_CALL KorFindFilemark(int drive, uint32_t value1, uint32_t value2,
                                        uint32_t value3, uint32_t value4,
                                        uint32_t *filemarkAddress) {
    KorRequest request;
    InitRequest(request, KOR_CMD_FIND_FILEMARK);
    PutDrive(request, drive);
    PutAt(request, 20, value1);
    PutAt(request, 24, value2);
    PutAt(request, 28, value3);
    PutAt(request, 32, value4);
    // On failure the caller's address is left untouched, so it means something only after an
    // accepted request.
    if (SendRequest(request)) GetOut(request, 16, filemarkAddress);
    return StatusByte(request);
}

extern "C" int KOR_CALL KorGetDriveProgress(int drive, uint32_t progress[KOR_DRIVE_PROGRESS_WORDS]) {
    return DriveBlock(KOR_CMD_DRIVE_PROGRESS, drive, progress,
                      sizeof(uint32_t) * KOR_DRIVE_PROGRESS_WORDS);
}

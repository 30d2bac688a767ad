// Asynchronous operations: start (with the fan-out of types 1 and 2), status, abort, release.
#include <cstring>

#include "instance.h"
#include "packet.h"
#include "rurevov.h"

namespace field = kor::field;
using kor::GetAt;
using kor::PutAt;

namespace {

int CopyStatus(uint32_t opHandle, KorOpStatus *opStatus, size_t size) {
    KorRequest request;
    if (SendHandleRequest(KOR_CMD_OP_STATUS, opHandle, request) && opStatus != nullptr) {
        std::memcpy(opStatus, kor::FieldBytes(request, field::opStatus), size);
    }
    return kor::StatusByte(request);
}

// Sends a built start request; the new operation's handle, or 0.
uint32_t Start(KorRequest &request) {
    return SendRequest(request) ? GetAt(request, field::handle) : 0;
}

// Polls until the operation is over, then releases it. A status that cannot be read, a short
// answer included, counts as over: its record says nothing, and waiting on it could last
// forever.
void AwaitAndRelease(uint32_t opHandle) {
    KorRequest request;
    while (SendHandleRequest(KOR_CMD_OP_STATUS, opHandle, request) &&
           GetAt(request, field::opState) != KOR_OP_STATE_OVER) {
    }
    KorFreeOpHandle(opHandle);
}

// Types 1 and 2 go to every other present drive from D to Z too, unless bit 0 of the options
// keeps them on the named drive.
bool FansOut(int opType, int options) {
    return (opType == KOR_OP_TYPE_FAN_OUT_1 || opType == KOR_OP_TYPE_FAN_OUT_2) &&
           (options & KOR_OP_OPTION_THIS_DRIVE_ONLY) == 0;
}

}  // namespace

extern "C" uint32_t KOR_CALL KorStartAsyncOpEx(int drive, uint32_t param, int opType, int options,
                                               const char *formatName, const char *mediaLabel,
                                               uint32_t exValue1, uint32_t exValue2) {
    KorRequest request;
    InitRequest(request, KOR_CMD_START_OP);
    kor::PutDrive(request, drive);
    PutAt(request, field::opType, static_cast<uint16_t>(opType));
    PutAt(request, field::param, param);
    PutAt(request, field::options, static_cast<uint16_t>(options));
    kor::PutText(request, field::opFormat, formatName);
    kor::PutText(request, field::opLabel, mediaLabel);
    PutAt(request, field::exValue1, exValue1);
    PutAt(request, field::exValue2, exValue2);
    const KorRequest built = request;
    uint32_t opHandle = Start(request);
    if (!FansOut(opType, options)) return opHandle;

    // Secondaries are the primary's request but for the drive; the primary need not have
    // been accepted. The drive is compared as given, so 'e' does not keep 'E' out.
    uint32_t secondaries['Z' - 'A' + 1];
    size_t count = 0;
    for (int letter = KOR_DRIVE_FIRST; letter <= KOR_DRIVE_LAST; ++letter) {
        if (letter == drive) continue;
        if (KorGetDriveStatus2(letter, nullptr, nullptr, nullptr, nullptr) == 0) continue;
        request = built;
        kor::PutDrive(request, letter);
        uint32_t secondary = Start(request);
        if (secondary != 0) secondaries[count++] = secondary;
    }
    for (size_t i = 0; i < count; ++i) AwaitAndRelease(secondaries[i]);
    return opHandle;
}

extern "C" uint32_t KOR_CALL KorStartAsyncOp(int drive, uint32_t param, int opType, int options,
                                             const char *formatName, const char *mediaLabel) {
    return KorStartAsyncOpEx(drive, param, opType, options, formatName, mediaLabel, 0, 0);
}

extern "C" int KOR_CALL KorGetOpStatus(uint32_t opHandle, KorOpStatus *opStatus) {
    return CopyStatus(opHandle, opStatus, offsetof(KorOpStatus, longDetails));
}

extern "C" int KOR_CALL KorGetOpStatusEx(uint32_t opHandle, KorOpStatus *opStatus) {
    return CopyStatus(opHandle, opStatus, sizeof(KorOpStatus));
}

extern "C" int KOR_CALL KorAbortOp(uint32_t opHandle) {
    KorRequest request;
    return SendHandleRequest(KOR_CMD_ABORT_OP, opHandle, request) ? 1 : 0;
}

extern "C" int KOR_CALL KorFreeOpHandle(uint32_t opHandle) {
    KorRequest request;
    return SendHandleRequest(KOR_CMD_FREE_OP, opHandle, request) ? 1 : 0;
}

// Event callbacks: registrations that the driver keeps and delivers once, by window message,
// to the thread that called KorInitCallbacks1.
#include "callbacks.h"

#include <cstring>

#include "callback_ids.h"
#include "packet.h"
#include "rurevov.h"
#include "window_field.h"

namespace field = kor::field;
using kor::GetAt;
using kor::PutAt;

// Direct delivery is asked for until the driver first takes a registration in waiter delivery.
// Read and cleared without a lock: a race only costs a registration its extra request.
static volatile LONG tryDirectDelivery = 1;

// False when the callback cannot travel in the record; nothing is then sent.
static bool FillCallbackRecord(const KorInstance &instance, KorCallbackRecord &record,
                               uint16_t kind, KorCallbackProc callback, uint32_t context) {
    // Clears the whole record first, because each kind sets only its own fields while all the
    // bytes are sent: what a kind leaves out goes to the driver as zero, not as old stack
    // contents.
    std::memset(&record, 0, sizeof record);
    // The window is read as the record is filled, so KorInitCallbacks1 has to succeed before a
    // registration can name it.
    record.window = kor::WindowField(instance.callbackWindow);
    record.kind = kind;
    record.context = context;
    record.message = WM_KOR_CALLBACK;
    // A null callback passes as field 0 and is still registered; when its event arrives, the
    // window procedure calls nothing but releases the handle.
    return CallbackField(callback, record.callback);
}

// Sends command 10 in the given mode; true when accepted, with the answer's handle.
static bool SendRegistration(KorCallbackRecord &record, uint16_t mode, uint32_t &handle) {
    KorRequest request;
    InitRequest(request, KOR_CMD_REGISTER_CALLBACK);
    record.mode = mode;
    PutAt(request, field::record, record);
    bool accepted = SendRequest(request);
    handle = GetAt(request, field::handle);
    return accepted;
}

// Returns the driver's handle, or 0 on failure. Direct delivery is tried first; if it is refused
// or yields handle 0, the same record goes out again with only its mode changed.
static uint32_t RegisterCallback(KorCallbackRecord &record, bool &needsWaiter) {
    needsWaiter = false;
    uint32_t handle;
    if (tryDirectDelivery != 0 && SendRegistration(record, KOR_DELIVERY_DIRECT, handle) &&
        handle != 0) {
        return handle;
    }
    if (!SendRegistration(record, KOR_DELIVERY_WAITER, handle)) return 0;
    // Cleared only once waiter delivery has been accepted: if both requests are refused, the next
    // registration still tries direct delivery.
    InterlockedExchange(&tryDirectDelivery, 0);
    needsWaiter = true;
    return handle;
}

// Registers a filled record and starts its waiter where the driver asks for one.
static uint32_t Register(KorCallbackRecord &record) {
    bool needsWaiter;
    uint32_t handle = RegisterCallback(record, needsWaiter);
    // A handle from direct delivery is complete as it is. In waiter delivery, a registration whose
    // thread does not start is released again, so that the caller's 0 does not leave an entry with
    // the driver that nobody waits for.
    if (handle == 0 || !needsWaiter || StartWaiter(handle)) return handle;
    ReleaseCallback(handle);
    return 0;
}

void FetchedRecord(const KorRequest &answer, KorCallbackRecord &record) {
    record = GetAt(answer, field::record);
}

bool FetchCallback(uint32_t handle, KorCallbackRecord &record) {
    KorRequest request;
    if (!SendHandleRequest(KOR_CMD_FETCH_CALLBACK, handle, request)) return false;
    FetchedRecord(request, record);
    return true;
}

bool ReleaseCallback(uint32_t handle) {
    KorRequest request;
    return SendHandleRequest(KOR_CMD_RELEASE_CALLBACK, handle, request);
}

// The window arrives untyped, so that the header takes an HWND whether or not STRICT is set.
extern "C" int KOR_CALL KorInitCallbacks1(void *appWindow) {
    KorInstance *instance = FindInstance();
    return instance != nullptr ? InitCallbacks(*instance, static_cast<HWND>(appWindow)) : 0;
}

extern "C" uint32_t KOR_CALL KorCallOnDriveStatusChange2(int drive, int64_t statusFlags,
                                                         uint32_t statusFlags2,
                                                         uint32_t statusFlags3,
                                                         uint32_t statusValue, int64_t filterFlags,
                                                         uint32_t filterFlags2,
                                                         uint32_t filterFlags3,
                                                         KorCallbackProc callback,
                                                         uint32_t context) {
    KorInstance *instance = FindInstance();
    if (instance == nullptr) return 0;
    KorCallbackRecord record;
    if (!FillCallbackRecord(*instance, record, KOR_CALLBACK_DRIVE_STATUS, callback, context))
        return 0;
    record.drive = static_cast<uint16_t>(drive);
    record.watch.status.filterFlags = static_cast<uint64_t>(filterFlags);
    record.watch.status.filterFlags2 = filterFlags2;
    record.watch.status.filterFlags3 = filterFlags3;
    record.seen.status.statusFlags = static_cast<uint64_t>(statusFlags);
    record.seen.status.statusFlags2 = statusFlags2;
    record.seen.status.statusFlags3 = statusFlags3;
    record.seen.status.statusValue = statusValue;
    return Register(record);
}

// The two 32-bit flag words are signed and widen with their sign: 0x00000001 stays 1, but a word
// with bit 31 set, such as 0x80000000, is sent as 0xFFFFFFFF80000000. Callers that need bit 31
// without the upper half use the 64-bit form.
extern "C" uint32_t KOR_CALL KorCallOnDriveStatusChange(int drive, int32_t statusFlags,
                                                        uint32_t statusFlags2,
                                                        uint32_t statusFlags3,
                                                        uint32_t statusValue, int32_t filterFlags,
                                                        uint32_t filterFlags2,
                                                        uint32_t filterFlags3,
                                                        KorCallbackProc callback,
                                                        uint32_t context) {
    return KorCallOnDriveStatusChange2(drive, statusFlags, statusFlags2, statusFlags3, statusValue,
                                       filterFlags, filterFlags2, filterFlags3, callback, context);
}

extern "C" uint32_t KOR_CALL KorCallOnOpStatusChange(uint32_t opHandle,
                                                     const KorOpStatus *opStatus,
                                                     KorCallbackProc callback, uint32_t context) {
    // The status to compare against is required; without it nothing is registered.
    KorInstance *instance = FindInstance();
    if (instance == nullptr || opStatus == nullptr) return 0;
    KorCallbackRecord record;
    if (!FillCallbackRecord(*instance, record, KOR_CALLBACK_OP_STATUS, callback, context))
        return 0;
    record.watch.opHandle = opHandle;
    std::memcpy(record.seen.opStatus, opStatus, sizeof record.seen.opStatus);
    return Register(record);
}

// This kind takes no filter or status, so the drive field and both areas keep the zeros from
// FillCallbackRecord.
extern "C" uint32_t KOR_CALL KorCallOnUserNotification(KorCallbackProc callback,
                                                       uint32_t context) {
    KorInstance *instance = FindInstance();
    if (instance == nullptr) return 0;
    KorCallbackRecord record;
    if (!FillCallbackRecord(*instance, record, KOR_CALLBACK_USER_NOTIFICATION, callback, context))
        return 0;
    return Register(record);
}

// Meant for registrations still pending, since a delivered one is released by the window
// procedure. A callback message already in the queue calls the function only if the driver still
// answers the fetch for its handle.
extern "C" int KOR_CALL KorCancelCallback(uint32_t handle) {
    return ReleaseCallback(handle) ? 1 : 0;
}

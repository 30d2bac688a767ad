#include "instance.h"

#include "packet.h"
#include "request_log.h"
#include "rurevov.h"

// Head of the instance list; the library's data is private to each process, so the list holds
// at most the one instance of this process.
static KorInstance *instanceList = nullptr;

// Every request on the overlapped driver handle carries an OVERLAPPED record of its own, so
// that concurrent requests on the one handle never complete each other's waits. Its event comes
// from a small table of reusable events: a request takes a free slot and gives it back once its
// answer is in, so the request path neither allocates nor creates an event. Threads start their
// search at a slot of their own, which is nearly always free. Should every slot be busy, the
// request makes an event for itself.
static const unsigned kEventSlots = 64;
static volatile LONG slotBusy[kEventSlots];
static HANDLE slotEvent[kEventSlots];  // touched only by the holder of the slot

static int TakeEventSlot() {
    unsigned start = (GetCurrentThreadId() >> 2) % kEventSlots;
    for (unsigned i = 0; i < kEventSlots; ++i) {
        unsigned slot = (start + i) % kEventSlots;
        if (InterlockedCompareExchange(&slotBusy[slot], 1, 0) != 0) continue;
        if (slotEvent[slot] == nullptr) slotEvent[slot] = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (slotEvent[slot] != nullptr) return static_cast<int>(slot);
        InterlockedExchange(&slotBusy[slot], 0);
        return -1;
    }
    return -1;
}

void CloseChannel() {
    for (HANDLE &event : slotEvent) {
        if (event != nullptr) CloseHandle(event);
        event = nullptr;
    }
}

// One control request, input and output in the same buffer; returns only with its answer.
static bool Transfer(HANDLE driver, DWORD code, void *buffer, DWORD size, DWORD &returned) {
    returned = 0;
    int slot = TakeEventSlot();
    OVERLAPPED overlapped = {};
    overlapped.hEvent = slot >= 0 ? slotEvent[slot] : CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (overlapped.hEvent == nullptr) return false;
    bool done = DeviceIoControl(driver, code, buffer, size, buffer, size, nullptr, &overlapped) ||
                GetLastError() == ERROR_IO_PENDING;
    done = done && GetOverlappedResult(driver, &overlapped, &returned, TRUE);
    if (slot >= 0) InterlockedExchange(&slotBusy[slot], 0);
    else CloseHandle(overlapped.hEvent);
    return done;
}

// The same, recorded in the request log: the request as it went out, the answer as it came.
static bool LoggedTransfer(HANDLE log, HANDLE driver, DWORD code, void *buffer, DWORD size,
                           DWORD &returned) {
    LoggedExchange exchange;
    BeginLogRecord(exchange, log, code, buffer, size);
    bool done = Transfer(driver, code, buffer, size, returned);
    EndLogRecord(exchange, buffer, returned, done);
    return done;
}

// Every exchange with the driver, the version exchange included. The log is off unless
// RUREVOV_LOG named one at load; off, it costs this one read.
static bool Exchange(HANDLE driver, DWORD code, void *buffer, DWORD size, DWORD &returned) {
    HANDLE log = requestLog.load();
    if (log != nullptr) return LoggedTransfer(log, driver, code, buffer, size, returned);
    return Transfer(driver, code, buffer, size, returned);
}

void LinkInstance(KorInstance &instance) {
    instance.next = instanceList;
    instanceList = &instance;
}

void UnlinkInstance(KorInstance &instance) {
    for (KorInstance **link = &instanceList; *link != nullptr; link = &(*link)->next) {
        if (*link == &instance) {
            *link = instance.next;
            break;
        }
    }
}

HANDLE OpenDevice() {
    HANDLE device = CreateFileA(KOR_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED,
                                nullptr);
    if (device != INVALID_HANDLE_VALUE) return device;
    HANDLE log = requestLog.load();
    if (log != nullptr) LogOpenFailure(log, GetLastError());
    return nullptr;
}

HANDLE OpenDriver() {
    HANDLE driver = OpenDevice();
    if (driver == nullptr) return nullptr;
    uint32_t version = 0;
    DWORD returned;
    if (!Exchange(driver, IOCTL_KOR_VERSION, &version, sizeof version, returned) ||
        returned != sizeof version || version != KOR_INTERFACE_VERSION) {
        CloseHandle(driver);
        return nullptr;
    }
    return driver;
}

KorInstance *FindInstance() {
    DWORD self = GetCurrentProcessId();
    for (KorInstance *instance = instanceList; instance != nullptr; instance = instance->next) {
        if (instance->processId == self) return instance;
    }
    return nullptr;
}

void InitRequest(KorRequest &request, int command) {
    request = KorRequest{};
    request.version = KOR_REQUEST_VERSION;
    request.command = static_cast<uint16_t>(command);
}

// The driver accepted a request that it answered: all 128 bytes came back, status non-zero.
static bool Accepted(const KorRequest &answer, DWORD returned) {
    return returned == sizeof answer && answer.status != 0;
}

bool SendRequest(KorRequest &request) {
    KorInstance *instance = FindInstance();
    if (instance == nullptr || instance->driver == nullptr) return false;
    DWORD returned;
    return Exchange(instance->driver, IOCTL_KOR_REQUEST, &request, sizeof request, returned) &&
           Accepted(request, returned);
}

bool StartRequest(HANDLE device, PendingRequest &pending) {
    KorRequest &request = pending.request;
    pending.overlapped = OVERLAPPED{};
    HANDLE log = requestLog.load();
    pending.logged = log != nullptr;
    if (pending.logged)
        BeginLogRecord(pending.log, log, IOCTL_KOR_REQUEST, &request, sizeof request);
    if (DeviceIoControl(device, IOCTL_KOR_REQUEST, &request, sizeof request, &request,
                        sizeof request, nullptr, &pending.overlapped) ||
        GetLastError() == ERROR_IO_PENDING) {
        return true;
    }
    if (pending.logged) EndLogRecord(pending.log, &request, 0, false);
    return false;
}

bool FinishRequest(PendingRequest &pending, DWORD error, DWORD returned) {
    bool done = error == NO_ERROR;
    if (pending.logged) EndLogRecord(pending.log, &pending.request, returned, done);
    return done && Accepted(pending.request, returned);
}

#include "instance.h"

#include <new>

#include "packet.h"
#include "rurevov.h"

const char kCallbackClassName[] = "VIRERU Callback Window";

// Head of the instance list; the library's data is private to each process, so the list holds
// at most the one instance of this process.
static KorInstance *instanceList = nullptr;

// Every request on the overlapped driver handle carries an OVERLAPPED record of its own. Its
// event is kept per thread, so a request costs no event creation and concurrent requests on
// the one handle never complete each other's waits.
static DWORD threadEventSlot = TLS_OUT_OF_INDEXES;

static HANDLE ThreadEvent(bool &owned) {
    owned = threadEventSlot == TLS_OUT_OF_INDEXES;
    HANDLE event = owned ? nullptr : static_cast<HANDLE>(TlsGetValue(threadEventSlot));
    if (event == nullptr) {
        event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (!owned && event != nullptr) TlsSetValue(threadEventSlot, event);
    }
    return event;
}

// One control request, input and output in the same buffer; returns only with its answer.
static bool Exchange(HANDLE driver, DWORD code, void *buffer, DWORD size, DWORD &returned) {
    returned = 0;
    bool owned;
    OVERLAPPED overlapped = {};
    overlapped.hEvent = ThreadEvent(owned);
    if (overlapped.hEvent == nullptr) return false;
    bool done = DeviceIoControl(driver, code, buffer, size, buffer, size, nullptr, &overlapped) ||
                GetLastError() == ERROR_IO_PENDING;
    done = done && GetOverlappedResult(driver, &overlapped, &returned, TRUE);
    if (owned) CloseHandle(overlapped.hEvent);
    return done;
}

KorInstance::KorInstance() {
    processId = GetCurrentProcessId();
    next = instanceList;
    instanceList = this;
    callbackWindow = nullptr;
    metrics = KorMetricsCache{};
    appWindow = nullptr;
    classRegistered = 0;

    driver = CreateFileA(KOR_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
    if (driver == INVALID_HANDLE_VALUE) driver = nullptr;
    if (driver != nullptr) {
        uint32_t version = 0;
        DWORD returned;
        if (!Exchange(driver, IOCTL_KOR_VERSION, &version, sizeof version, returned) ||
            returned != sizeof version || version != KOR_INTERFACE_VERSION) {
            CloseHandle(driver);
            driver = nullptr;
        }
    }
}

void KorInstance::Teardown() {
    if (callbackWindow != nullptr) {
        DestroyWindow(callbackWindow);
        callbackWindow = nullptr;
    }
    if (classRegistered != 0) {
        UnregisterClassA(kCallbackClassName, nullptr);
        classRegistered = 0;
    }
    if (driver != nullptr) {
        CloseHandle(driver);
        driver = nullptr;
    }
    for (KorInstance **link = &instanceList; *link != nullptr; link = &(*link)->next) {
        if (*link == this) {
            *link = next;
            break;
        }
    }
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

bool SendRequest(KorRequest &request) {
    KorInstance *instance = FindInstance();
    if (instance == nullptr || instance->driver == nullptr) return false;
    DWORD returned;
    return Exchange(instance->driver, IOCTL_KOR_REQUEST, &request, sizeof request, returned) &&
           returned == sizeof request && request.status != 0;
}

extern "C" int KOR_CALL KorInitInstance(void) {
    if (FindInstance() != nullptr) return 1;
    return new (std::nothrow) KorInstance() != nullptr ? 1 : 0;
}

extern "C" void KOR_CALL KorTermInstance(void) {
    KorInstance *instance = FindInstance();
    if (instance == nullptr) return;
    instance->Teardown();
    delete instance;
}

bool ChannelProcessAttach() {
    threadEventSlot = TlsAlloc();
    return KorInitInstance() != 0;
}

void ChannelThreadDetach() {
    if (threadEventSlot == TLS_OUT_OF_INDEXES) return;
    HANDLE event = static_cast<HANDLE>(TlsGetValue(threadEventSlot));
    if (event != nullptr) {
        CloseHandle(event);
        TlsSetValue(threadEventSlot, nullptr);
    }
}

void ChannelProcessDetach() {
    KorTermInstance();
    ChannelThreadDetach();
    if (threadEventSlot != TLS_OUT_OF_INDEXES) TlsFree(threadEventSlot);
    threadEventSlot = TLS_OUT_OF_INDEXES;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        return ChannelProcessAttach() ? TRUE : FALSE;
    case DLL_PROCESS_DETACH:
        ChannelProcessDetach();
        break;
    case DLL_THREAD_DETACH:
        ChannelThreadDetach();
        break;
    default:
        break;
    }
    return TRUE;
}

// The instance's life: created as the library is loaded into a process (or by KorInitInstance),
// torn down as it is unloaded (or by KorTermInstance). Teardown releases what the callbacks made
// on the instance (the waits first, so that nothing posts to the window as it goes), then the
// channel's driver handle and its place in the list.
#include <new>

#include "callback_ids.h"
#include "callbacks.h"
#include "instance.h"
#include "request_log.h"
#include "rurevov.h"

KorInstance::KorInstance() {
    processId = GetCurrentProcessId();
    LinkInstance(*this);
    callbackWindow = nullptr;
    metrics = KorMetricsCache{};
    appWindow = nullptr;
    classRegistered = 0;
    driver = OpenDriver();
}

void KorInstance::Teardown() {
    CloseWaiters();
    HWND window = callbackWindow;
    if (window != nullptr) {
        CloseCallbackWindow(window);
        callbackWindow = nullptr;
    }
    if (classRegistered != 0) {
        ReleaseCallbackClass(window);
        classRegistered = 0;
    }
    if (driver != nullptr) {
        CloseHandle(driver);
        driver = nullptr;
    }
    UnlinkInstance(*this);
}

extern "C" int KOR_CALL KorInitInstance(void) {
    if (FindInstance() != nullptr) return 1;
    // The process heap rather than operator new: the DLL then carries no C++ runtime.
    void *memory = HeapAlloc(GetProcessHeap(), 0, sizeof(KorInstance));
    if (memory == nullptr) return 0;
    new (memory) KorInstance();
    return 1;
}

extern "C" void KOR_CALL KorTermInstance(void) {
    KorInstance *instance = FindInstance();
    if (instance == nullptr) return;
    instance->Teardown();
    HeapFree(GetProcessHeap(), 0, instance);
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    switch (reason) {
    case DLL_PROCESS_ATTACH: {
        SeedCallbackIds();
        // Before the instance, so that the log holds the version exchange.
        OpenRequestLog();
        BOOL loaded = KorInitInstance() != 0 ? TRUE : FALSE;
        AllowLogWaits(true);
        return loaded;
    }
    case DLL_PROCESS_DETACH:
        AllowLogWaits(false);
        EndRequestLog();
        // The process is ending (reserved is then not null): its other threads are gone, the
        // window's among them, and the system reclaims everything. Tearing down would only
        // wait for threads that will never answer.
        if (reserved != nullptr) break;
        KorTermInstance();
        CloseChannel();
        CloseRequestLog();
        break;
    default:
        break;
    }
    return TRUE;
}

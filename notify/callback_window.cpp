// The hidden callback window: every event arrives here as WM_KOR_CALLBACK, so callbacks run on
// the thread that created the window, inside its message dispatching.
#include "callbacks.h"

#include "callback_ids.h"
#include "rurevov.h"

const char kCallbackClassName[] = "VIRERU Callback Window";

// Calls of the window procedure in progress. A teardown on another thread waits for them to
// leave before the library's code and instance go away.
static volatile LONG windowCalls = 0;

// How long a teardown on another thread waits for the window's thread to close the window.
static const UINT kCloseTimeoutMs = 1000;

static LRESULT CALLBACK CallbackWindowProc(HWND window, UINT message, WPARAM wParam,
                                           LPARAM lParam) {
    InterlockedIncrement(&windowCalls);
    if (message == WM_CLOSE || message == WM_ENDSESSION) {
        KorInstance *instance = FindInstance();
        if (instance != nullptr && instance->appWindow != nullptr) {
            SendMessageA(instance->appWindow, message, wParam, lParam);
        }
    } else if (message == WM_KOR_CALLBACK) {
        uint32_t handle = static_cast<uint32_t>(lParam);
        KorCallbackRecord record;
        if (FetchCallback(handle, record)) {
            KorCallbackProc callback = CallbackOfField(record.callback);
            if (callback != nullptr) callback(record.context);
            ReleaseCallback(handle);
        }
    }
    LRESULT result = DefWindowProcA(window, message, wParam, lParam);
    InterlockedDecrement(&windowCalls);
    return result;
}

// Whether this load has made the class its own. Only the thread that moves it from unchecked
// to checking may unregister a class, and no other thread registers meanwhile: unregistering a
// class while another thread registers it can hang the window system.
enum : LONG { kClassUnchecked, kClassChecking, kClassChecked };
static volatile LONG classState = kClassUnchecked;

// The window procedure of the class registered under its name, or null when there is none. A
// class registered without a module handle belongs to the program's module.
static WNDPROC RegisteredProcedure() {
    WNDCLASSA windowClass;
    return GetClassInfoA(GetModuleHandleA(nullptr), kCallbackClassName, &windowClass) != 0
               ? windowClass.lpfnWndProc
               : nullptr;
}

static BOOL CALLBACK DestroyLeftoverWindow(HWND window, LPARAM) {
    char name[64];
    if (GetClassNameA(window, name, sizeof name) != 0 && lstrcmpA(name, kCallbackClassName) == 0)
        DestroyWindow(window);
    return TRUE;
}

// A class of the name whose window procedure is not this load's was left behind by an earlier
// load, whose window could not be destroyed on its own thread in time. A window of it on this
// thread is destroyed here, and the class gives way; with a window on another thread it stays,
// and so does the failure, until that thread has taken its messages.
static void ClearLeftoverClass() {
    WNDPROC procedure = RegisteredProcedure();
    if (procedure == nullptr || procedure == CallbackWindowProc) return;
    EnumThreadWindows(GetCurrentThreadId(), DestroyLeftoverWindow, 0);
    UnregisterClassA(kCallbackClassName, nullptr);
}

static bool RegisterCallbackClass() {
    for (;;) {
        LONG state = InterlockedCompareExchange(&classState, kClassChecking, kClassUnchecked);
        if (state == kClassChecked) return true;
        if (state == kClassUnchecked) break;
        Sleep(1);  // the checking thread waits for nothing of this one
    }
    ClearLeftoverClass();
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = CallbackWindowProc;
    windowClass.lpszClassName = kCallbackClassName;
    bool registered =
        RegisterClassA(&windowClass) != 0 || RegisteredProcedure() == CallbackWindowProc;
    InterlockedExchange(&classState, registered ? kClassChecked : kClassUnchecked);
    return registered;
}

int InitCallbacks(KorInstance &instance, HWND appWindow) {
    instance.appWindow = appWindow;
    if (instance.driver == nullptr) return 0;
    if (instance.classRegistered == 0) {
        instance.classRegistered = RegisterCallbackClass() ? 1 : 0;
        if (instance.classRegistered == 0) return 0;
    }
    if (instance.callbackWindow == nullptr) {
        HWND window = CreateWindowExA(0, kCallbackClassName, nullptr, 0, 0, 0, 0, 0, nullptr,
                                      nullptr, nullptr, nullptr);
        if (window == nullptr) return 0;
        // Of threads that call at once, the first to store its window keeps it.
        if (InterlockedCompareExchangePointer(
                reinterpret_cast<PVOID volatile *>(&instance.callbackWindow), window, nullptr) !=
            nullptr) {
            DestroyWindow(window);
        }
    }
    return 1;
}

// While a window of the class remains on another thread (it is closed there once that thread
// takes its messages), the class cannot be unregistered. Its procedure then becomes the
// system's default, so that no window of it calls into the unloaded library, and the next load
// knows the class for a leftover.
void ReleaseCallbackClass(HWND window) {
    if (!UnregisterClassA(kCallbackClassName, nullptr) && window != nullptr && IsWindow(window)) {
        SetClassLongPtrA(window, GCLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcA));
    }
    InterlockedExchange(&classState, kClassUnchecked);
}

// Only the window's own thread can destroy it. The library may be unloaded on another thread
// (one of the pool, as the last wait ends with the last reference), and the window must then
// never call into the library again: its procedure becomes the system's default, and the window's
// thread is asked to close it, which default processing does there. The thread processes the
// sent message only after it has left any dispatch into the library that began before the
// switch, unless that dispatch is still on its stack (a callback taking messages); the count of
// calls under way covers that. A thread that takes no messages within the timeout gets the
// close posted instead, and the class stays until its window is gone.
void CloseCallbackWindow(HWND window) {
    if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
        DestroyWindow(window);
        return;
    }
    if (GetWindowLongPtrA(window, GWLP_WNDPROC) !=
        reinterpret_cast<LONG_PTR>(CallbackWindowProc)) {
        return;  // already destroyed, with its thread or by an earlier WM_CLOSE
    }
    SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(DefWindowProcA));
    DWORD_PTR result;
    if (SendMessageTimeoutA(window, WM_CLOSE, 0, 0, SMTO_ABORTIFHUNG, kCloseTimeoutMs,
                            &result) == 0) {
        PostMessageA(window, WM_CLOSE, 0, 0);
    }
    for (UINT waited = 0; windowCalls != 0 && waited < kCloseTimeoutMs; ++waited) Sleep(1);
}

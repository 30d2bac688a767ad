// The hidden callback window: every event arrives here as WM_KOR_CALLBACK, so callbacks run on
// the thread that created the window, inside its message dispatching.
#include "callbacks.h"

#include "rurevov.h"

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
            if (record.callback != 0) {
                reinterpret_cast<KorCallbackProc>(static_cast<uintptr_t>(record.callback))(
                    record.context);
            }
            ReleaseCallback(handle);
        }
    }
    LRESULT result = DefWindowProcA(window, message, wParam, lParam);
    InterlockedDecrement(&windowCalls);
    return result;
}

int InitCallbacks(KorInstance &instance, HWND appWindow) {
    instance.appWindow = appWindow;
    if (instance.driver == nullptr) return 0;
    if (instance.classRegistered == 0) {
        // A class that an earlier load left behind (its window could not be closed in time)
        // goes first; while a window of it remains this fails and so does the registration.
        UnregisterClassA(kCallbackClassName, nullptr);
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = CallbackWindowProc;
        windowClass.lpszClassName = kCallbackClassName;
        instance.classRegistered = RegisterClassA(&windowClass) != 0 ? 1 : 0;
        if (instance.classRegistered == 0) return 0;
    }
    if (instance.callbackWindow == nullptr) {
        instance.callbackWindow = CreateWindowExA(0, kCallbackClassName, nullptr, 0, 0, 0, 0, 0,
                                                  nullptr, nullptr, nullptr, nullptr);
        if (instance.callbackWindow == nullptr) return 0;
    }
    return 1;
}

// Only the window's own thread can destroy it. The library may be unloaded on another thread
// (the last waiter thread, leaving with the last reference), and the window must then never
// call into the library again: its procedure becomes the system's default, and the window's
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

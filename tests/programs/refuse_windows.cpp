// A window hook that refuses every window of the thread it is set on, as a system refuses
// windows to a program that it gives no display. A test sets it on another program's thread;
// the system loads this DLL into that program to call it.
#include <windows.h>

extern "C" __declspec(dllexport) LRESULT CALLBACK RefuseWindows(int code, WPARAM wParam,
                                                                LPARAM lParam) {
    if (code == HCBT_CREATEWND) return 1;
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

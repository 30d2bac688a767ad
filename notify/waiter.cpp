// Waiter delivery: one thread per registration blocks in the driver's wait, then posts the
// fetched record's message to its window, and ends.
#include "callbacks.h"

#include "window_field.h"

static DWORD WINAPI WaiterThread(LPVOID parameter);

// The library's own module, found by the address of its code; with addReference the caller
// owns one reference on it.
static HMODULE LibraryModule(bool addReference) {
    HMODULE module = nullptr;
    DWORD flags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                  (addReference ? 0 : GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT);
    GetModuleHandleExA(flags, reinterpret_cast<LPCSTR>(&WaiterThread), &module);
    return module;
}

// A waiter thread can outlive every reference the application holds on the library: it owns a
// reference of its own, taken here before it exists and given up as it ends, so the library
// stays loaded for as long as any waiter runs its code.
//
// Its 4096 bytes of stack are a reservation (one allocation granule, 64 KB), not a commit within
// the program's default reservation: thousands of waiters then leave the process's address
// space to the application's own threads.
bool StartWaiter(uint32_t handle) {
    HMODULE module = LibraryModule(true);
    if (module == nullptr) return false;
    HANDLE thread = CreateThread(nullptr, 4096, WaiterThread,
                                 reinterpret_cast<LPVOID>(static_cast<uintptr_t>(handle)),
                                 STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
        FreeLibrary(module);
        return false;
    }
    CloseHandle(thread);
    return true;
}

static DWORD WINAPI WaiterThread(LPVOID parameter) {
    uint32_t handle = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(parameter));
    KorCallbackRecord record;
    if (WaitForCallback(handle) && FetchCallback(handle, record)) {
        PostMessageA(static_cast<HWND>(kor::WindowOfField(record.window)), record.message,
                     record.wParam, static_cast<LPARAM>(handle));
    }
    // Unloads the library when this was its last reference, and never returns into it.
    FreeLibraryAndExitThread(LibraryModule(false), 0);
}

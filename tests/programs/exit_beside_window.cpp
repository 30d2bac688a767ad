// Ends its process from a second thread while the first is busy: with WINDOW it has made the
// library's callback window and is inside a callback, which never returns; with PLAIN it has
// made no window and waits. Registers callbacks first, the first of them the one that blocks,
// and sets the event NAME-ready; in the callback it sets NAME-busy. Once NAME-go is set, the
// second thread sets NAME-exiting and calls ExitProcess, so that the test can time the end.
//   exit_beside_window WINDOW|PLAIN REGISTRATIONS NAME
// Exit code 0 from ExitProcess; 1 when the library, its window or a registration is missing,
// or the test did not go on; 2 for a bad command line.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "export.h"
#include "rurevov.h"

namespace {

std::string name;

HANDLE Event(const char *suffix) {
    return OpenEventA(EVENT_MODIFY_STATE | SYNCHRONIZE, FALSE, (name + suffix).c_str());
}

DWORD WINAPI Exit(LPVOID) {
    HANDLE go = Event("-go"), exiting = Event("-exiting");
    if (go == nullptr || exiting == nullptr || WaitForSingleObject(go, 30000) != WAIT_OBJECT_0)
        ExitProcess(1);
    SetEvent(exiting);
    ExitProcess(0);
}

void KOR_CALL Block(uint32_t) {
    SetEvent(Event("-busy"));
    Sleep(INFINITE);
}

void KOR_CALL Nothing(uint32_t) {}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 4) return 2;
    std::string mode = argv[1];
    int registrations = std::atoi(argv[2]);
    name = argv[3];
    if (mode != "WINDOW" && mode != "PLAIN") return 2;
    bool window = mode == "WINDOW";
    HMODULE library = LoadLibraryA("RUREVOV.DLL");
    auto init = KOR_EXPORT(library, KorInitCallbacks1);
    auto onNotification = KOR_EXPORT(library, KorCallOnUserNotification);
    HANDLE ready = Event("-ready");
    if (init == nullptr || onNotification == nullptr || ready == nullptr) return 1;
    if (window && init(nullptr) != 1) return 1;
    for (int i = 0; i < registrations; ++i) {
        if (onNotification(i == 0 ? Block : Nothing, static_cast<uint32_t>(i)) == 0) return 1;
    }
    HANDLE thread = CreateThread(nullptr, 0, Exit, nullptr, 0, nullptr);
    if (thread == nullptr) return 1;
    SetEvent(ready);
    if (window) {
        MSG message;
        while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
    }
    WaitForSingleObject(thread, INFINITE);
    return 1;
}

// Holds a console without a window for the tests that type into a console: started with
// CREATE_NO_WINDOW it has one, and it lives until the process named by its argument ends. A
// console that AllocConsole makes has a window, which needs a desktop that Wine's null display
// driver does not keep.
#include <windows.h>

#include <cstdlib>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    HANDLE owner = OpenProcess(SYNCHRONIZE, FALSE, std::strtoul(argv[1], nullptr, 10));
    if (owner == nullptr) return 1;
    WaitForSingleObject(owner, INFINITE);
    return 0;
}

// Holds a console without a window for the tests that type into a console: started with
// CREATE_NO_WINDOW it has one, tells so with one byte on its output, and lives until its input
// ends. A console that AllocConsole makes has a window, which needs a desktop that Wine's null
// display driver does not keep.
#include <windows.h>

int main() {
    DWORD count = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "r", 1, &count, nullptr);
    char byte;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &count, nullptr) && count != 0) {
    }
    return 0;
}

// A stand-in for the command program: records the command line it was started with in
// "command.txt" beside itself, written under another name first and then renamed, so that a
// test waiting for the file never reads it half written.
#include <windows.h>

#include <cstring>
#include <string>

int main() {
    char self[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    if (length == 0 || length >= sizeof self) return 1;
    std::strrchr(self, '\\')[1] = '\0';
    std::string folder = self, partial = folder + "command.part", done = folder + "command.txt";
    HANDLE file = CreateFileA(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    const char *line = GetCommandLineA();
    DWORD written = 0;
    bool ok = WriteFile(file, line, static_cast<DWORD>(std::strlen(line)), &written, nullptr) != 0;
    CloseHandle(file);
    return ok && MoveFileExA(partial.c_str(), done.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}

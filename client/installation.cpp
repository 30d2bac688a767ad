// Paths under the folder the library was loaded from: the INI file, the client folders it
// lists, and the command program.
#include <windows.h>

#include <cstring>

#include "client_folders.h"
#include "letters.h"
#include "packet.h"
#include "rurevov.h"

namespace {

const char kModuleName[] = "RUREVOV.DLL";

// Filled on first use and then kept for as long as the library is loaded; empty while the
// first byte is NUL.
char iniFileName[300];
char commandProgramPath[260];

// The installation folder followed by `file`, composed in `text` when it fits in `size` bytes.
// `text` holds one byte more than the larger cache, so the module's name is read whole
// whenever the result can fit: the module name is never shorter than the folder plus either
// file name less 4 characters.
using PathText = char[sizeof iniFileName + 1];

bool ComposeInstallPath(PathText &text, size_t size, const char *file) {
    HMODULE module = GetModuleHandleA(kModuleName);
    if (module == nullptr) return false;
    DWORD length = GetModuleFileNameA(module, text, sizeof text);
    if (length == 0 || length >= size) return false;
    const char *slash = std::strrchr(text, '\\');
    size_t folder = slash != nullptr ? static_cast<size_t>(slash + 1 - text) : 0;
    size_t fileLength = std::strlen(file);
    if (folder + fileLength >= size) return false;
    std::memcpy(text + folder, file, fileLength + 1);
    return true;
}

// A cache is read by every thread without a lock. Its first byte, which marks it filled, is
// stored last, so no thread ever sees a partly composed path; threads that compose at the same
// time store the same text.
const char *CachedPath(char *cache, size_t size, const char *file) {
    if (__atomic_load_n(cache, __ATOMIC_ACQUIRE) == '\0') {
        PathText text;
        if (!ComposeInstallPath(text, size, file)) return nullptr;
        std::memcpy(cache + 1, text + 1, std::strlen(text));
        __atomic_store_n(cache, text[0], __ATOMIC_RELEASE);
    }
    return cache;
}

// Appends text to a line of `size` bytes as far as it holds size - 1 characters; true when
// the whole text fit.
bool Append(char *line, size_t size, size_t &used, const char *text) {
    while (*text != '\0' && used + 1 < size) line[used++] = *text++;
    line[used] = '\0';
    return *text == '\0';
}

}  // namespace

extern "C" const char *KOR_CALL KorGetIniFileName(void) {
    CachedPath(iniFileName, sizeof iniFileName, KOR_INI_FILE);
    return iniFileName;
}

extern "C" int KOR_CALL KorGetDriveClientFolder(int drive, char *folder, uint32_t folderSize) {
    char *names =
        static_cast<char *>(HeapAlloc(GetProcessHeap(), 0, kor::kClientFolderListSize));
    if (names == nullptr) return 0;
    kor::ReadClientFolders(KorGetIniFileName(), names);
    int result = 0;
    for (const char *name = names; *name != '\0'; name += std::strlen(name) + 1) {
        // A folder whose profile path would not fit is passed over.
        char path[kor::kClientProfilePathSize];
        if (!kor::ClientProfilePath(name, path) || KorCheckDriveDeviceFence(drive, path) == 0)
            continue;
        kor::CopyTextOut(folder, folderSize, name, std::strlen(name));
        result = 1;
        break;
    }
    HeapFree(GetProcessHeap(), 0, names);
    return result;
}

extern "C" int KOR_CALL KorCommand(char *arguments) {
    if (arguments == nullptr) return 0;
    for (char *c = arguments; *c != '\0'; ++c) {
        *c = kor::UpperLetter(*c);
    }
    const char *program =
        CachedPath(commandProgramPath, sizeof commandProgramPath, KOR_COMMAND_PROGRAM);
    if (program == nullptr) return 0;
    // The line is cut to 259 characters, but never inside the quoted program path: a cut path
    // would start some other program.
    char line[260];
    size_t used = 0;
    if (!(Append(line, sizeof line, used, "\"") && Append(line, sizeof line, used, program) &&
          Append(line, sizeof line, used, "\""))) {
        return 0;
    }
    Append(line, sizeof line, used, " ");
    Append(line, sizeof line, used, arguments);
    UINT mode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
    UINT started = WinExec(line, SW_SHOW);
    SetErrorMode(mode);
    return started >= 32 ? 1 : 0;
}

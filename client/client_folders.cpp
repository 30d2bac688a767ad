#include "client_folders.h"

#include <windows.h>

#include <cstring>

#include "rurevov.h"

namespace kor {

void ReadClientFolders(const char *iniFile, char *names) {
    const DWORD size = kClientFolderListSize;
    names[0] = '\0';
    DWORD length = 0;
    // An empty INI name would send the profile API to a file of its own choosing.
    if (iniFile[0] != '\0')
        length = GetPrivateProfileStringA(KOR_CLIENT_FOLDERS_SECTION, nullptr, "", names, size,
                                          iniFile);
    // A list cut to the buffer is not ended with an empty name on every platform (some leave
    // the last byte as it was): end it here, so that the scan stays inside the buffer.
    names[size - 2] = names[size - 1] = '\0';
    // The profile API cuts a list that does not fit after byte size - 3 and returns size - 2.
    // A name that reaches that byte may be cut, whole or not: it cannot be told from a cut one.
    if (length >= size - 2 && names[size - 3] != '\0') {
        char *last = names + size - 3;
        while (last > names && last[-1] != '\0') --last;
        *last = '\0';
    }
}

bool ClientProfilePath(const char *folder, char (&path)[kClientProfilePathSize]) {
    static const char kProfileFile[] = "\\" KOR_PROFILE_FILE;
    size_t length = std::strlen(folder);
    if (length + sizeof kProfileFile > sizeof path) return false;
    std::memcpy(path, folder, length);
    std::memcpy(path + length, kProfileFile, sizeof kProfileFile);
    return true;
}

}  // namespace kor

// ZIVIDIV REPORT: what an operator attaches to a support request. It reads and asks, and
// changes nothing; each part that is missing is named with the reason, and the rest is
// reported all the same.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "client_folders.h"
#include "kor_request.h"
#include "rcf.h"
#include "zividiv.h"

namespace {

const unsigned kBits = sizeof(void *) * 8;

// Each part of the report begins with its name in a column of its own.
void Part(const char *name, const std::string &text) {
    std::printf("%-13s%s\n", name, text.c_str());
}

// A module's full file name; this program's for null.
std::string ModulePath(HMODULE module) {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(module, path, sizeof path);
    return length != 0 && length < sizeof path ? std::string(path, length) : "";
}

// The file version of a file's version resource, or why there is none.
std::string FileVersion(const std::string &path) {
    DWORD ignored = 0, size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
    std::vector<char> data(size != 0 ? size : 1);
    VS_FIXEDFILEINFO *info = nullptr;
    UINT length = 0;
    if (size == 0 || !GetFileVersionInfoA(path.c_str(), 0, size, data.data()) ||
        !VerQueryValueA(data.data(), "\\", reinterpret_cast<void **>(&info), &length) ||
        length < sizeof *info)
        return "version unknown (" + LastReason() + ")";
    return "version " + std::to_string(HIWORD(info->dwFileVersionMS)) + "." +
           std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(info->dwFileVersionLS)) + "." +
           std::to_string(LOWORD(info->dwFileVersionLS));
}

// RIX.INI and every client folder it lists, each with whether its profile can be read as the
// library reads it.
void ReportClientFolders(const std::string &ini, const char *where) {
    if (GetFileAttributesA(ini.c_str()) == INVALID_FILE_ATTRIBUTES) {
        Part("RIX.INI", ini + where + ": cannot be read (" + LastReason() + ")");
        return;
    }
    char folders[kor::kClientFolderListSize];
    kor::ReadClientFolders(ini.c_str(), folders);
    int count = 0;
    for (const char *folder = folders; *folder != '\0'; folder += std::strlen(folder) + 1) ++count;
    if (count == 0) {
        Part("RIX.INI", ini + where + ": lists no client folder (no key in its section [" +
                            KOR_CLIENT_FOLDERS_SECTION + "])");
        return;
    }
    Part("RIX.INI",
         ini + where + ": " + std::to_string(count) + " client folder" + (count == 1 ? "" : "s"));
    for (const char *folder = folders; *folder != '\0'; folder += std::strlen(folder) + 1) {
        char profile[kor::kClientProfilePathSize];
        std::string plain, problem;
        if (!kor::ClientProfilePath(folder, profile)) {
            problem = "skipped, its profile path would be too long";
        } else {
            problem = ReadProfileText(profile, plain);
        }
        if (problem.empty())
            problem = "pconfig.rcf readable, " + std::to_string(plain.size()) + " bytes of text";
        std::printf("    %s: %s\n", folder, problem.c_str());
    }
}

void ReportDriver(const DriverCheck &driver) {
    if (!driver.opened) {
        Part("driver", KOR_DEVICE_PATH " cannot be opened: " + driver.reason);
    } else if (!driver.answered) {
        Part("driver",
             KOR_DEVICE_PATH " opened, but does not answer the version exchange: " + driver.reason);
    } else if (driver.length != sizeof driver.version) {
        Part("driver", KOR_DEVICE_PATH " opened; it answers the version exchange with " +
                           std::to_string(driver.length) +
                           " bytes, not 4, so the library does not use it");
    } else if (driver.version != KOR_INTERFACE_VERSION) {
        Part("driver", KOR_DEVICE_PATH " opened; interface version " +
                           std::to_string(driver.version) + ", where the library speaks " +
                           std::to_string(KOR_INTERFACE_VERSION) +
                           ", so the library does not use it");
    } else {
        Part("driver", KOR_DEVICE_PATH " opened; interface version " +
                           std::to_string(driver.version) + ", the library's");
    }
}

void ReportLog() {
    char path[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("RUREVOV_LOG", path, sizeof path);
    if (length == 0) {
        Part("request log", "off (RUREVOV_LOG is not set)");
    } else if (length >= sizeof path) {
        Part("request log", "off (RUREVOV_LOG names a path longer than " +
                                std::to_string(MAX_PATH - 1) + " characters)");
    } else {
        Part("request log",
             std::string("RUREVOV_LOG=") + path + " (this report's requests go there too)");
    }
}

// Every drive that answers, as STATUS shows it, and the client folder that fences it.
void ReportDrives() {
    std::vector<int> drives;
    for (int drive = 'A'; drive <= 'Z'; ++drive) {
        if (exports.GetDriveStatus2(drive, nullptr, nullptr, nullptr, nullptr) != 0)
            drives.push_back(drive);
    }
    if (drives.empty()) {
        Part("drives", "none answers");
        return;
    }
    Part("drives", std::to_string(drives.size()) + (drives.size() == 1 ? " answers" : " answer"));
    for (int drive : drives) {
        if (!PrintDriveState(drive)) {
            std::printf("%c:  no longer answers\n", drive);
            continue;
        }
        char folder[KOR_CLIENT_FOLDER_SIZE];
        if (exports.GetDriveClientFolder(drive, folder, sizeof folder) != 0) {
            std::printf("    fenced   for the client folder %s\n", folder);
        } else {
            std::printf("    fenced   for no client folder\n");
        }
    }
}

}  // namespace

int ReportCommand(int, const std::vector<std::string> &) {
    // The device is tried before the library holds it open, as the library tries it at load.
    DriverCheck driver = CheckDriver();
    std::string problem;
    HMODULE library = BindLibraryExports(problem);
    SYSTEMTIME now;
    GetSystemTime(&now);
    std::printf("ZIVIDIV REPORT, %04u-%02u-%02u %02u:%02u:%02u UTC\n", now.wYear, now.wMonth,
                now.wDay, now.wHour, now.wMinute, now.wSecond);
    std::string program = ModulePath(nullptr);
    Part("program", program + ", version " + std::to_string(RUREVOV_VERSION_MAJOR) + "." +
                        std::to_string(RUREVOV_VERSION_MINOR) + "." +
                        std::to_string(RUREVOV_VERSION_PATCH) + ", " + std::to_string(kBits) +
                        "-bit");
    // Without the library's own view, the INI file beside this program, where an installation
    // has both.
    std::string ini = program.substr(0, program.rfind('\\') + 1) + "RIX.INI";
    const char *where = " (beside this program)";
    if (library == nullptr) {
        Part("library", "cannot be loaded: " + problem);
        Part("installation", "unknown without the library");
    } else {
        std::string path = ModulePath(library);
        Part("library", path + ", " + FileVersion(path) + ", " + std::to_string(kBits) + "-bit");
        const char *name = exports.GetIniFileName();
        if (name[0] == '\0') {
            Part("installation",
                 "none: the library finds no installation folder (a file not named "
                 "RUREVOV.DLL, or a folder's path too long)");
        } else {
            ini = name;
            where = "";
            Part("installation", ini.substr(0, ini.size() - std::strlen(KOR_INI_FILE)));
        }
    }
    ReportClientFolders(ini, where);
    ReportDriver(driver);
    ReportLog();
    if (library == nullptr) {
        Part("drives", "not asked: without the library");
    } else {
        ReportDrives();
    }
    return kSucceeded;
}

// ZIVIDIV commands of client configuration: FENCE explains the library's fence decision,
// PROFILE makes and shows scrambled profile files, COMMAND goes through KorCommand.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "match.h"
#include "profile.h"
#include "rcf.h"
#include "zividiv.h"

namespace {

// What a client folder's profile says about a name: the first fence key whose list fences
// it, with the item that decided; or how many keys were read without a fence, and the first
// exclude item that undid one.
struct Reading {
    int keys;      // fence keys found before the first missing one
    int fencedBy;  // the key's number; 0 when no key fences the name
    std::string list, item;
    int excludedBy;  // the first key whose deciding item excludes the name, or 0
    std::string exclusion;
};

Reading ReadFence(const char *name, const std::string &profile) {
    Reading reading = {0, 0, "", "", 0, ""};
    for (int number = 1; number <= KOR_FENCE_KEY_LAST; ++number) {
        std::string key = KOR_FENCE_KEY_PREFIX + std::to_string(number);
        char list[300];
        if (!ProfileGetString(profile.c_str(), KOR_FENCE_SECTION, key.c_str(), list, sizeof list)) break;
        ++reading.keys;
        std::string whole = list;
        const char *item = kor::DecidingItem(name, list);
        if (item != nullptr && item[0] != '-') {
            reading.fencedBy = number;
            reading.list = whole;
            reading.item = item;
            break;
        }
        if (item != nullptr && reading.excludedBy == 0) {
            reading.excludedBy = number;
            reading.exclusion = item;
        }
    }
    return reading;
}

const char kDoneVariable[] = "ZIVIDIV_DONE_EVENT";

}  // namespace

int FenceCommand(int drive, const std::vector<std::string> &) {
    if (!DrivePresent(drive)) return kFailed;
    char name[KOR_DRIVE_NAME_SIZE];
    if (dll.GetDriveName(drive, name, sizeof name) == 0) {
        std::printf("%c:  has no name, so no client folder fences it\n", drive);
        return kSucceeded;
    }
    // As the library matches it: a star in a name stands for one character.
    for (char *c = name; *c != '\0'; ++c) {
        if (*c == '*') *c = '?';
    }
    const char *ini = dll.GetIniFileName();
    if (ini[0] == '\0')
        return Fail("the library finds no installation folder (is it RUREVOV.DLL?)");
    std::printf("%c:  \"%s\"; client folders of %s:\n", drive, name, ini);
    char folders[4096];
    GetPrivateProfileStringA(KOR_CLIENT_FOLDERS_SECTION, nullptr, "", folders, sizeof folders, ini);
    // A cut list is not ended with an empty name on every platform: end it here.
    folders[sizeof folders - 2] = folders[sizeof folders - 1] = '\0';
    if (folders[0] == '\0') std::printf("    none\n");
    bool decided = false;
    for (const char *folder = folders; *folder != '\0'; folder += std::strlen(folder) + 1) {
        if (decided) {
            std::printf("    %s: not consulted\n", folder);
        } else if (std::strlen(folder) >= 288) {
            std::printf("    %s: skipped, its profile path would be too long\n", folder);
        } else {
            Reading reading = ReadFence(name, std::string(folder) + "\\" KOR_PROFILE_FILE);
            if (reading.fencedBy != 0) {
                std::printf("    %s: fences it by DeviceFence%d = \"%s\", pattern \"%s\"\n", folder,
                            reading.fencedBy, reading.list.c_str(), reading.item.c_str());
                decided = true;
            } else if (reading.keys == 0) {
                std::printf("    %s: no DeviceFence1 in its pconfig.rcf\n", folder);
            } else {
                std::printf("    %s: none of its %d fence key%s fences it", folder, reading.keys,
                            reading.keys == 1 ? "" : "s");
                if (reading.excludedBy != 0) {
                    std::printf(" (DeviceFence%d excludes it by \"%s\")", reading.excludedBy,
                                reading.exclusion.c_str());
                }
                std::printf("\n");
            }
        }
    }
    char found[300];
    if (dll.GetDriveClientFolder(drive, found, sizeof found) != 0) {
        std::printf("%c:  fenced for the client folder %s\n", drive, found);
    } else {
        std::printf("%c:  fenced for no client folder\n", drive);
    }
    return kSucceeded;
}

int ProfileCommand(int, const std::vector<std::string> &args) {
    const std::string &action = args[1];
    if (args.size() == 4 && SameWord(action.c_str(), "SCRAMBLE"))
        return ScrambleCommand(args[2].c_str(), args[3].c_str()) == 0 ? kSucceeded : kFailed;
    if (args.size() == 3 && SameWord(action.c_str(), "SHOW"))
        return ShowCommand(args[2].c_str()) == 0 ? kSucceeded : kFailed;
    std::fprintf(stderr,
                 "zividiv: usage: ZIVIDIV PROFILE SCRAMBLE plain-file rcf-file | "
                 "ZIVIDIV PROFILE SHOW rcf-file\n");
    return kUsage;
}

// The launched program tells this one that it is done through an event named in the
// environment it inherits; KorCommand itself neither waits nor collects an exit code.
int LaunchCommand(int, const std::vector<std::string> &args) {
    // The shell took the quotes off; an argument with blanks gets them back.
    std::string arguments;
    for (size_t i = 1; i < args.size(); ++i) {
        const char *quote = args[i].find_first_of(" \t") != std::string::npos ? "\"" : "";
        arguments += (i > 1 ? " " : "") + (quote + args[i]) + quote;
    }
    char event[64];
    std::snprintf(event, sizeof event, "zividiv-done-%lu-%lu", GetCurrentProcessId(),
                  GetTickCount());
    HANDLE done = CreateEventA(nullptr, TRUE, FALSE, event);
    char inherited[64];
    DWORD length = GetEnvironmentVariableA(kDoneVariable, inherited, sizeof inherited);
    SetEnvironmentVariableA(kDoneVariable, event);
    std::vector<char> text(arguments.begin(), arguments.end());
    text.push_back('\0');
    int started = dll.Command(text.data());
    SetEnvironmentVariableA(kDoneVariable,
                            length != 0 && length < sizeof inherited ? inherited : nullptr);
    if (started == 0) {
        CloseHandle(done);
        return Fail("the library did not start its command program (RIX\\ZIVIDIV.EXE beside it)");
    }
    std::printf("KorCommand started the command program with \"%s\"\n", text.data());
    std::fflush(stdout);
    DWORD waited = WaitForSingleObject(done, 60000);
    CloseHandle(done);
    if (waited != WAIT_OBJECT_0) return Fail("the command program did not finish within a minute");
    return kSucceeded;
}

void SignalLauncher() {
    char event[64];
    DWORD length = GetEnvironmentVariableA(kDoneVariable, event, sizeof event);
    if (length == 0 || length >= sizeof event) return;
    HANDLE done = OpenEventA(EVENT_MODIFY_STATE, FALSE, event);
    if (done == nullptr) return;
    SetEvent(done);
    CloseHandle(done);
}

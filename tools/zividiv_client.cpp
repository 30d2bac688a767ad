// ZIVIDIV commands of client configuration: FENCE explains the library's fence decision,
// PROFILE makes and shows scrambled profile files, COMMAND goes through KorCommand.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "client_folders.h"
#include "launch_block.h"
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

Reading ReadFence(const char *name, const char *profile) {
    Reading reading = {0, 0, "", "", 0, ""};
    for (int number = 1; number <= KOR_FENCE_KEY_LAST; ++number) {
        std::string key = KOR_FENCE_KEY_PREFIX + std::to_string(number);
        char list[300];
        if (!ProfileGetString(profile, KOR_FENCE_SECTION, key.c_str(), list, sizeof list)) break;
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

const DWORD kInterruptedWait = WAIT_OBJECT_0 + 1;

// Waits for `object` or an interruption: WAIT_OBJECT_0, kInterruptedWait, WAIT_TIMEOUT or
// WAIT_FAILED.
DWORD WaitOrInterrupt(HANDLE object, DWORD ms) {
    HANDLE objects[2] = {object, InterruptEvent()};
    return WaitForMultipleObjects(2, objects, FALSE, ms);
}

}  // namespace

int FenceCommand(int drive, const std::vector<std::string> &) {
    if (!DrivePresent(drive)) return kFailed;
    char name[KOR_DRIVE_NAME_SIZE];
    if (exports.GetDriveName(drive, name, sizeof name) == 0) {
        std::printf("%c:  has no name, so no client folder fences it\n", drive);
        return kSucceeded;
    }
    // As the library matches it: a star in a name stands for one character.
    for (char *c = name; *c != '\0'; ++c) {
        if (*c == '*') *c = '?';
    }
    const char *ini = exports.GetIniFileName();
    if (ini[0] == '\0')
        return Fail("the library finds no installation folder (is it RUREVOV.DLL?)");
    std::printf("%c:  \"%s\"; client folders of %s:\n", drive, name, ini);
    char folders[kor::kClientFolderListSize];
    if (GetFileAttributesA(ini) == INVALID_FILE_ATTRIBUTES) {
        std::printf("    none: RIX.INI cannot be read (%s)\n", LastReason().c_str());
        folders[0] = '\0';
    } else {
        kor::ReadClientFolders(ini, folders);
        if (folders[0] == '\0') std::printf("    none: its section [ClientFolders] lists none\n");
    }
    bool decided = false;
    for (const char *folder = folders; *folder != '\0'; folder += std::strlen(folder) + 1) {
        char profile[kor::kClientProfilePathSize];
        if (decided) {
            std::printf("    %s: not consulted\n", folder);
        } else if (!kor::ClientProfilePath(folder, profile)) {
            std::printf("    %s: skipped, its profile path would be too long\n", folder);
        } else if (GetFileAttributesA(profile) == INVALID_FILE_ATTRIBUTES) {
            std::printf("    %s: its pconfig.rcf cannot be read (%s)\n", folder,
                        LastReason().c_str());
        } else {
            Reading reading = ReadFence(name, profile);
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
    if (exports.GetDriveClientFolder(drive, found, sizeof found) != 0) {
        std::printf("%c:  fenced for the client folder %s\n", drive, found);
    } else {
        std::printf("%c:  fenced for no client folder\n", drive);
    }
    return kSucceeded;
}

int ProfileCommand(int, const std::vector<std::string> &args) {
    const std::string &action = args[1];
    if (args.size() == 4 && SameWord(action.c_str(), "SCRAMBLE"))
        return ScrambleCommand(args[2].c_str(), args[3].c_str());
    if (args.size() == 3 && SameWord(action.c_str(), "SHOW")) return ShowCommand(args[2].c_str());
    return UsageError("usage: ZIVIDIV PROFILE SCRAMBLE plain-file rcf-file | "
                      "ZIVIDIV PROFILE SHOW rcf-file");
}

int LaunchCommand(int, const std::vector<std::string> &args) {
    // The shell took the quotes off; an argument with blanks gets them back.
    std::string arguments;
    for (size_t i = 1; i < args.size(); ++i) {
        const char *quote = args[i].find_first_of(" \t") != std::string::npos ? "\"" : "";
        arguments += (i > 1 ? " " : "") + (quote + args[i]) + quote;
    }
    if (!LoadLibraryExports()) return kFailed;
    // KorCommand cuts its command line, the quoted program path, a blank and the arguments, to
    // 259 characters; a cut line would run some other command.
    const char *ini = exports.GetIniFileName();
    if (ini[0] == '\0')
        return Fail("the library finds no installation folder (is it RUREVOV.DLL?)");
    std::string program = std::string(ini, std::strlen(ini) - std::strlen(KOR_INI_FILE)) +
                          KOR_COMMAND_PROGRAM;
    size_t room = 259 > program.size() + 3 ? 259 - (program.size() + 3) : 0;
    if (arguments.size() > room) {
        return UsageError("the arguments hold %zu characters; the library's command line has room "
                          "for %zu",
                          arguments.size(), room);
    }
    std::string name, problem;
    Launch launch;
    if (!NewLaunchName(name, problem) || !launch.Create(name, problem))
        return Fail("cannot prepare the launch: %s", problem.c_str());
    std::vector<char> text(arguments.begin(), arguments.end());
    text.push_back('\0');
    ClaimInterrupts();
    SetEnvironmentVariableA(ZIVIDIV_LAUNCH_VARIABLE, name.c_str());
    int started = exports.Command(text.data());
    SetEnvironmentVariableA(ZIVIDIV_LAUNCH_VARIABLE, nullptr);
    if (started == 0)
        return Fail("the library did not start its command program (RIX\\ZIVIDIV.EXE beside it)");
    std::printf("KorCommand started the command program with \"%s\"\n", text.data());
    std::fflush(stdout);
    // A report that fails the checks may come from any program of the session: it is refused,
    // and the wait for the command program's own goes on to the end of the minute.
    const DWORD kReportTime = 60000;
    DWORD began = GetTickCount();
    HANDLE launched = nullptr;
    std::string refused;
    while (launched == nullptr) {
        DWORD spent = GetTickCount() - began;
        DWORD waited = spent < kReportTime ? WaitOrInterrupt(launch.Ready(), kReportTime - spent)
                                           : WAIT_TIMEOUT;
        if (waited == kInterruptedWait) return kInterrupted;
        if (waited != WAIT_OBJECT_0) {
            return Fail("the command program did not report to this one within a minute%s",
                        refused.empty() ? "" : (" (refused: " + refused + ")").c_str());
        }
        launched = launch.Launched(program, problem);
        // Each reason once, however often a meddler repeats itself.
        if (launched == nullptr && problem != refused) {
            Warn("refused a report: %s; waiting for the command program's own", problem.c_str());
            refused = problem;
        }
    }
    DWORD waited = WaitOrInterrupt(launched, INFINITE);
    if (waited == kInterruptedWait) return kInterrupted;
    if (waited != WAIT_OBJECT_0)
        return Fail("cannot wait for the command program: %s", LastReason().c_str());
    DWORD code = kFailed;
    if (!GetExitCodeProcess(launched, &code))
        return Fail("cannot read the command program's exit code: %s", LastReason().c_str());
    return static_cast<int>(code);
}

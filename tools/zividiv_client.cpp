// ZIVIDIV commands of client configuration: FENCE explains the library's fence decision,
// PROFILE makes and shows scrambled profile files, COMMAND goes through KorCommand.
#include <windows.h>

#include <cstdio>
#include <cstring>

#include "client_folders.h"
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

// COMMAND's launcher and the program that the library starts for it meet in a small shared
// block, named in the environment that the program inherits: there the launched program puts a
// handle to itself, valid in the launcher's process, and then sets the block's event. The
// launcher can thus wait for it and take its exit code, which KorCommand does not collect.
const char kLaunchVariable[] = "ZIVIDIV_LAUNCHER";

struct LaunchBlock {
    DWORD launcher;   // the launcher's process id
    HANDLE launched;  // the launched program, in the launcher's process
};

std::string ReadyEventName(const char *block) { return std::string(block) + "-ready"; }

LaunchBlock *MapBlock(HANDLE mapping) {
    return static_cast<LaunchBlock *>(
        MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LaunchBlock)));
}

const DWORD kInterruptedWait = WAIT_OBJECT_0 + 1;

// Waits for `object` or an interruption: WAIT_OBJECT_0, kInterruptedWait, WAIT_TIMEOUT or
// WAIT_FAILED.
DWORD WaitOrInterrupt(HANDLE object, DWORD ms) {
    HANDLE objects[2] = {object, InterruptEvent()};
    return WaitForMultipleObjects(2, objects, FALSE, ms);
}

// The launcher's side: the block and its event, and once handed over the launched program.
class Launch {
public:
    explicit Launch(const char *name)
        : mapping_(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                      sizeof(LaunchBlock), name)),
          block_(mapping_ != nullptr ? MapBlock(mapping_) : nullptr),
          ready_(CreateEventA(nullptr, TRUE, FALSE, ReadyEventName(name).c_str())) {
        if (block_ != nullptr) *block_ = LaunchBlock{GetCurrentProcessId(), nullptr};
    }
    ~Launch() {
        if (block_ != nullptr && block_->launched != nullptr) CloseHandle(block_->launched);
        if (block_ != nullptr) UnmapViewOfFile(block_);
        if (mapping_ != nullptr) CloseHandle(mapping_);
        if (ready_ != nullptr) CloseHandle(ready_);
    }
    Launch(const Launch &) = delete;
    Launch &operator=(const Launch &) = delete;

    bool Prepared() const { return block_ != nullptr && ready_ != nullptr; }
    HANDLE Ready() const { return ready_; }
    HANDLE Launched() const { return block_->launched; }

private:
    HANDLE mapping_;
    LaunchBlock *block_;
    HANDLE ready_;
};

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
    const char *ini = dll.GetIniFileName();
    if (ini[0] == '\0')
        return Fail("the library finds no installation folder (is it RUREVOV.DLL?)");
    size_t program = std::strlen(ini) - std::strlen("RIX.INI") + std::strlen("ZIVIDIV.EXE");
    size_t room = 259 > program + 3 ? 259 - (program + 3) : 0;
    if (arguments.size() > room) {
        return UsageError("the arguments hold %zu characters; the library's command line has room "
                          "for %zu",
                          arguments.size(), room);
    }
    char name[64];
    std::snprintf(name, sizeof name, "zividiv-launch-%lu-%lu", GetCurrentProcessId(),
                  GetTickCount());
    Launch launch(name);
    if (!launch.Prepared()) return Fail("cannot prepare the launch: %s", LastReason().c_str());
    std::vector<char> text(arguments.begin(), arguments.end());
    text.push_back('\0');
    ClaimInterrupts();
    SetEnvironmentVariableA(kLaunchVariable, name);
    int started = dll.Command(text.data());
    SetEnvironmentVariableA(kLaunchVariable, nullptr);
    if (started == 0)
        return Fail("the library did not start its command program (RIX\\ZIVIDIV.EXE beside it)");
    std::printf("KorCommand started the command program with \"%s\"\n", text.data());
    std::fflush(stdout);
    DWORD waited = WaitOrInterrupt(launch.Ready(), 60000);
    if (waited == kInterruptedWait) return kInterrupted;
    if (waited != WAIT_OBJECT_0)
        return Fail("the command program did not report to this one within a minute");
    waited = WaitOrInterrupt(launch.Launched(), INFINITE);
    if (waited == kInterruptedWait) return kInterrupted;
    if (waited != WAIT_OBJECT_0)
        return Fail("cannot wait for the command program: %s", LastReason().c_str());
    DWORD code = kFailed;
    if (!GetExitCodeProcess(launch.Launched(), &code))
        return Fail("cannot read the command program's exit code: %s", LastReason().c_str());
    return static_cast<int>(code);
}

void ReportToLauncher() {
    char name[64];
    DWORD length = GetEnvironmentVariableA(kLaunchVariable, name, sizeof name);
    if (length == 0 || length >= sizeof name) return;
    // Programs that this one starts are not the launcher's.
    SetEnvironmentVariableA(kLaunchVariable, nullptr);
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name);
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, ReadyEventName(name).c_str());
    LaunchBlock *block = mapping != nullptr ? MapBlock(mapping) : nullptr;
    HANDLE launcher = block != nullptr ? OpenProcess(PROCESS_DUP_HANDLE, FALSE, block->launcher)
                                       : nullptr;
    if (launcher != nullptr && ready != nullptr &&
        DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), launcher, &block->launched,
                        SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, 0)) {
        SetEvent(ready);
    }
    if (launcher != nullptr) CloseHandle(launcher);
    if (block != nullptr) UnmapViewOfFile(block);
    if (mapping != nullptr) CloseHandle(mapping);
    if (ready != nullptr) CloseHandle(ready);
}

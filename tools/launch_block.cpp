#include "launch_block.h"

#include <bcrypt.h>
#include <winternl.h>

#include <cstdio>

#include "console.h"
#include "system_reason.h"
#include "user_only.h"

namespace {

// Null when the mapping fails. The caller owns the view and must unmap it apart from closing the
// mapping's handle.
LaunchBlock *MapBlock(HANDLE mapping) {
    return static_cast<LaunchBlock *>(
        MapViewOfFile(mapping, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(LaunchBlock)));
}

// Whether `made` is a new object; otherwise the reason, and `made` is closed.
bool MadeNew(HANDLE &made, const char *what, const std::string &name, std::string &problem) {
    if (made == nullptr) {
        problem = std::string("cannot make the launch ") + what + ": " + LastReason();
        return false;
    }
    // Creating under a name in use still succeeds and returns a handle to the existing object, so
    // only the last error tells the two apart. It must still be the one that the creation left.
    if (GetLastError() != ERROR_ALREADY_EXISTS) return true;
    CloseHandle(made);
    // Cleared so that the destructor does not close the handle again.
    made = nullptr;
    problem = std::string("another program holds the name of the launch ") + what + ", " + name;
    return false;
}

// The process that started `process`, by the system's record, which outlives the process.
DWORD ParentOf(HANDLE process) {
    PROCESS_BASIC_INFORMATION basic;
    ULONG size = 0;
    // 0 never equals the id of a running program, so a failed query makes StartedHere refuse the
    // process.
    if (!NT_SUCCESS(NtQueryInformationProcess(process, ProcessBasicInformation, &basic,
                                              sizeof basic, &size)))
        return 0;
    return static_cast<DWORD>(basic.InheritedFromUniqueProcessId);
}

// Whether this process started `process`: it names this one as its parent and began after it
// (a parent's id may have been another process's before).
bool StartedHere(HANDLE process) {
    FILETIME began, ownBegan, unused[3];
    // If this process has id 4120 and began at 10:05, a process begun at 10:00 by an earlier 4120
    // compares as -1 and is refused. Equal times pass. A failed query also counts as not started
    // here.
    return ParentOf(process) == GetCurrentProcessId() &&
           GetProcessTimes(process, &began, &unused[0], &unused[1], &unused[2]) &&
           GetProcessTimes(GetCurrentProcess(), &ownBegan, &unused[0], &unused[1], &unused[2]) &&
           CompareFileTime(&began, &ownBegan) >= 0;
}

// Whether two names are the same file, however each is spelled.
bool SameFile(const char *a, const char *b) {
    BY_HANDLE_FILE_INFORMATION info[2];
    const char *names[2] = {a, b};
    for (int i = 0; i < 2; ++i) {
        // Access 0 is enough to read the file's identity, and sharing everything lets the open
        // succeed while the program is running.
        HANDLE file =
            CreateFileA(names[i], 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        bool got = GetFileInformationByHandle(file, &info[i]) != 0;
        CloseHandle(file);
        if (!got) return false;
    }
    // Volume and file index together identify a file, so a short name, another case or a hard link
    // still matches.
    return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
           info[0].nFileIndexHigh == info[1].nFileIndexHigh &&
           info[0].nFileIndexLow == info[1].nFileIndexLow;
}

}  // namespace

bool NewLaunchName(std::string &name, std::string &problem) {
    unsigned char bytes[16];
    BCRYPT_ALG_HANDLE random;
    NTSTATUS status = BCryptOpenAlgorithmProvider(&random, BCRYPT_RNG_ALGORITHM, nullptr, 0);
    if (BCRYPT_SUCCESS(status)) {
        status = BCryptGenRandom(random, bytes, sizeof bytes, 0);
        BCryptCloseAlgorithmProvider(random, 0);
    }
    // Covers both a provider that did not open and a failed draw. The NTSTATUS is converted
    // because SystemReason looks up Win32 codes.
    if (!BCRYPT_SUCCESS(status)) {
        problem = "cannot draw a name for the launch block: " +
                  SystemReason(RtlNtStatusToDosError(status));
        return false;
    }
    // The prefix has 21 characters and 16 bytes give 32 hex digits, so the name has 53 and fits
    // the 128-byte buffer in ReportToLauncher.
    name = "Local\\zividiv-launch-";
    for (unsigned char byte : bytes) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", byte);
        name += hex;
    }
    return true;
}

// Releases whatever exists, so Create may stop halfway. A handed-over handle is closed only if
// Launched accepted it.
Launch::~Launch() {
    if (launched_ != nullptr) CloseHandle(launched_);
    if (block_ != nullptr) UnmapViewOfFile(block_);
    if (mapping_ != nullptr) CloseHandle(mapping_);
    if (ready_ != nullptr) CloseHandle(ready_);
}

bool Launch::Create(const std::string &name, std::string &problem) {
    UserOnly user;
    if (user.Attributes() == nullptr) {
        problem = "cannot restrict the launch block to this user: " + LastReason();
        return false;
    }
    mapping_ = CreateFileMappingA(INVALID_HANDLE_VALUE, user.Attributes(), PAGE_READWRITE, 0,
                                  sizeof(LaunchBlock), name.c_str());
    if (!MadeNew(mapping_, "block", name, problem)) return false;
    ready_ = CreateEventA(user.Attributes(), TRUE, FALSE, ReadyEventName(name).c_str());
    if (!MadeNew(ready_, "event", ReadyEventName(name), problem)) return false;
    block_ = MapBlock(mapping_);
    if (block_ == nullptr) {
        problem = "cannot map the launch block: " + LastReason();
        return false;
    }
    *block_ = LaunchBlock{GetCurrentProcessId(), nullptr, 0};
    return true;
}

HANDLE Launch::Launched(const std::string &program, std::string &problem) {
    ResetEvent(ready_);
    // Read once: any program of the session may write the block again.
    HANDLE handed = block_->launched;
    InterlockedIncrement(&block_->reads);
    DWORD id = GetProcessId(handed);
    if (id == 0) {
        problem = "the report holds no process handle";
        return nullptr;
    }
    if (!StartedHere(handed)) {
        problem = "the report hands over a process that this one did not start (" +
                  std::to_string(id) + ")";
        return nullptr;
    }
    char image[MAX_PATH];
    DWORD size = sizeof image;
    if (!QueryFullProcessImageNameA(handed, 0, image, &size)) {
        problem = "cannot tell what the handed-over process runs: " + LastReason();
        return nullptr;
    }
    if (!SameFile(image, program.c_str())) {
        problem = "the report hands over a process that runs " + std::string(image) +
                  ", not " + program;
        return nullptr;
    }
    launched_ = handed;
    return launched_;
}

void ReportToLauncher() {
    char name[128];
    DWORD length = GetEnvironmentVariableA(ZIVIDIV_LAUNCH_VARIABLE, name, sizeof name);
    if (length == 0 || length >= sizeof name) return;
    SetEnvironmentVariableA(ZIVIDIV_LAUNCH_VARIABLE, nullptr);
    HANDLE mapping = OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name);
    HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, ReadyEventName(name).c_str());
    LaunchBlock *block = mapping != nullptr ? MapBlock(mapping) : nullptr;
    // The launcher by the system's record, which no other program can write; the block's own
    // word for it must agree.
    DWORD parent = ParentOf(GetCurrentProcess());
    HANDLE launcher = block != nullptr && parent != 0 && block->launcher == parent
                          ? OpenProcess(PROCESS_DUP_HANDLE, FALSE, parent)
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

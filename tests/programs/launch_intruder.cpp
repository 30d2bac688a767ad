// A stand-in for the command program that first meddles with ZIVIDIV COMMAND's launch block as
// another program of the session could, then, once the launcher has taken that in, reports to
// it as the command program does and ends with code 42. Its first argument says how it meddles:
//   EARLY    sets the block's event with no handle in the block
//   FOREIGN  hands the launcher a process that the launcher did not start, one that ends with
//            code 41
//   VALUE    puts a handle value into the block that the launcher never received
//   ACCESS   writes to "access.txt" beside itself who may open the block and its event
//   EXIT     ends with code 41 at once
#include <windows.h>
#include <aclapi.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "launch_block.h"

namespace {

std::string OwnFolder() {
    char self[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, self, sizeof self);
    if (length == 0 || length >= sizeof self) return "";
    std::strrchr(self, '\\')[1] = '\0';
    return self;
}

// "user only" when the object's list of access holds one entry, which allows this program's
// user; otherwise what it holds.
std::string Admitted(HANDLE object) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PACL dacl = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return "no security information";
    std::string what;
    HANDLE token;
    char user[256];
    DWORD size = 0;
    ACCESS_ALLOWED_ACE *ace = nullptr;
    if (dacl == nullptr) {
        what = "no access list: everyone";
    } else if (dacl->AceCount != 1 || !GetAce(dacl, 0, reinterpret_cast<void **>(&ace)) ||
               ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) {
        what = std::to_string(dacl->AceCount) + " entries";
    } else if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
        what = "no token";
    } else {
        bool got = GetTokenInformation(token, TokenUser, user, sizeof user, &size) != 0;
        CloseHandle(token);
        what = got && EqualSid(&ace->SidStart, reinterpret_cast<TOKEN_USER *>(user)->User.Sid)
                   ? "user only"
                   : "one entry, for another";
    }
    LocalFree(descriptor);
    return what;
}

}  // namespace

int main(int argc, char **argv) {
    std::string how = argc > 1 ? argv[1] : "";
    if (how == "EXIT") return 41;
    char name[128];
    DWORD length = GetEnvironmentVariableA(ZIVIDIV_LAUNCH_VARIABLE, name, sizeof name);
    if (length == 0 || length >= sizeof name) return 1;
    HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS | READ_CONTROL, FALSE, name);
    HANDLE ready = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE | READ_CONTROL, FALSE,
                              ReadyEventName(name).c_str());
    if (mapping == nullptr || ready == nullptr) return 1;
    auto *block = static_cast<LaunchBlock *>(
        MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, sizeof(LaunchBlock)));
    HANDLE launcher = block != nullptr ? OpenProcess(PROCESS_DUP_HANDLE, FALSE, block->launcher)
                                       : nullptr;
    if (launcher == nullptr) return 1;
    PROCESS_INFORMATION child = {};
    if (how == "FOREIGN") {
        std::string line = "\"" + OwnFolder() + "ZIVIDIV.EXE\" EXIT";
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &child) ||
            !DuplicateHandle(GetCurrentProcess(), child.hProcess, launcher, &block->launched,
                             SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, 0))
            return 1;
    } else if (how == "VALUE") {
        block->launched = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x1234));
    } else if (how == "ACCESS") {
        std::string text = "block: " + Admitted(mapping) + "\nevent: " + Admitted(ready) + "\n";
        HANDLE file = CreateFileA((OwnFolder() + "access.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD written = 0;
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        CloseHandle(file);
    }
    if (how != "ACCESS") {
        // Until the launcher has read the block, which it counts, the meddling stays there.
        LONG reads = block->reads;
        SetEvent(ready);
        for (int i = 0; i < 1000 && block->reads == reads; ++i) Sleep(10);
    }
    ReportToLauncher();
    if (child.hProcess != nullptr) {
        // The foreign process ends at once; one that does not is not waited for long.
        bool ended = WaitForSingleObject(child.hProcess, 30000) == WAIT_OBJECT_0;
        CloseHandle(child.hProcess);
        CloseHandle(child.hThread);
        if (!ended) return 1;
    }
    return 42;
}

// Security attributes that admit the user who runs this program and nobody else: a protected
// DACL (nothing inherited) with all rights for the process's user. The programs' objects that
// other processes must not reach are made with it: korsim's control pipe and events, and ZIVIDIV
// COMMAND's launch block.
#ifndef KOR_COMMON_USER_ONLY_H
#define KOR_COMMON_USER_ONLY_H

#include <windows.h>

#include <sddl.h>

#include <string>

class UserOnly {
public:
    UserOnly() {
        HANDLE token;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        union {
            TOKEN_USER user;
            char bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
        } user;
        DWORD size = 0;
        char *sid = nullptr;
        if (GetTokenInformation(token, TokenUser, &user, sizeof user, &size) &&
            ConvertSidToStringSidA(user.user.User.Sid, &sid)) {
            std::string sddl = std::string("D:P(A;;GA;;;") + sid + ")";
            ConvertStringSecurityDescriptorToSecurityDescriptorA(
                sddl.c_str(), SDDL_REVISION_1, &attributes_.lpSecurityDescriptor, nullptr);
            LocalFree(sid);
        }
        CloseHandle(token);
    }
    ~UserOnly() { LocalFree(attributes_.lpSecurityDescriptor); }
    UserOnly(const UserOnly &) = delete;
    UserOnly &operator=(const UserOnly &) = delete;

    // Null when the process's user could not be read.
    SECURITY_ATTRIBUTES *Attributes() {
        return attributes_.lpSecurityDescriptor != nullptr ? &attributes_ : nullptr;
    }

private:
    SECURITY_ATTRIBUTES attributes_ = {sizeof attributes_, nullptr, FALSE};
};

#endif

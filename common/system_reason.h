// The system's text for an error code, as the programs' messages quote it: without its line
// end, or "error N" where the system has none.
#ifndef KOR_COMMON_SYSTEM_REASON_H
#define KOR_COMMON_SYSTEM_REASON_H

#include <windows.h>

#include <string>

inline std::string SystemReason(unsigned long error) {
    char text[512];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                          text[length - 1] == ' '))
        --length;
    if (length == 0) return "error " + std::to_string(error);
    return std::string(text, length);
}

#endif

// Device fence: whether a client's profile fences a drive, by the drive's name.
#include "match.h"
#include "profile.h"
#include "rurevov.h"

namespace {

// The prefix and the number in decimal without leading zeros.
void FenceKey(int number, char (&key)[16]) {
    static const char kPrefix[] = KOR_FENCE_KEY_PREFIX;
    char *out = key;
    for (const char *c = kPrefix; *c != '\0'; ++c) *out++ = *c;
    if (number >= 10) *out++ = static_cast<char>('0' + number / 10);
    *out++ = static_cast<char>('0' + number % 10);
    *out = '\0';
}

}  // namespace

extern "C" int KOR_CALL KorCheckDriveDeviceFence(int drive, const char *profilePath) {
    if (profilePath == nullptr) return 0;
    char name[KOR_DRIVE_NAME_SIZE];
    if (KorGetDriveName(drive, name, sizeof name) == 0) return 0;
    // A star in a drive's name stands for one character of a pattern, never for a run.
    for (char *c = name; *c != '\0'; ++c) {
        if (*c == '*') *c = '?';
    }
    for (int number = 1; number <= KOR_FENCE_KEY_LAST; ++number) {
        char key[16];
        FenceKey(number, key);
        char list[300];
        if (!ProfileGetString(profilePath, KOR_FENCE_SECTION, key, list, sizeof list)) return 0;
        if (kor::MatchPatternList(name, list)) return 1;
    }
    return 0;
}

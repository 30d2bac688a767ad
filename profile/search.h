// The one-pass search of a profile image for a section and a key line, and what a call does
// once the search is over.
#ifndef KOR_PROFILE_SEARCH_H
#define KOR_PROFILE_SEARCH_H

#include <cstddef>
#include <cstdint>

// A profile file of this size or more is not loaded.
constexpr size_t kProfileSizeLimit = 60000;

struct ProfileScan {
    bool inSection;  // the first header naming the section was seen
    bool found;      // a key line matched
    size_t regionStart;   // just after the last non-empty line above the key line
    size_t afterKeyLine;  // just after the key line's LF (or the end of the image)
    size_t insertPos;     // just after the section's last line that is not a comment
    size_t valueStart;
    size_t valueEnd;
};

// Finds the first key line of the first header naming `section` that matches `key` (any key
// line when null) and passes `filter`. Stops at the first match.
ProfileScan ScanProfile(const uint8_t *image, size_t size, const char *section, const char *key,
                        const char *filter);

enum class ProfileStep { Fail, Succeed, Rewrite };

// The mode of ProfileAccess applied to a finished search. A lookup (length >= 1) copies the value
// into `value` here; a set (length 0, value given) that finds an equal value, or a remove (length
// 0, null value) that finds nothing, succeeds without a rewrite.
ProfileStep FinishProfileScan(const uint8_t *image, const ProfileScan &scan, char *value,
                              int length);

#endif

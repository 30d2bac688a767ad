// The profile engine's entry and the operations built on it.
#include "profile.h"

#include "profile_file.h"
#include "rewrite.h"
#include "search.h"

bool ProfileAccess(const char *fileName, const char *section, const char *key, const char *filter,
                   char *value, int length) {
    // A lookup needs its buffer, and a set writes the key as passed, so it needs one.
    if (fileName == nullptr || section == nullptr || length < 0 ||
        (length > 0 && value == nullptr) || (length == 0 && value != nullptr && key == nullptr))
        return false;
    size_t size;
    uint8_t *image = LoadProfileFile(fileName, &size);
    if (image == nullptr) return false;
    ProfileScan scan = ScanProfile(image, size, section, key, filter);
    bool result = false;
    switch (FinishProfileScan(image, scan, value, length)) {
    case ProfileStep::Fail:
        break;
    case ProfileStep::Succeed:
        result = true;
        break;
    case ProfileStep::Rewrite:
        // A file of such a name is stored scrambled: a descrambled image is never written back,
        // and plain text written in place of a missing one would be descrambled by every load.
        if (!IsScrambledName(fileName)) {
            ProfileRewrite rewrite;
            ComposeRewrite(image, size, scan, section, key, value, rewrite);
            // A file grown to the size limit would never load again, and every value in it
            // would be lost to lookups.
            result = rewrite.size < kProfileSizeLimit && ReplaceProfileFile(fileName, rewrite);
        }
        break;
    }
    ReleaseProfileImage(image);
    return result;
}

bool ProfileGetString(const char *fileName, const char *section, const char *key, char *buffer,
                      int length) {
    return ProfileGetFilteredString(fileName, section, key, nullptr, buffer, length);
}

bool ProfileGetFilteredString(const char *fileName, const char *section, const char *key,
                              const char *filter, char *buffer, int length) {
    char scratch[10];
    if (buffer == nullptr || length == 0) {
        buffer = scratch;
        length = sizeof scratch;
    }
    return ProfileAccess(fileName, section, key, filter, buffer, length);
}

bool ProfileSetString(const char *fileName, const char *section, const char *key,
                      const char *value) {
    return ProfileSetFilteredString(fileName, section, key, nullptr, value);
}

bool ProfileSetFilteredString(const char *fileName, const char *section, const char *key,
                              const char *filter, const char *value) {
    // A set only reads its value.
    char empty[] = "";
    char *text = value != nullptr ? const_cast<char *>(value) : empty;
    return ProfileAccess(fileName, section, key, filter, text, 0);
}

bool ProfileDeleteKey(const char *fileName, const char *section, const char *key) {
    return ProfileAccess(fileName, section, key, nullptr, nullptr, 0);
}

bool ProfileSectionIsEmpty(const char *fileName, const char *section) {
    char scratch[4];
    return !ProfileAccess(fileName, section, nullptr, nullptr, scratch, sizeof scratch);
}

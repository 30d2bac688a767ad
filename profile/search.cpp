#include "search.h"

#include <cstring>

#include "scan.h"

namespace {

bool NameMatches(const uint8_t *image, size_t start, size_t end, const char *name,
                 size_t nameLength) {
    return end - start == nameLength &&
           EqualNoCase(image + start, reinterpret_cast<const uint8_t *>(name), nameLength);
}

}  // namespace

ProfileScan ScanProfile(const uint8_t *image, size_t size, const char *section, const char *key,
                        const char *filter) {
    ProfileScan scan = {};
    size_t sectionLength = std::strlen(section);
    size_t keyLength = key != nullptr ? std::strlen(key) : 0;
    size_t pos = 0, start, end;
    for (scan.regionStart = pos; NextLine(image, size, pos, start, end); scan.regionStart = pos) {
        uint8_t first = image[start];
        if (first == ';') continue;
        if (first == '[') {
            // Any line that begins with "[" ends the wanted section, header or not.
            if (scan.inSection) break;
            size_t close = start + 1;
            if (!FindChar(image, end, close, ']')) continue;
            if (NameMatches(image, start + 1, close, section, sectionLength)) {
                scan.inSection = true;
                scan.insertPos = pos;
            }
            continue;
        }
        if (!scan.inSection) continue;
        scan.insertPos = pos;
        size_t equals = start;
        if (!FindChar(image, end, equals, '=')) continue;
        size_t keyEnd = equals;
        TrimBlanksBack(image, start, keyEnd);
        if (key != nullptr && !NameMatches(image, start, keyEnd, key, keyLength)) continue;
        if (!ContainsNoCase(image + keyEnd, end - keyEnd, filter)) continue;
        scan.found = true;
        scan.afterKeyLine = pos;
        scan.valueStart = equals + 1;
        SkipBlanks(image, end, scan.valueStart);
        scan.valueEnd = end;
        break;
    }
    return scan;
}

ProfileStep FinishProfileScan(const uint8_t *image, const ProfileScan &scan, char *value,
                              int length) {
    size_t valueLength = scan.valueEnd - scan.valueStart;
    if (length >= 1) {
        if (!scan.found) return ProfileStep::Fail;
        size_t copied = valueLength < static_cast<size_t>(length - 1) ? valueLength
                                                                       : static_cast<size_t>(length - 1);
        std::memcpy(value, image + scan.valueStart, copied);
        value[copied] = '\0';
        return ProfileStep::Succeed;
    }
    if (value == nullptr) return scan.found ? ProfileStep::Rewrite : ProfileStep::Succeed;
    if (scan.found && std::strlen(value) == valueLength &&
        EqualNoCase(image + scan.valueStart, reinterpret_cast<const uint8_t *>(value), valueLength))
        return ProfileStep::Succeed;
    return ProfileStep::Rewrite;
}

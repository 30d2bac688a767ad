#include "scan.h"

#include <cstring>

#include "letters.h"

bool EqualNoCase(const uint8_t *a, const uint8_t *b, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (kor::UpperLetter(a[i]) != kor::UpperLetter(b[i])) return false;
    return true;
}

bool FindChar(const uint8_t *image, size_t limit, size_t &index, uint8_t byte) {
    if (index >= limit) return false;
    const void *hit = std::memchr(image + index, byte, limit - index);
    if (hit == nullptr) {
        index = limit;
        return false;
    }
    index = static_cast<size_t>(static_cast<const uint8_t *>(hit) - image);
    return true;
}

void SkipBlanks(const uint8_t *image, size_t limit, size_t &index) {
    while (index < limit && IsBlank(image[index])) ++index;
}

void TrimBlanksBack(const uint8_t *image, size_t floor, size_t &end) {
    while (end > floor && IsBlank(image[end - 1])) --end;
}

bool NextLine(const uint8_t *image, size_t size, size_t &pos, size_t &start, size_t &end) {
    do {
        start = pos;
        FindChar(image, size, pos, '\n');
        end = pos;
        if (pos < size) ++pos;
        SkipBlanks(image, end, start);
        TrimBlanksBack(image, start, end);
    } while (start == end && pos != size);
    return start != end;
}

bool ContainsNoCase(const uint8_t *text, size_t length, const char *pattern) {
    if (pattern == nullptr || pattern[0] == '\0') return true;
    const auto *wanted = reinterpret_cast<const uint8_t *>(pattern);
    size_t patternLength = std::strlen(pattern);
    for (size_t offset = 0; offset + patternLength <= length; ++offset)
        if (EqualNoCase(text + offset, wanted, patternLength)) return true;
    return false;
}

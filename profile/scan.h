// Scanning primitives over a profile image held in memory. The image is not NUL-terminated:
// every routine works by index up to an exclusive limit.
#ifndef KOR_PROFILE_SCAN_H
#define KOR_PROFILE_SCAN_H

#include <cstddef>
#include <cstdint>

// Space, TAB and CR; LF ends a line and is never a blank.
inline bool IsBlank(uint8_t byte) { return byte == ' ' || byte == '\t' || byte == '\r'; }

bool EqualNoCase(const uint8_t *a, const uint8_t *b, size_t length);

// Moves index to the first `byte` before limit, or to limit; true when found.
bool FindChar(const uint8_t *image, size_t limit, size_t &index, uint8_t byte);

void SkipBlanks(const uint8_t *image, size_t limit, size_t &index);
void TrimBlanksBack(const uint8_t *image, size_t floor, size_t &end);

// The filter test: a null or empty pattern passes; otherwise the pattern must occur in the
// counted text without regard to ASCII letter case.
bool ContainsNoCase(const uint8_t *text, size_t length, const char *pattern);

#endif

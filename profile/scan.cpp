/*
 * Compares, searches and trims bytes in a counted buffer, holding positions as indexes. FindChar
 * and SkipBlanks move the caller's index up towards an exclusive limit, while TrimBlanksBack
 * lowers an end, so a caller can chain them on the same positions. Both forward scans load 16
 * bytes only while that many remain and finish byte by byte, so they never read past the limit.
 */
#include "scan.h"

#include <emmintrin.h>

#include <cstring>

#include "letters.h"

// Both buffers must hold length bytes; a length of 0 compares equal.
bool EqualNoCase(const uint8_t *a, const uint8_t *b, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (kor::UpperLetter(a[i]) != kor::UpperLetter(b[i])) return false;
    return true;
}

// 16 bytes at a time: the C runtime's memchr is about eight times slower under Wine.
bool FindChar(const uint8_t *image, size_t limit, size_t &index, uint8_t byte) {
    // Also keeps the unsigned limit - at below from wrapping.
    if (index >= limit) return false;
    const __m128i wanted = _mm_set1_epi8(static_cast<char>(byte));
    size_t at = index;
    for (; limit - at >= 16; at += 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(image + at));
        unsigned hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, wanted)));
        if (hits != 0) {
            // Bit i stands for the byte at at + i, so the lowest set bit is the first match: hits
            // 0x28 at 32 gives 35.
            index = at + static_cast<size_t>(__builtin_ctz(hits));
            return true;
        }
    }
    for (; at < limit; ++at) {
        if (image[at] == byte) {
            index = at;
            return true;
        }
    }
    index = limit;
    return false;
}

// Most runs of blanks are one blank long or none; longer ones go 16 bytes at a time.
void SkipBlanks(const uint8_t *image, size_t limit, size_t &index) {
    for (int quick = 0; quick < 2; ++quick) {
        if (index >= limit || !IsBlank(image[index])) return;
        ++index;
    }
    const __m128i space = _mm_set1_epi8(' '), tab = _mm_set1_epi8('\t'), cr = _mm_set1_epi8('\r');
    for (; index < limit && limit - index >= 16; index += 16) {
        __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(image + index));
        __m128i blanks = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(bytes, space),
                                                   _mm_cmpeq_epi8(bytes, tab)),
                                      _mm_cmpeq_epi8(bytes, cr));
        // Inverting also sets the upper 16 bits; unmasked, they would end the scan after an
        // all-blank block.
        unsigned others = ~static_cast<unsigned>(_mm_movemask_epi8(blanks)) & 0xFFFF;
        if (others != 0) {
            index += static_cast<size_t>(__builtin_ctz(others));
            return;
        }
    }
    while (index < limit && IsBlank(image[index])) ++index;
}

// A range of blanks alone ends up empty, with end equal to floor.
void TrimBlanksBack(const uint8_t *image, size_t floor, size_t &end) {
    while (end > floor && IsBlank(image[end - 1])) --end;
}

bool ContainsNoCase(const uint8_t *text, size_t length, const char *pattern) {
    if (pattern == nullptr || pattern[0] == '\0') return true;
    const auto *wanted = reinterpret_cast<const uint8_t *>(pattern);
    size_t patternLength = std::strlen(pattern);
    // Adding, not subtracting, keeps a pattern longer than the text from wrapping; length 5 and
    // pattern 3 try offsets 0 to 2.
    for (size_t offset = 0; offset + patternLength <= length; ++offset)
        if (EqualNoCase(text + offset, wanted, patternLength)) return true;
    return false;
}

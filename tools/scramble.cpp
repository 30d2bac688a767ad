/*
 * Adds to each byte in place, modulo 256, the first eight key bytes, each times a factor from its
 * position, which repeats every 256 bytes.
 */
#include "scramble.h"

#include "descramble.h"

uint8_t ScrambleByte(uint8_t plain, uint8_t permuted, const uint8_t *key) {
    uint8_t factor = static_cast<uint8_t>(permuted + 1);
    for (int k = 0; k < 8; ++k) plain = static_cast<uint8_t>(plain + factor * key[k]);
    return plain;
}

void ScrambleBuffer(uint8_t *image, size_t length) {
    uint8_t key[kScrambleKeySize];
    DeriveScrambleKey(key, sizeof key);
    for (size_t p = 0; p < length; ++p) image[p] = ScrambleByte(image[p], PermuteIndexBits(p % 256), key);
}

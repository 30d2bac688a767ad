// Descrambling of stored ".rcf" profile images. Each byte was raised by a multiple of the sum of
// a key derived from the build's seed; the multiple depends on the byte's position modulo 256
// through a fixed permutation of its bits. All byte arithmetic is modulo 256.
#ifndef KOR_PROFILE_DESCRAMBLE_H
#define KOR_PROFILE_DESCRAMBLE_H

#include <cstddef>
#include <cstdint>

// Eight derived bytes and a ninth that stays 0.
constexpr size_t kScrambleKeySize = 9;

// The byte shifted right and left by the same count (low three bits only), ORed and cut to 8
// bits. Not a rotation: bits shifted out are lost.
constexpr uint8_t ShiftPair(uint8_t byte, unsigned count) {
    count &= 7;
    return static_cast<uint8_t>((byte >> count) | (byte << count));
}

// Output bit i is input bit kIndexBitMap[i] of the low byte of the position.
constexpr uint8_t kIndexBitMap[8] = {3, 6, 0, 5, 1, 7, 4, 2};

constexpr uint8_t PermuteIndexBits(unsigned position) {
    unsigned permuted = 0;
    for (unsigned bit = 0; bit < 8; ++bit) permuted |= ((position >> kIndexBitMap[bit]) & 1u) << bit;
    return static_cast<uint8_t>(permuted);
}

// Zeroes the block; with room for kScrambleKeySize bytes fills bytes 0 to 7 with the key.
void DeriveScrambleKey(uint8_t *key, size_t size);

// The plain byte of a stored byte at a position whose permuted value is `permuted`.
uint8_t DescrambleByte(uint8_t stored, uint8_t permuted, const uint8_t *key);

// Descrambles the image in place. False, with the image untouched, only when the key's first
// byte is 0; true otherwise, also for a length of 0 or less.
bool DescrambleBuffer(uint8_t *image, int length);

#endif

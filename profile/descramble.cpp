#include "descramble.h"

#include <cstring>

namespace {

// The seed is a setting of the build (RUREVOV_SCRAMBLE_SEED).
constexpr char kSeed[] = RUREVOV_SCRAMBLE_SEED;

constexpr uint8_t KeyByte(unsigned i) {
    unsigned sum = 0;
    for (unsigned j = 0; j < 8; ++j) sum += ShiftPair(static_cast<uint8_t>(kSeed[j]), (i + j) % 8);
    return static_cast<uint8_t>(sum);
}

struct PermutedPositions {
    uint8_t value[256];
};

constexpr PermutedPositions PermuteAllPositions() {
    PermutedPositions permuted = {};
    for (unsigned p = 0; p < 256; ++p) permuted.value[p] = PermuteIndexBits(p);
    return permuted;
}

constexpr PermutedPositions kPermuted = PermuteAllPositions();

static_assert(sizeof kSeed == 9, "the scramble seed has 8 characters");
static_assert(KeyByte(0) != 0, "the scramble seed derives a key whose first byte is 0");

}  // namespace

void DeriveScrambleKey(uint8_t *key, size_t size) {
    std::memset(key, 0, size);
    if (size < kScrambleKeySize) return;
    for (unsigned i = 0; i < 8; ++i) key[i] = KeyByte(i);
}

uint8_t DescrambleByte(uint8_t stored, uint8_t permuted, const uint8_t *key) {
    uint8_t factor = static_cast<uint8_t>(permuted + 1);
    for (int k = 7; k >= 0; --k) stored = static_cast<uint8_t>(stored - factor * key[k]);
    return stored;
}

bool DescrambleBuffer(uint8_t *image, int length) {
    uint8_t key[kScrambleKeySize];
    DeriveScrambleKey(key, sizeof key);
    if (key[0] == 0) return false;
    // The change to a byte is its position's factor times the change at factor 1, and the factor
    // depends on the position modulo 256 alone: the changes of one 256-byte block are taken once
    // and then added block by block.
    uint8_t unit = DescrambleByte(0, 0, key);
    uint8_t change[256];
    for (unsigned p = 0; p < 256; ++p)
        change[p] = static_cast<uint8_t>((kPermuted.value[p] + 1) * unit);
    for (int base = 0; base < length; base += 256) {
        int count = length - base < 256 ? length - base : 256;
        uint8_t *block = image + base;
        for (int i = 0; i < count; ++i) block[i] = static_cast<uint8_t>(block[i] + change[i]);
    }
    return true;
}

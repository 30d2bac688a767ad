// Arbitrary images through descrambling: it undoes the administrators' scrambling and is undone
// by it, agrees with the per-byte rule, and a prefix descrambles to the prefix of the whole.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "descramble.h"
#include "scramble.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

std::vector<uint8_t> Descrambled(std::vector<uint8_t> image) {
    Check(DescrambleBuffer(image.data(), static_cast<int>(image.size())));
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size) {
    if (size >= 1 << 20) return 0;
    const std::vector<uint8_t> original(input, input + size);

    std::vector<uint8_t> plain = Descrambled(original);
    std::vector<uint8_t> stored = plain;
    ScrambleBuffer(stored.data(), stored.size());
    Check(stored == original);
    ScrambleBuffer(stored.data(), stored.size());
    Check(Descrambled(stored) == original);

    uint8_t key[kScrambleKeySize];
    DeriveScrambleKey(key, sizeof key);
    for (size_t p = 0; p < size; ++p)
        Check(plain[p] == DescrambleByte(original[p], PermuteIndexBits(p % 256), key));

    size_t cut = size != 0 ? original[0] * size / 256 : 0;
    std::vector<uint8_t> prefix = Descrambled({original.begin(), original.begin() + cut});
    Check(std::equal(prefix.begin(), prefix.end(), plain.begin()));
    return 0;
}

// The scrambling direction of ".rcf" profile files, for administrators' tools and tests only:
// each byte is raised by what the library's descrambling takes away, with the same seed and
// bit map. The library itself holds only the descrambling.
#ifndef KOR_TOOLS_SCRAMBLE_H
#define KOR_TOOLS_SCRAMBLE_H

#include <cstddef>
#include <cstdint>

uint8_t ScrambleByte(uint8_t plain, uint8_t permuted, const uint8_t *key);
void ScrambleBuffer(uint8_t *image, size_t length);

#endif

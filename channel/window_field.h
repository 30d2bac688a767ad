// A window handle in a 32-bit field of the driver's records. Window handles have 32 significant
// bits on every Windows, so a 64-bit process keeps the low 32 bits on the way out and widens
// them back by sign extension, as HandleToLong and LongToHandle do; zero extension would give
// another handle for every value at or above 0x80000000. In a 32-bit process both are no-ops.
#ifndef KOR_WINDOW_FIELD_H
#define KOR_WINDOW_FIELD_H

#include <cstdint>

namespace kor {

inline uint32_t WindowField(const void *window) {
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(window));
}

inline void *WindowOfField(uint32_t field) {
    return reinterpret_cast<void *>(static_cast<intptr_t>(static_cast<int32_t>(field)));
}

}  // namespace kor

#endif

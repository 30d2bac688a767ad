/*
 * Turns a callback function into the 32-bit value that a record carries, and back. Where addresses
 * fit they pass through unchanged; otherwise both directions share one static table, which
 * SeedCallbackIds has to reset before the first registration. An id holds the tag in its upper 22
 * bits and the slot's index in the lower 10. Between resets slots are filled but not freed, so
 * lookups take no lock.
 */
#include "callback_ids.h"

#include <windows.h>

void CallbackTable::Reset(uint32_t tag) {
    for (std::atomic<KorCallbackProc> &slot : slots_) slot.store(nullptr, std::memory_order_relaxed);
    used_.store(0, std::memory_order_relaxed);
    tag_ = tag << kIndexBits;
    // Id 0 stands for no function or a full table, so the tag must not be zero, or slot 0 would
    // get that id. A tag of 0x400000, for example, shifts out to 0 and becomes 0x400.
    if (tag_ == 0) tag_ = 1u << kIndexBits;
}

uint32_t CallbackTable::IdOf(KorCallbackProc callback) {
    uint32_t used = used_.load(std::memory_order_acquire);
    for (uint32_t index = 0; index < used && index < kCapacity; ++index) {
        if (slots_[index].load(std::memory_order_acquire) == callback) return tag_ | index;
    }
    // Two threads that add the same new function at once may give it two ids; both stay valid.
    uint32_t index = used_.fetch_add(1, std::memory_order_acq_rel);
    if (index >= kCapacity) {
        // Sets the count back to 1024 after a failed add, so that repeated failures cannot wrap it
        // to 0 and hand out slots in use.
        used_.store(kCapacity, std::memory_order_release);
        return 0;
    }
    slots_[index].store(callback, std::memory_order_release);
    return tag_ | index;
}

KorCallbackProc CallbackTable::Find(uint32_t id) const {
    if ((id & ~(kCapacity - 1)) != tag_) return nullptr;
    return slots_[id & (kCapacity - 1)].load(std::memory_order_acquire);
}

// Addresses fit the field where pointers are 32 bits wide; only wider ones need the table.
static const bool kAddressFits = sizeof(KorCallbackProc) <= sizeof(uint32_t);
static CallbackTable table;

void SeedCallbackIds() {
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    uint64_t mixed = static_cast<uint64_t>(counter.QuadPart) * 0x9E3779B97F4A7C15ull ^
                     GetCurrentProcessId() ^ (static_cast<uint64_t>(GetTickCount()) << 32);
    table.Reset(static_cast<uint32_t>(mixed >> 32));
}

bool CallbackField(KorCallbackProc callback, uint32_t &field) {
    if (kAddressFits || callback == nullptr) {
        field = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(callback));
        return true;
    }
    field = table.IdOf(callback);
    return field != 0;
}

KorCallbackProc CallbackOfField(uint32_t field) {
    if (kAddressFits) return reinterpret_cast<KorCallbackProc>(static_cast<uintptr_t>(field));
    return field != 0 ? table.Find(field) : nullptr;
}

// How a callback function travels in the record's 32-bit callback field. A 32-bit process
// stores the function's address there. A 64-bit process, whose code lies above 4 GB, stores an
// id from a table of this load instead: one id per distinct function, handed out once and
// never given to another function while the library stays loaded, and marked with a tag that
// each load draws afresh, so that a record from an earlier load, or a value the driver made up,
// calls nothing. No Windows calls, so that the table is tested in every build.
#ifndef KOR_NOTIFY_CALLBACK_IDS_H
#define KOR_NOTIFY_CALLBACK_IDS_H

#include <atomic>
#include <cstdint>

#include "rurevov.h"

class CallbackTable {
public:
    static const uint32_t kIndexBits = 10;
    static const uint32_t kCapacity = 1u << kIndexBits;

    // Starts an empty table whose ids carry the given tag's low bits (never all zero).
    void Reset(uint32_t tag);
    // The function's id, the same for every registration of it; 0 when the table is full.
    uint32_t IdOf(KorCallbackProc callback);
    // The function of an id of this table; null for any other value.
    KorCallbackProc Find(uint32_t id) const;

private:
    std::atomic<KorCallbackProc> slots_[kCapacity];
    std::atomic<uint32_t> used_;
    uint32_t tag_;
};

// Draws this load's tag for the ids; called once as the library is loaded.
void SeedCallbackIds();
// The record's callback field for a function: 0 for none. False when the function cannot be
// carried (the table is full), and the registration must then not be sent.
bool CallbackField(KorCallbackProc callback, uint32_t &field);
// The function of a record's callback field; null when it names none of this load.
KorCallbackProc CallbackOfField(uint32_t field);

#endif

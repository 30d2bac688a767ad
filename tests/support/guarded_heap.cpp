/*
 * Block records, counters, stale-byte state and note sit in one static record behind a mutex,
 * shared by every GuardedHeap of the process. The replaced allocation adds a block to it, the
 * replaced free takes it out, and a vectored handler searches it for a faulting address.
 * GuardedBytes uses the same page layout but is not recorded, so a fault past such a buffer is
 * passed on unnamed.
 */
#include "guarded_heap.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace {

const size_t kPage = 4096;

// Pages holding `size` bytes and a no-access page after them; the first byte's address.
uint8_t *GuardedPages(size_t size, uint8_t *&base) {
    size_t pages = (size + kPage - 1) / kPage;
    if (pages == 0) pages = 1;
    base = static_cast<uint8_t *>(
        VirtualAlloc(nullptr, (pages + 1) * kPage, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (base == nullptr) return nullptr;
    DWORD old;
    VirtualProtect(base + pages * kPage, kPage, PAGE_NOACCESS, &old);
    // For 5000 bytes pages is 2 and the block starts at base + 3192, so byte 5000 is the first of
    // the guard page. The address therefore has no particular alignment. A size of 0 yields the
    // guard page's own address, where any access faults.
    return base + pages * kPage - size;
}

struct Block {
    uint8_t *base;  // of the reservation: the block's pages, then the guard page
    size_t size;
};

struct {
    std::mutex lock;
    std::map<uint8_t *, Block> live;  // by the address handed out
    size_t allocations = 0;
    uint32_t stale = 1;
    std::string note;
} heap;

// The caller holds heap.lock. The remainder is 0 to 254, so adding 1 keeps zero out. From seed 0
// the state becomes 12345, whose upper half is 0, and the byte is 1.
uint8_t StaleByte() {
    heap.stale = heap.stale * 1103515245u + 12345u;
    return static_cast<uint8_t>(1 + (heap.stale >> 16) % 255);
}

LPVOID WINAPI GuardedAlloc(HANDLE, DWORD flags, SIZE_T size) {
    uint8_t *base;
    uint8_t *block = GuardedPages(size, base);
    if (block == nullptr) return nullptr;
    std::lock_guard<std::mutex> guard(heap.lock);
    for (size_t i = 0; i < size; ++i) block[i] = (flags & HEAP_ZERO_MEMORY) ? 0 : StaleByte();
    heap.live[block] = {base, size};
    ++heap.allocations;
    return block;
}

BOOL WINAPI GuardedFree(HANDLE realHeap, DWORD flags, LPVOID memory) {
    {
        std::lock_guard<std::mutex> guard(heap.lock);
        auto found = heap.live.find(static_cast<uint8_t *>(memory));
        if (found != heap.live.end()) {
            // Copied before the erase, which destroys the entry; MEM_RELEASE needs the
            // reservation's base and a size of 0.
            uint8_t *base = found->second.base;
            heap.live.erase(found);
            return VirtualFree(base, 0, MEM_RELEASE);
        }
    }
    // Reached for blocks not in the record, after the scope above has let go of the lock.
    return HeapFree(realHeap, flags, memory);
}

// Names a fault on a guard page before the process ends with it.
LONG CALLBACK GuardFault(EXCEPTION_POINTERS *exception) {
    const EXCEPTION_RECORD &record = *exception->ExceptionRecord;
    if (record.ExceptionCode != EXCEPTION_ACCESS_VIOLATION || record.NumberParameters < 2)
        return EXCEPTION_CONTINUE_SEARCH;
    auto *address = reinterpret_cast<uint8_t *>(record.ExceptionInformation[1]);
    // When another thread holds the lock, the fault passes on unnamed instead of waiting.
    if (!heap.lock.try_lock()) return EXCEPTION_CONTINUE_SEARCH;
    std::lock_guard<std::mutex> guard(heap.lock, std::adopt_lock);
    for (const auto &entry : heap.live) {
        uint8_t *end = entry.first + entry.second.size;
        // The first byte past a block is reported as 0 bytes past the end; index 12 of a 10-byte
        // block as 2.
        if (address >= end && address < end + kPage) {
            std::fprintf(stderr,
                         "guarded heap: %s %zu bytes past the end of a block of %zu bytes %s\n",
                         record.ExceptionInformation[0] != 0 ? "write" : "read",
                         static_cast<size_t>(address - end), entry.second.size, heap.note.c_str());
            std::fflush(stderr);
            TerminateProcess(GetCurrentProcess(), 3);
        }
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

GuardedHeap::GuardedHeap(HMODULE module)
    : alloc_(new ImportPatch(module, "KERNEL32.dll", "HeapAlloc",
                             reinterpret_cast<void *>(&GuardedAlloc))),
      free_(new ImportPatch(module, "KERNEL32.dll", "HeapFree",
                            reinterpret_cast<void *>(&GuardedFree))) {
    // Registered once per process, ahead of other handlers, and it stays after the heap object is
    // gone.
    static PVOID handler = AddVectoredExceptionHandler(1, GuardFault);
    (void)handler;
}

// The module must have freed its guarded blocks by now: with the import restored, its HeapFree
// reaches the real heap, which never handed them out.
GuardedHeap::~GuardedHeap() = default;

void GuardedHeap::Seed(uint32_t seed) {
    std::lock_guard<std::mutex> guard(heap.lock);
    heap.stale = seed;
}

// Counts for the whole process and is not reset by a new GuardedHeap, so compare values taken
// before and after.
size_t GuardedHeap::Allocations() const {
    std::lock_guard<std::mutex> guard(heap.lock);
    return heap.allocations;
}

size_t GuardedHeap::LiveBlocks() const {
    std::lock_guard<std::mutex> guard(heap.lock);
    return heap.live.size();
}

void NoteForGuardFaults(const std::string &note) {
    std::lock_guard<std::mutex> guard(heap.lock);
    heap.note = note;
}

// GuardedPages sets base_ through its reference parameter while bytes_ is being initialized.
GuardedBytes::GuardedBytes(size_t size) : bytes_(GuardedPages(size, base_)) {}

GuardedBytes::~GuardedBytes() { VirtualFree(base_, 0, MEM_RELEASE); }

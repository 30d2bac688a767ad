/*
 * Finds the pointer through which a loaded module calls a named import, by walking its PE headers
 * in memory, and swaps it. Other modules, and addresses got from GetProcAddress, are unaffected.
 */
#include "import_patch.h"

#include <cstdint>
#include <cstring>

void **ImportSlot(HMODULE module, const char *dll, const char *function) {
    auto base = reinterpret_cast<uint8_t *>(module);
    auto nt = reinterpret_cast<IMAGE_NT_HEADERS *>(
        base + reinterpret_cast<IMAGE_DOS_HEADER *>(base)->e_lfanew);
    const IMAGE_DATA_DIRECTORY &imports =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    for (auto entry = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR *>(base + imports.VirtualAddress);
         entry->Name != 0; ++entry) {
        if (lstrcmpiA(reinterpret_cast<char *>(base + entry->Name), dll) != 0) continue;
        // The two tables run in parallel: the loader overwrites the second with addresses, so
        // names can only be matched in the first.
        auto names = reinterpret_cast<IMAGE_THUNK_DATA *>(base + entry->OriginalFirstThunk);
        auto slots = reinterpret_cast<void **>(base + entry->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // Imports by ordinal carry no name to compare.
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            auto byName = reinterpret_cast<IMAGE_IMPORT_BY_NAME *>(base + names->u1.AddressOfData);
            if (std::strcmp(reinterpret_cast<char *>(byName->Name), function) == 0) return slots;
        }
    }
    return nullptr;
}

void Patch(void **slot, void *value) {
    DWORD old;
    // Import tables are often mapped read-only, and a plain write would fault.
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &old);
    *slot = value;
    VirtualProtect(slot, sizeof *slot, old, &old);
}

ImportPatch::ImportPatch(HMODULE module, const char *dll, const char *function, void *standIn)
    : slot_(ImportSlot(module, dll, function)) {
    if (slot_ == nullptr) return;
    original_ = *slot_;
    Patch(slot_, standIn);
}

// Patches overlapping on one slot must end in reverse order, since each restores what it found.
ImportPatch::~ImportPatch() {
    if (slot_ != nullptr) Patch(slot_, original_);
}

// The PDB files of the shipped modules as a Windows debugger reads them, through dbghelp: each
// module's debug directory names its PDB by its file name alone; dbghelp loads that PDB from
// beside the module, and resolves a function's address to its name and to the lines of its
// definition in its source file.
#include <windows.h>

#include <dbghelp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>

#include "temp_folder.h"

namespace {

// The file name that the CodeView record of a module's debug directory gives its PDB; empty
// when the module has none.
std::string PdbNamed(const std::string &module) {
    std::string image;
    if (!ReadBytes(module, image)) return "";
    ULONG size = 0;
    auto *entry = static_cast<const IMAGE_DEBUG_DIRECTORY *>(ImageDirectoryEntryToData(
        &image[0], FALSE, IMAGE_DIRECTORY_ENTRY_DEBUG, &size));
    // A CodeView record of the PDB 7.0 form: "RSDS", the PDB's GUID and age, then its name.
    const size_t nameAt = 4 + sizeof(GUID) + 4;
    for (; entry != nullptr && size >= sizeof *entry; ++entry, size -= sizeof *entry) {
        if (entry->Type != IMAGE_DEBUG_TYPE_CODEVIEW || entry->SizeOfData <= nameAt ||
            entry->PointerToRawData + entry->SizeOfData > image.size() ||
            image.compare(entry->PointerToRawData, 4, "RSDS") != 0)
            continue;
        std::string record = image.substr(entry->PointerToRawData, entry->SizeOfData);
        return record.substr(nameAt, record.find('\0', nameAt) - nameAt);
    }
    return "";
}

// The lines from a function's name to the opening brace of its definition in a source file of
// the tree; {0, 0} when it holds no definition of that name.
std::pair<DWORD, DWORD> DefinitionLines(const std::string &source, const std::string &function) {
    std::ifstream file(std::string(KOR_SOURCE_DIR) + "/" + source);
    std::string line;
    DWORD number = 0, first = 0;
    while (std::getline(file, line)) {
        ++number;
        bool named = line.find(" " + function + "(") != std::string::npos;
        if (first == 0 && named && line.find(';') == std::string::npos) first = number;
        if (first != 0 && line.find('{') != std::string::npos) return {first, number};
    }
    return {0, 0};
}

bool EndsWith(std::string text, const std::string &end) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// dbghelp for this process, with line numbers, for the span of a test.
class Symbols {
public:
    explicit Symbols(const std::string &path) {
        SymSetOptions(SYMOPT_LOAD_LINES | SYMOPT_FAIL_CRITICAL_ERRORS);
        ready_ = SymInitialize(GetCurrentProcess(), path.c_str(), FALSE) != 0;
    }
    ~Symbols() {
        if (ready_) SymCleanup(GetCurrentProcess());
    }
    Symbols(const Symbols &) = delete;
    Symbols &operator=(const Symbols &) = delete;
    bool Ready() const { return ready_; }

private:
    bool ready_;
};

}  // namespace

// Each shipped module of this tree, the function looked up in it, and the file that defines it.
// The library's function is an export, whose address the loader gives; the programs' is their
// main function, which dbghelp finds by its name.
TEST(PdbTest, DbghelpResolvesEachShippedModuleThroughItsPdb) {
    struct Case {
        const char *module, *pdb, *function, *source;
        bool exported;
    } cases[] = {
        {"RUREVOV.DLL", "RUREVOV.pdb", "KorGetDriveStatus2", "channel/queries.cpp", true},
        {"RIX\\ZIVIDIV.EXE", "ZIVIDIV.pdb", "main", "tools/zividiv.cpp", false},
        {"korsim.exe", "korsim.pdb", "main", "sim/simd.cpp", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.module);
        std::string module = ProgramFolder() + c.module;
        EXPECT_EQ(c.pdb, PdbNamed(module)) << "the PDB that the debug directory names";
        std::string folder = module.substr(0, module.rfind('\\'));
        Symbols symbols(folder);
        ASSERT_TRUE(symbols.Ready()) << "SymInitialize: error " << GetLastError();

        HMODULE loaded = c.exported ? LoadLibraryA(module.c_str()) : nullptr;
        ASSERT_TRUE(loaded != nullptr || !c.exported) << "LoadLibraryA: error " << GetLastError();
        DWORD64 base = SymLoadModuleEx(GetCurrentProcess(), nullptr, module.c_str(), nullptr,
                                       reinterpret_cast<uintptr_t>(loaded), 0, nullptr, 0);
        ASSERT_NE(0u, base) << "SymLoadModuleEx: error " << GetLastError();
        IMAGEHLP_MODULE64 info = {};
        info.SizeOfStruct = sizeof info;
        ASSERT_TRUE(SymGetModuleInfo64(GetCurrentProcess(), base, &info));
        EXPECT_EQ(SymPdb, info.SymType) << "dbghelp read no PDB";
        EXPECT_TRUE(EndsWith("/" + std::string(info.LoadedPdbName), std::string("/") + c.pdb))
            << info.LoadedPdbName;
        EXPECT_FALSE(info.PdbUnmatched) << "the PDB does not match the module";

        alignas(SYMBOL_INFO) char space[sizeof(SYMBOL_INFO) + MAX_SYM_NAME];
        auto *symbol = reinterpret_cast<SYMBOL_INFO *>(space);
        symbol->SizeOfStruct = sizeof *symbol;
        symbol->MaxNameLen = MAX_SYM_NAME;
        DWORD64 address = 0;
        if (c.exported) {
            address = reinterpret_cast<uintptr_t>(GetProcAddress(loaded, c.function));
        } else if (SymFromName(GetCurrentProcess(), c.function, symbol)) {
            address = symbol->Address;
        }
        ASSERT_NE(0u, address) << "no address for " << c.function;
        DWORD64 offset = ~0ull;
        ASSERT_TRUE(SymFromAddr(GetCurrentProcess(), address, &offset, symbol))
            << "SymFromAddr: error " << GetLastError();
        EXPECT_EQ(c.function, std::string(symbol->Name, symbol->NameLen));
        EXPECT_EQ(0u, offset);

        IMAGEHLP_LINE64 line = {};
        line.SizeOfStruct = sizeof line;
        DWORD column = 0;
        ASSERT_TRUE(SymGetLineFromAddr64(GetCurrentProcess(), address, &column, &line))
            << "SymGetLineFromAddr64: error " << GetLastError();
        EXPECT_TRUE(EndsWith(line.FileName, std::string("/") + c.source)) << line.FileName;
        std::pair<DWORD, DWORD> lines = DefinitionLines(c.source, c.function);
        ASSERT_NE(0u, lines.first) << c.source << " defines no " << c.function;
        EXPECT_LE(lines.first, line.LineNumber) << line.FileName;
        EXPECT_GE(lines.second, line.LineNumber) << line.FileName;
        std::printf("%s: %s at 0x%llx is %s, %s line %lu (PDB %s)\n", c.module, c.function,
                    static_cast<unsigned long long>(address), symbol->Name, line.FileName,
                    line.LineNumber, info.LoadedPdbName);
        if (loaded != nullptr) FreeLibrary(loaded);
    }
}

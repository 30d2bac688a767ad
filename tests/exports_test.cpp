// The binary contract of RUREVOV.DLL as a loader sees it: a PE32 i386 image exporting every
// name of the export list, aliases at their twins' addresses, and importing only system DLLs.
#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "harness.h"

namespace {

struct ExportList {
    std::set<std::string> names;
    std::map<std::string, std::string> aliases;  // alias -> twin
};

ExportList ReadDefFile(const char *path) {
    ExportList list;
    std::ifstream def(path);
    std::string line;
    bool exports = false;
    while (std::getline(def, line)) {
        line = line.substr(0, line.find(';'));
        std::istringstream words(line);
        std::string name, equals, twin;
        if (!(words >> name)) continue;
        if (name == "EXPORTS") {
            exports = true;
            continue;
        }
        if (!exports) continue;
        list.names.insert(name);
        if (words >> equals >> twin && equals == "=") list.aliases[name] = twin;
    }
    return list;
}

template <typename T> const T *At(HMODULE module, DWORD rva) {
    return reinterpret_cast<const T *>(reinterpret_cast<const BYTE *>(module) + rva);
}

const IMAGE_NT_HEADERS32 *Headers(HMODULE module) {
    return At<IMAGE_NT_HEADERS32>(module, At<IMAGE_DOS_HEADER>(module, 0)->e_lfanew);
}

std::set<std::string> ExportedNames(HMODULE module) {
    const IMAGE_DATA_DIRECTORY &dir = Headers(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    const auto *exports = At<IMAGE_EXPORT_DIRECTORY>(module, dir.VirtualAddress);
    const DWORD *names = At<DWORD>(module, exports->AddressOfNames);
    std::set<std::string> result;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) result.insert(At<char>(module, names[i]));
    return result;
}

std::set<std::string> ImportedDlls(HMODULE module) {
    const IMAGE_DATA_DIRECTORY &dir = Headers(module)->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    std::set<std::string> result;
    for (const auto *entry = At<IMAGE_IMPORT_DESCRIPTOR>(module, dir.VirtualAddress); entry->Name != 0; ++entry) {
        std::string name = At<char>(module, entry->Name);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        result.insert(name);
    }
    return result;
}

}  // namespace

TEST(Exports, TheDllIsAPe32I386Image) {
    Library library;
    ASSERT_TRUE(library.Loaded());
    EXPECT_EQ(IMAGE_FILE_MACHINE_I386, Headers(library.Module())->FileHeader.Machine);
    EXPECT_EQ(IMAGE_NT_OPTIONAL_HDR32_MAGIC, Headers(library.Module())->OptionalHeader.Magic);
    EXPECT_TRUE(Headers(library.Module())->FileHeader.Characteristics & IMAGE_FILE_DLL);
}

TEST(Exports, EveryNameOfTheExportListIsExportedAndNothingElse) {
    ExportList list = ReadDefFile(KOR_DEF_FILE);
    ASSERT_FALSE(list.names.empty());
    Library library;
    ASSERT_TRUE(library.Loaded());
    EXPECT_EQ(list.names, ExportedNames(library.Module()));
    for (const auto &alias : list.aliases) {
        SCOPED_TRACE(alias.first);
        EXPECT_NE(nullptr, library.Address(alias.first.c_str()));
        EXPECT_EQ(library.Address(alias.second.c_str()), library.Address(alias.first.c_str()));
    }
}

TEST(Exports, OnlySystemDllsAreImported) {
    const std::set<std::string> system = {"kernel32.dll", "user32.dll", "advapi32.dll", "msvcrt.dll", "ntdll.dll"};
    Library library;
    ASSERT_TRUE(library.Loaded());
    for (const std::string &dll : ImportedDlls(library.Module())) {
        EXPECT_TRUE(system.count(dll) != 0 || dll.rfind("api-ms-win-", 0) == 0) << dll << " is not a system DLL";
    }
}

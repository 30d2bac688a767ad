// The binary contract of RUREVOV.DLL as a loader sees it: an image of the test's own
// architecture (PE32 for i386, PE32+ for x86-64) exporting every name of the export list, aliases
// at their twins' addresses, and importing only system DLLs; with the programs, the system
// version their headers state and their resources.
#include <algorithm>
#include <cctype>
#include <cstddef>
#include <fstream>
#include <iterator>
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

// The headers of a PE32 or a PE32+ image, which share the file header and the optional header's
// fields up to the subsystem; the data directories follow at an offset of each format's own.
struct PeHeaders {
    const IMAGE_FILE_HEADER *file;
    WORD magic;
    const IMAGE_OPTIONAL_HEADER32 *optional32;  // the fields of both formats up to the subsystem
    const IMAGE_DATA_DIRECTORY *directories;
};

static_assert(offsetof(IMAGE_OPTIONAL_HEADER32, MinorSubsystemVersion) ==
                  offsetof(IMAGE_OPTIONAL_HEADER64, MinorSubsystemVersion),
              "both formats place the system versions alike");

PeHeaders HeadersAt(const BYTE *image) {
    const auto *nt = reinterpret_cast<const IMAGE_NT_HEADERS32 *>(
        image + reinterpret_cast<const IMAGE_DOS_HEADER *>(image)->e_lfanew);
    PeHeaders headers = {&nt->FileHeader, nt->OptionalHeader.Magic, &nt->OptionalHeader, nullptr};
    headers.directories = headers.magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC
                              ? reinterpret_cast<const IMAGE_NT_HEADERS64 *>(nt)
                                    ->OptionalHeader.DataDirectory
                              : nt->OptionalHeader.DataDirectory;
    return headers;
}

PeHeaders Headers(HMODULE module) { return HeadersAt(reinterpret_cast<const BYTE *>(module)); }

std::set<std::string> ExportedNames(HMODULE module) {
    const IMAGE_DATA_DIRECTORY &dir = Headers(module).directories[IMAGE_DIRECTORY_ENTRY_EXPORT];
    const auto *exports = At<IMAGE_EXPORT_DIRECTORY>(module, dir.VirtualAddress);
    const DWORD *names = At<DWORD>(module, exports->AddressOfNames);
    std::set<std::string> result;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) result.insert(At<char>(module, names[i]));
    return result;
}

std::set<std::string> ImportedDlls(HMODULE module) {
    const IMAGE_DATA_DIRECTORY &dir = Headers(module).directories[IMAGE_DIRECTORY_ENTRY_IMPORT];
    std::set<std::string> result;
    for (const auto *entry = At<IMAGE_IMPORT_DESCRIPTOR>(module, dir.VirtualAddress); entry->Name != 0; ++entry) {
        std::string name = At<char>(module, entry->Name);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        result.insert(name);
    }
    return result;
}

// A file beside this test program, which the build puts with the library and the programs.
std::string BesideTest(const char *file) {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder(path, length);
    return folder.substr(0, folder.rfind('\\') + 1) + file;
}

std::string ReadFileBytes(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// The text of a module's application manifest; empty when it has none.
std::string Manifest(const std::string &path) {
    HMODULE image = LoadLibraryExA(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (image == nullptr) return "";
    HRSRC found = FindResourceA(image, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    HGLOBAL loaded = found != nullptr ? LoadResource(image, found) : nullptr;
    std::string text;
    if (loaded != nullptr) {
        text.assign(static_cast<const char *>(LockResource(loaded)), SizeofResource(image, found));
    }
    FreeLibrary(image);
    return text;
}

}  // namespace

TEST(Exports, TheDllIsAnImageOfTheProgramsArchitecture) {
    const bool wide = sizeof(void *) == 8;
    Library library;
    ASSERT_TRUE(library.Loaded());
    PeHeaders headers = Headers(library.Module());
    EXPECT_EQ(wide ? IMAGE_FILE_MACHINE_AMD64 : IMAGE_FILE_MACHINE_I386, headers.file->Machine);
    EXPECT_EQ(wide ? IMAGE_NT_OPTIONAL_HDR64_MAGIC : IMAGE_NT_OPTIONAL_HDR32_MAGIC, headers.magic);
    EXPECT_TRUE(headers.file->Characteristics & IMAGE_FILE_DLL);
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

// The library and every program name Windows Vista (6.0) as the oldest system, which the SRW
// lock needs, carry the header's version in their version resource, and a program runs as its
// invoker on the systems its manifest lists.
TEST(Exports, TheModulesNeedVistaCarryTheHeadersVersionAndProgramsTheirManifest) {
    const struct {
        const char *file;
        bool program;
    } modules[] = {
        {"RUREVOV.DLL", false},
        {"korrcf.exe", true},
        {"korsim.exe", true},
        {"RIX\\ZIVIDIV.EXE", true},
    };
    for (const auto &module : modules) {
        SCOPED_TRACE(module.file);
        std::string path = BesideTest(module.file);
        std::string image = ReadFileBytes(path);
        ASSERT_GT(image.size(), sizeof(IMAGE_DOS_HEADER));
        const auto *dos = reinterpret_cast<const IMAGE_DOS_HEADER *>(image.data());
        ASSERT_LT(static_cast<size_t>(dos->e_lfanew) + sizeof(IMAGE_NT_HEADERS64), image.size());
        const auto &optional =
            *HeadersAt(reinterpret_cast<const BYTE *>(image.data())).optional32;
        EXPECT_EQ(6, optional.MajorOperatingSystemVersion);
        EXPECT_EQ(0, optional.MinorOperatingSystemVersion);
        EXPECT_EQ(6, optional.MajorSubsystemVersion);
        EXPECT_EQ(0, optional.MinorSubsystemVersion);

        DWORD size = GetFileVersionInfoSizeA(path.c_str(), nullptr);
        ASSERT_NE(0u, size) << "no version resource";
        std::string info(size, '\0');
        ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, &info[0]));
        VS_FIXEDFILEINFO *fixed = nullptr;
        UINT fixedSize = 0;
        ASSERT_TRUE(VerQueryValueA(&info[0], "\\", reinterpret_cast<void **>(&fixed), &fixedSize));
        EXPECT_EQ(static_cast<DWORD>(MAKELONG(RUREVOV_VERSION_MINOR, RUREVOV_VERSION_MAJOR)),
                  fixed->dwFileVersionMS);
        EXPECT_EQ(static_cast<DWORD>(MAKELONG(0, RUREVOV_VERSION_PATCH)), fixed->dwFileVersionLS);

        std::string manifest = Manifest(path);
        if (!module.program) {
            EXPECT_EQ("", manifest);
            continue;
        }
        EXPECT_NE(std::string::npos, manifest.find("level=\"asInvoker\"")) << manifest;
        EXPECT_NE(std::string::npos, manifest.find("{e2011457-1546-43c5-a5fe-008deee3d3f0}"))
            << "Windows Vista is not among the supported systems:\n" << manifest;
    }
}

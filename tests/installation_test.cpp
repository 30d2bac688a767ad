// Paths under the installation folder: the INI file, the client folders it lists and the
// command program, with the library copied into a folder of the test's own.
#include <cstring>

#include "guarded_heap.h"
#include "harness.h"
#include "rcf.h"
#include "temp_folder.h"

namespace {

// A stand-in for the command program that records its command line (record_command.cpp).
const char kRecorder[] = "record_command.exe";

class InstallationTest : public DriverTest {
protected:
    // Copies the library into `folder` under `fileName` and loads it from there.
    void InstallAt(const std::string &folder, const char *fileName = "RUREVOV.DLL") {
        ASSERT_TRUE(CopyBytes(ProgramFolder() + "RUREVOV.DLL", folder + fileName));
        ASSERT_TRUE(MakeFolder(folder + "RIX"));
        library.reset(new Library((folder + fileName).c_str()));
        ASSERT_TRUE(library->Loaded());
    }

    void InstallCommandProgram(const std::string &folder) {
        ASSERT_TRUE(CopyBytes(ProgramFolder() + kRecorder, folder + "RIX\\ZIVIDIV.EXE"));
    }

    // The command line the stand-in recorded; waits for it, since the launch does not.
    std::string RecordedCommand(const std::string &folder) {
        std::string line;
        for (int i = 0; i < 200 && !ReadBytes(folder + "RIX\\command.txt", line); ++i) Sleep(50);
        return line;
    }

    // A client folder whose profile holds the fence keys in `profile`.
    std::string ClientFolder(const char *name, const std::string &profile) {
        std::string folder = temp.Path() + name;
        MakeFolder(folder);
        EXPECT_TRUE(
            WriteScrambledProfile((folder + "\\pconfig.rcf").c_str(), "[Rix]\r\n" + profile));
        return folder;
    }

    void WriteIni(const std::string &text) {
        ASSERT_TRUE(WriteBytes(temp.Path() + "RIX\\RIX.INI", text));
    }

    // Fence decisions made: each asks the driver for the drive's "DeviceDesc" once.
    size_t FenceDecisions() { return sim.Requests(KOR_CMD_GET_CONFIG_STRING).size(); }

    TempFolder temp{"kor-install"};
};

TEST_F(InstallationTest, IniFileAndCommandProgramLieInRixBesideTheLibrary) {
    InstallAt(temp.Path());
    const char *iniName = KOR_FN(*library, KorGetIniFileName)();
    EXPECT_EQ(temp.Path() + "RIX\\RIX.INI", iniName);
    EXPECT_EQ(iniName, KOR_FN(*library, KorGetIniFileName)());

    InstallCommandProgram(temp.Path());
    char arguments[] = "status e:";
    EXPECT_EQ(1, KOR_FN(*library, KorCommand)(arguments));
    EXPECT_STREQ("STATUS E:", arguments);
    EXPECT_EQ("\"" + temp.Path() + "RIX\\ZIVIDIV.EXE\" STATUS E:", RecordedCommand(temp.Path()));
}

TEST_F(InstallationTest, CommandLineIsCutAfter259Characters) {
    InstallAt(temp.Path());
    InstallCommandProgram(temp.Path());
    std::string arguments(300, 'x');
    EXPECT_EQ(1, KOR_FN(*library, KorCommand)(&arguments[0]));
    std::string line = "\"" + temp.Path() + "RIX\\ZIVIDIV.EXE\" " + std::string(300, 'X');
    EXPECT_EQ(line.substr(0, 259), RecordedCommand(temp.Path()));
}

TEST_F(InstallationTest, CommandRestoresTheErrorModeWhetherOrNotTheProgramStarts) {
    InstallAt(temp.Path());
    auto command = KOR_FN(*library, KorCommand);
    UINT before = SetErrorMode(SEM_FAILCRITICALERRORS);
    char arguments[] = "help";
    EXPECT_EQ(0, command(arguments));  // no command program installed
    EXPECT_EQ(UINT(SEM_FAILCRITICALERRORS), GetErrorMode());
    InstallCommandProgram(temp.Path());
    EXPECT_EQ(1, command(arguments));
    EXPECT_EQ(UINT(SEM_FAILCRITICALERRORS), GetErrorMode());
    SetErrorMode(before);
    RecordedCommand(temp.Path());
}

TEST_F(InstallationTest, LibraryUnderAnotherFileNameFindsNoInstallationFolder) {
    InstallAt(temp.Path(), "OTHER.DLL");
    InstallCommandProgram(temp.Path());
    WriteIni("[ClientFolders]\r\n" + ClientFolder("A", "DeviceFence1=*\r\n") + "=\r\n");
    sim.With([](korsim::SimWorld &world) { world['E'].configStrings["DeviceDesc"] = "Tape"; });
    EXPECT_STREQ("", KOR_FN(*library, KorGetIniFileName)());
    char arguments[] = "status e:";
    EXPECT_EQ(0, KOR_FN(*library, KorCommand)(arguments));
    EXPECT_STREQ("STATUS E:", arguments);
    EXPECT_EQ(0, KOR_FN(*library, KorGetDriveClientFolder)('E', nullptr, 0));
    EXPECT_EQ(0u, FenceDecisions());
}

// An installation folder (up to its last backslash) of 288 characters gives a 299-character
// INI name, one of 289 none. The command program's path must fit with its quotes into the
// 259-character command line, which takes a folder of at most 242 characters; the arguments
// are then cut away.
TEST_F(InstallationTest, LongInstallationFolders) {
    struct Case {
        size_t folderLength;
        bool iniName, launches;
    } cases[] = {
        {242, true, true},
        {243, true, false},
        {288, true, false},
        {289, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "folder of " << c.folderLength << " characters");
        std::string folder = temp.Path() + std::to_string(c.folderLength);
        ASSERT_TRUE(MakeFolder(folder));
        // Folders of up to 40 characters below it, the last one ending at the length asked for
        // (none of them empty).
        while (folder.size() + 1 < c.folderLength) {
            size_t room = c.folderLength - folder.size() - 2;
            folder += "\\" + std::string(room == 41 ? 39 : std::min<size_t>(40, room), 'f');
            ASSERT_TRUE(MakeFolder(folder));
        }
        folder += "\\";
        ASSERT_EQ(c.folderLength, folder.size());
        InstallAt(folder);
        InstallCommandProgram(folder);
        EXPECT_EQ(c.iniName ? folder + "RIX\\RIX.INI" : "", KOR_FN(*library, KorGetIniFileName)());
        char arguments[] = "name d:";
        EXPECT_EQ(c.launches ? 1 : 0, KOR_FN(*library, KorCommand)(arguments));
        if (c.launches) {
            std::string line = "\"" + folder + "RIX\\ZIVIDIV.EXE\" NAME D:";
            EXPECT_EQ(line.substr(0, 259), RecordedCommand(folder));
        }
        library.reset();
    }
}

class ClientFolderTest : public InstallationTest {
protected:
    void SetUp() override {
        InstallationTest::SetUp();
        sim.With(
            [](korsim::SimWorld &world) { world['E'].configStrings["DeviceDesc"] = "Tape Unit"; });
        InstallAt(temp.Path());
        sim.ClearLog();
    }

    std::string ClientFolders(const std::vector<std::string> &folders) {
        std::string text = "[ClientFolders]\r\n";
        for (const std::string &folder : folders) text += folder + "=\r\n";
        return text;
    }

    int ClientFolderOf(int drive, char *folder, uint32_t folderSize) {
        return KOR_FN(*library, KorGetDriveClientFolder)(drive, folder, folderSize);
    }
};

TEST_F(ClientFolderTest, FirstFencingFolderInTheIniFileWins) {
    struct Case {
        const char *fenceA, *fenceB;
        const char *found;  // A, B or none
        size_t decisions;
    } cases[] = {
        {"X*", "Tape*", "B", 2},
        {"Tape*", "*", "A", 1},  // the profile of B is never read
        {"X*", "-*", "", 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "A fences " << c.fenceA << ", B fences " << c.fenceB);
        std::string a = ClientFolder("A", std::string("DeviceFence1=") + c.fenceA + "\r\n");
        std::string b = ClientFolder("B", std::string("DeviceFence1=") + c.fenceB + "\r\n");
        WriteIni(ClientFolders({a, b}));
        sim.ClearLog();
        char folder[260] = "untouched";
        std::string expected = *c.found == 'A' ? a : *c.found == 'B' ? b : "untouched";
        EXPECT_EQ(*c.found != '\0' ? 1 : 0, ClientFolderOf('E', folder, sizeof folder));
        EXPECT_EQ(expected, folder);
        EXPECT_EQ(c.decisions, FenceDecisions());
    }
}

TEST_F(ClientFolderTest, FoundFolderIsCopiedAsFarAsTheBufferHolds) {
    WriteIni(ClientFolders({ClientFolder("A", "DeviceFence1=*\r\n")}));
    char folder[8];
    std::memset(folder, '#', sizeof folder);
    EXPECT_EQ(1, ClientFolderOf('E', folder, 3));
    EXPECT_EQ(temp.Path().substr(0, 2) + std::string("\0#####", 6), std::string(folder, 8));
    std::memset(folder, '#', sizeof folder);
    EXPECT_EQ(1, ClientFolderOf('E', folder, 0));
    EXPECT_EQ(1, ClientFolderOf('E', nullptr, 260));
    EXPECT_EQ(std::string(8, '#'), std::string(folder, 8));
}

// A key name whose profile path would not fit into 299 characters is passed over without a
// fence decision: from 288 characters on, "\pconfig.rcf" no longer fits whole.
TEST_F(ClientFolderTest, FoldersWhoseProfilePathDoesNotFitAreSkipped) {
    struct Case {
        size_t length;
        size_t decisions;
    } cases[] = {{287, 1}, {288, 0}, {300, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "key name of " << c.length << " characters");
        std::string name = temp.Path() + "C";
        name += std::string(c.length - name.size(), 'c');
        WriteIni(ClientFolders({name}));
        sim.ClearLog();
        EXPECT_EQ(0, ClientFolderOf('E', nullptr, 0));
        EXPECT_EQ(c.decisions, FenceDecisions());
    }
}

// Key names beyond the 4096-byte list are not considered, and neither is a name that the list
// may have cut: one that reaches its byte 4093, where the profile API ends a cut list, whole or
// not. A cut name names some other folder, here one whose profile fences the drive. The
// profile API may leave the last byte as it was, so the list's block starts out with stale
// bytes, and a read past the block faults.
TEST_F(ClientFolderTest, KeyNamesBeyondTheListAreNotConsidered) {
    // Names that take `bytes` bytes of the list with their NULs, none of them fencing.
    const std::string prefix = temp.Path() + "F";
    const size_t kShort = prefix.size() + 6, kLong = 2 * kShort + 40;
    auto filler = [&](size_t bytes, std::vector<std::string> &names) {
        while (bytes > 0) {
            size_t length = bytes - 1 <= kLong ? bytes - 1 : std::min(kLong, bytes - kShort - 2);
            std::string name = prefix + std::to_string(names.size()) + "_";
            names.push_back(name + std::string(length - name.size(), 'n'));
            bytes -= length + 1;
        }
    };
    struct Case {
        const char *what;
        size_t before;      // bytes of names in front of the last name, which fences
        size_t lastLength;  // its characters
        bool more;          // names follow it
        bool considered;
    } cases[] = {
        {"cut inside the name", 4000, 200, true, false},
        {"cut after its first character", 4093, 50, true, false},
        {"its NUL is byte 4093", 3994, 99, true, true},
        {"it ends at byte 4093, and others follow", 3994, 100, true, false},
        {"the list ends at byte 4094", 3994, 99, false, true},
        {"the list would end at byte 4095", 3995, 99, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> names;
        filler(c.before, names);
        size_t before = names.size();
        std::string last = prefix + "last_";
        last += std::string(c.lastLength - last.size(), 'l');
        const std::string fences = "DeviceFence1=*\r\n";
        names.push_back(ClientFolder(last.substr(temp.Path().size()).c_str(), fences));
        // What the list holds of it, a folder that fences too.
        std::string cut = last.substr(0, std::min(last.size(), 4094 - c.before));
        if (cut.size() > temp.Path().size())
            ClientFolder(cut.substr(temp.Path().size()).c_str(), fences);
        if (c.more) {
            for (int i = 0; i < 10; ++i) names.push_back(prefix + "beyond" + std::to_string(i));
        }
        WriteIni(ClientFolders(names));
        sim.ClearLog();
        GuardedHeap heap(library->Module());
        ASSERT_TRUE(heap.Applied());
        char folder[300] = "untouched";
        EXPECT_EQ(c.considered ? 1 : 0, ClientFolderOf('E', folder, sizeof folder));
        EXPECT_EQ(c.considered ? last : "untouched", folder);
        EXPECT_EQ(c.considered ? before + 1 : before, FenceDecisions());
        EXPECT_EQ(0u, heap.LiveBlocks());
    }
}

TEST_F(ClientFolderTest, NoListedFolderMeansNoDecision) {
    const char *inis[] = {
        nullptr,  // no INI file
        "[Other]\r\nC:\\A=\r\n",
        "[ClientFolders]\r\n",
        "[ClientFolders]\r\n; C:\\A=\r\n",
    };
    for (const char *ini : inis) {
        SCOPED_TRACE(ini != nullptr ? ini : "no INI file");
        if (ini != nullptr) WriteIni(ini);
        sim.ClearLog();
        char folder[] = "untouched";
        EXPECT_EQ(0, ClientFolderOf('E', folder, sizeof folder));
        EXPECT_STREQ("untouched", folder);
        EXPECT_EQ(0u, FenceDecisions());
    }
}

}  // namespace

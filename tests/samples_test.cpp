// The sample programs, each a process of its own served by a simulator with the sample
// drives, checked on what they print.
#include <gtest/gtest.h>

#include "served_child.h"
#include "temp_folder.h"

namespace {

ChildOutcome RunSample(const std::string &arguments,
                       std::function<void(korsim::SimWorld &)> world = SampleWorld) {
    ChildOutcome outcome = RunServed({"\"" + ProgramFolder() + arguments, world, {}, 30000});
    EXPECT_TRUE(outcome.started) << arguments;
    EXPECT_TRUE(outcome.ended) << arguments;
    return outcome;
}

std::string WithoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

TEST(DrivesSample, ListsEveryPresentDriveWithNameStatusAndMedium) {
    ChildOutcome outcome = RunSample("drives.exe\"");
    EXPECT_EQ(0u, outcome.code) << outcome.err;
    EXPECT_EQ("D:  Simulated Disk Cartridge\n"
              "    status  flags 0000000000000003  flags2 00000000  flags3 00000000  value 0\n"
              "    medium  \"BACKUP-2026-12\"  format KX-400  value 0\n"
              "E:  Simulated Tape 800\n"
              "    status  flags 0000000000000003  flags2 00000000  flags3 00000000  value 0\n"
              "    medium  \"ARCHIVE\"  format KX-800  value 0\n"
              "F:  Simulated Optical\n"
              "    status  flags 0000000000000001  flags2 00000000  flags3 00000000  value 0\n"
              "    medium  none\n",
              WithoutCarriageReturns(outcome.out));
}

TEST(DrivesSample, NoDriveIsAFailureWithAReason) {
    ChildOutcome outcome = RunSample("drives.exe\"", [](korsim::SimWorld &) {});
    EXPECT_EQ(1u, outcome.code);
    EXPECT_EQ("", outcome.out);
    EXPECT_NE(std::string::npos, outcome.err.find("no drive answers")) << outcome.err;
}

TEST(DynloadSample, LoadsTheLibraryAtRunTime) {
    ChildOutcome outcome = RunSample("dynload.exe\"");
    EXPECT_EQ(0u, outcome.code) << outcome.err;
    EXPECT_EQ("D:  Simulated Disk Cartridge BACKUP-2026-12\n"
              "E:  Simulated Tape 800       ARCHIVE\n"
              "F:  Simulated Optical        (no medium)\n",
              WithoutCarriageReturns(outcome.out));
}

TEST(DynloadSample, AMissingLibraryOrExportIsNamed) {
    struct Case {
        const char *library, *message;
    } cases[] = {
        {"no-such-library.dll", "dynload: cannot load no-such-library.dll: "},
        {"kernel32.dll", "dynload: kernel32.dll has no export KorGetDriveStatus2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.library);
        ChildOutcome outcome = RunSample(std::string("dynload.exe\" ") + c.library);
        EXPECT_EQ(1u, outcome.code);
        EXPECT_EQ("", outcome.out);
        EXPECT_EQ(0u, outcome.err.find(c.message)) << outcome.err;
        EXPECT_EQ(1, std::count(outcome.err.begin(), outcome.err.end(), '\n')) << outcome.err;
    }
}

}  // namespace

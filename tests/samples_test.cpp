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

TEST(EraseCallbackSample, LearnsOfTheEndFromTheCallbackWithoutPolling) {
    size_t statusQueries = 0, releases = 0, registrationsLeft = 0;
    ChildRun run;
    run.commandLine = "\"" + ProgramFolder() + "erase_callback.exe\" e:";
    run.world = SampleWorld;
    run.during = [&](korsim::Simulator &sim, const PROCESS_INFORMATION &process) {
        WaitForSingleObject(process.hProcess, 30000);
        statusQueries = sim.Requests(KOR_CMD_OP_STATUS).size();
        releases = sim.Requests(KOR_CMD_FREE_OP).size();
        registrationsLeft = sim.With([](korsim::SimWorld &world) {
            return world.registrations.size();
        });
    };
    ChildOutcome outcome = RunServed(run);
    EXPECT_EQ(0u, outcome.code) << outcome.err;
    EXPECT_EQ("E:  erasing\n"
              "E:  callback: the erase is in state 3 (over)\n"
              "E:  erased: now \"\", format KX-800\n",
              WithoutCarriageReturns(outcome.out));
    // One query gives the status the registration starts from, one in the callback.
    EXPECT_EQ(2u, statusQueries);
    EXPECT_EQ(1u, releases);
    EXPECT_EQ(0u, registrationsLeft);
}

TEST(EraseCallbackSample, RefusalsAndBadArgumentsAreOneLineWithTheExitCode) {
    struct Case {
        const char *arguments;
        DWORD code;
        const char *message;
    } cases[] = {
        {"f:", 1, "erase_callback: drive F: did not start the erase"},
        {"", 2, "usage: erase_callback d:"},
        {"e: f:", 2, "usage: erase_callback d:"},
        {"ee", 2, "usage: erase_callback d:"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        ChildOutcome outcome = RunSample(std::string("erase_callback.exe\" ") + c.arguments);
        EXPECT_EQ(c.code, outcome.code);
        EXPECT_EQ("", outcome.out);
        EXPECT_EQ(0u, outcome.err.find(c.message)) << outcome.err;
        EXPECT_EQ(1, std::count(outcome.err.begin(), outcome.err.end(), '\n')) << outcome.err;
    }
}

}  // namespace

// korsim as a developer runs it: the console conventions, control commands from another
// process, bad scenario files and commands refused with nothing changed, and an application
// run under a scenario with a timed medium change and a scripted fault, checked on what it
// printed and on the decoded trace. `korsim serve` serves every process of the prefix, so
// these tests run alone.
#include "child_process.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "temp_folder.h"

namespace {

// Wine starts its desktop process with the first window of a process, and the desktop keeps
// that process's standard error until every process of the desktop has ended. Started here, it
// holds this test's, not the pipe of a child (ZIVIDIV WATCH) whose output the test drains.
const HWND kDesktop = GetDesktopWindow();

const std::string kKorsim = "\"" + ProgramFolder() + "korsim.exe\"";
const std::string kZividiv = "\"" + ProgramFolder() + "RIX\\ZIVIDIV.EXE\"";

Outcome Korsim(const std::string &arguments) { return RunProgram(kKorsim + " " + arguments); }

// The lines of a text that contain `part`.
std::vector<std::string> LinesWith(const std::string &text, const std::string &part) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.find(part) != std::string::npos) lines.push_back(line);
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return lines;
}

// A korsim serve of a scenario of the test's own, ended at the end of the test.
class Served : public testing::Test {
protected:
    void Serve(const std::string &scenario, const std::string &options = "") {
        ASSERT_TRUE(WriteBytes(temp.Path() + "world.ini", scenario));
        server.reset(new Process(kKorsim + " serve --scenario \"" + temp.Path() + "world.ini\" " + options));
        ASSERT_TRUE(server->Started());
        ASSERT_EQ(0u, Korsim("ready").code);
    }
    Outcome End() {
        EXPECT_EQ(0u, Korsim("stop").code);
        return server->Wait();
    }
    void TearDown() override {
        if (server && server->Started()) End();
    }

    TempFolder temp{"kor-korsim"};
    std::unique_ptr<Process> server;
};

const char kWorld[] =
    "[Formats]\nKX-800 = 0x1\n"
    "[Drive E:]\nDeviceDesc = Tape Unit 4\nLabel = ARCHIVE\nFormat = KX-800\n"
    "[Drive F:]\nDeviceDesc = Optical Drive\n";

}  // namespace

TEST(Korsim, HelpAndUsageFollowTheConsoleConventions) {
    for (const char *help : {"/?", "-h", "--help"}) {
        Outcome outcome = Korsim(help);
        EXPECT_EQ(0u, outcome.code) << help;
        EXPECT_NE(std::string::npos, outcome.out.find("korsim serve [options]")) << help;
    }
    Outcome bare = Korsim("");
    EXPECT_EQ(2u, bare.code);
    EXPECT_NE(std::string::npos, bare.err.find("korsim serve [options]"));
}

TEST(Korsim, BadCommandsAreRefusedWithExitCodeTwoAndNoSimulatorNeeded) {
    struct Case {
        const char *arguments, *message;
    } cases[] = {
        {"explode E:", "'explode' is not a command"},
        {"eject", "usage: eject E:"},
        {"eject 5:", "'5:' is not a drive such as E:"},
        {"insert E:", "usage: insert E: LABEL [FORMAT]"},
        {"status E:", "usage: status E: [flags=N]"},
        {"status E: flags=zz", "'zz' is not a 64-bit number for flags"},
        {"status E: flags2=0x100000000", "'0x100000000' is not a 32-bit number for flags2"},
        {"status E: colour=1", "'colour=1' is not one of flags=N"},
        {"protect E: maybe", "'maybe' is not on or off"},
        {"notify 40000", "'40000' is not a notification code"},
        {"notify 1 x", "'x' is not a detail"},
        {"fault explode 13", "'explode' is not a fault"},
        {"fault status=300 13", "'300' is not a status byte"},
        {"fault short=128 13", "'128' is not an answer length from 0 to 127"},
        {"fault refuse media-nonsense", "'media-nonsense' is not a command: a number, a name"},
        {"fault refuse 13 next=0", "'0' is not a number of requests"},
        {"fault refuse 13 for=soon", "'soon' is not a time"},
        {"fault refuse 13 colour=red", "'colour=red' is not one of drive=E:, next=N, for=TIME"},
        {"serve --threads 0", "'0' is not a number of serving threads"},
        {"serve --trace --frobnicate", "'--frobnicate' is not an option of serve"},
        {"serve --log", "--log needs a value"},
        {"decode", "usage: korsim decode FILE"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        Outcome outcome = Korsim(c.arguments);
        EXPECT_EQ(2u, outcome.code);
        EXPECT_NE(std::string::npos, outcome.err.find(c.message)) << outcome.err;
    }
    Outcome none = Korsim("eject E:");
    EXPECT_EQ(1u, none.code);
    EXPECT_NE(std::string::npos, none.err.find("no simulator is serving")) << none.err;
}

TEST_F(Served, ABadScenarioFileIsNamedWithItsLineAndNothingIsServed) {
    ASSERT_TRUE(WriteBytes(temp.Path() + "bad.ini", "[Drive E:]\r\nLabel = A\r\nColour = red\r\n"));
    Outcome outcome = Korsim("serve --scenario \"" + temp.Path() + "bad.ini\"");
    EXPECT_EQ(2u, outcome.code);
    EXPECT_NE(std::string::npos, outcome.err.find("bad.ini(3): 'Colour' is not a drive key")) << outcome.err;
    EXPECT_EQ(1u, Korsim("drives").code) << "nothing serves";
    Outcome missing = Korsim("serve --scenario \"" + temp.Path() + "none.ini\"");
    EXPECT_EQ(1u, missing.code);
    EXPECT_NE(std::string::npos, missing.err.find("none.ini: cannot be read")) << missing.err;
}

TEST_F(Served, ControlCommandsChangeTheRunningWorldAndBadOnesChangeNothing) {
    Serve(kWorld);
    Outcome drives = Korsim("drives");
    EXPECT_EQ(0u, drives.code);
    ExpectInOrder(drives.out, {"E:  flags=0x3", "name=\"Tape Unit 4\"", "label=\"ARCHIVE\"", "F:  flags=0x1",
                               "no medium"});
    struct Case {
        const char *arguments;
        unsigned code;
        const char *shown;  // in the drives listing after it, or the refusal's message
    } cases[] = {
        {"eject E:", 0, "E:  flags=0x1 flags2=0x0 flags3=0x0 value=0  name=\"Tape Unit 4\"  no medium"},
        {"insert E: \"NEW TAPE\"", 0, "label=\"NEW TAPE\" format=\"KX-800\""},
        {"status e: flags2=0x20 value=7", 0, "E:  flags=0x3 flags2=0x20 flags3=0x0 value=7"},
        {"protect E: on", 0, "E:  flags=0x7"},
        {"fault refuse media-info drive=E: next=2", 0, "fault refuse on 1 command for E:, 2 more"},
        {"eject Q:", 2, "drive Q: is not present"},
        {"fault clear", 0, "F:"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        Outcome before = Korsim("drives");
        Outcome outcome = Korsim(c.arguments);
        EXPECT_EQ(c.code, outcome.code) << outcome.err;
        Outcome after = Korsim("drives");
        if (c.code == 0) {
            EXPECT_NE(std::string::npos, after.out.find(c.shown)) << after.out;
        } else {
            EXPECT_NE(std::string::npos, outcome.err.find(c.shown)) << outcome.err;
            EXPECT_EQ(before.out, after.out) << "nothing changed";
        }
    }
    EXPECT_EQ(std::string::npos, Korsim("drives").out.find("fault")) << "fault clear";
}

TEST_F(Served, AnApplicationMeetsATimedMediumChangeAndAScriptedFaultAndTheTraceShowsBoth) {
    Serve(std::string(kWorld) +
              "[Timeline]\n"
              "0 = fault refuse format-caps drive=E:\n"
              "2s = eject E:\n"
              "3s = insert E: NEW-TAPE\n",
          "--trace --log \"" + temp.Path() + "packets.log\"");
    Outcome watch = RunProgram(kZividiv + " watch e: 5");
    Outcome status = RunProgram(kZividiv + " status e:");
    Outcome served = End();

    EXPECT_EQ(0u, watch.code) << watch.err;
    ExpectInOrder(watch.out, {"E:  watching the status for 5 seconds",
                              "E:  status changed:  flags 0000000000000003 -> 0000000000000001",
                              "E:  status changed:  flags 0000000000000001 -> 0000000000000003",
                              "E:  2 changes seen"});
    EXPECT_EQ(0u, status.code) << status.err;
    ExpectInOrder(status.out, {"E:  Tape Unit 4", "medium   \"NEW-TAPE\"", "format   KX-800  (capabilities unknown)"});

    ExpectInOrder(served.out, {"korsim: serving", "(drives E: F:)", "time    pid  cmd name",
                               "   0.000  event  fault refuse format-caps drive=E:",
                               "  10 register-callback  record=drive-status",
                               "   2.000  event  eject E:", "   3.000  event  insert E: NEW-TAPE",
                               "  13 media-info         drive=E: -> status 1 value=0 label=\"NEW-TAPE\" format=\"KX-800\"",
                               "   3 format-caps        drive=E: format=\"KX-800\" -> status 0"});
    // The packet log decodes to the very lines the trace printed.
    Outcome decoded = Korsim("decode \"" + temp.Path() + "packets.log\"");
    EXPECT_EQ(0u, decoded.code) << decoded.err;
    std::vector<std::string> traced = LinesWith(served.out, " -> "), logged = LinesWith(decoded.out, " -> ");
    EXPECT_FALSE(logged.empty());
    EXPECT_EQ(traced, logged);
}

TEST(Korsim, DecodeRefusesWhatIsNotAPacketLog) {
    TempFolder temp("kor-decode");
    ASSERT_TRUE(WriteBytes(temp.Path() + "text.log", "hello"));
    Outcome outcome = Korsim("decode \"" + temp.Path() + "text.log\"");
    EXPECT_EQ(2u, outcome.code);
    EXPECT_NE(std::string::npos, outcome.err.find("text.log: not a packet log of korsim serve --log")) << outcome.err;
    ASSERT_TRUE(WriteBytes(temp.Path() + "cut.log", std::string("KORSIML1") + std::string(100, '\0')));
    outcome = Korsim("decode \"" + temp.Path() + "cut.log\"");
    EXPECT_EQ(2u, outcome.code);
    EXPECT_NE(std::string::npos, outcome.err.find("the log ends inside record 1")) << outcome.err;
}

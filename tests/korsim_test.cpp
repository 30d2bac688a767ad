// korsim as a developer runs it: the console conventions, control commands from another
// process, bad scenario files and commands refused with nothing changed, an application run
// under a scenario with a scripted fault and a medium change, checked on what it printed and
// on the decoded trace; and its control channel under clients that misbehave and programs that
// take its names first. `korsim serve` serves every process of the prefix, so these tests run
// alone.
#include "child_process.h"

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "packet_log.h"
#include "raw_exchange.h"
#include "recording.h"
#include "temp_folder.h"

namespace {

// Wine starts its desktop process with the first window of a process, and the desktop keeps
// that process's standard error until every process of the desktop has ended. Started here, it
// holds this test's, not the pipe of a child (ZIVIDIV WATCH) whose output the test drains.
const HWND kDesktop = GetDesktopWindow();

const std::string kKorsim = "\"" + ProgramFolder() + "korsim.exe\"";
const std::string kZividiv = "\"" + ProgramFolder() + "RIX\\ZIVIDIV.EXE\"";

Outcome Korsim(const std::string &arguments) { return RunProgram(kKorsim + " " + arguments); }

// The lines of a text that contain `part` (every line when it is empty).
std::vector<std::string> LinesWith(const std::string &text, const std::string &part = "") {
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

std::string Repeated(const std::string &text, int times) {
    std::string out;
    while (times-- > 0) out += text;
    return out;
}

// The user of this process, as a SID string.
std::string UserSid() {
    HANDLE token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return "";
    char buffer[256];
    DWORD size = 0;
    char *sid = nullptr;
    std::string text;
    if (GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size) &&
        ConvertSidToStringSidA(reinterpret_cast<TOKEN_USER *>(buffer)->User.Sid, &sid)) {
        text = sid;
        LocalFree(sid);
    }
    CloseHandle(token);
    return text;
}

// Who an object's DACL admits: "protected" when it inherits nothing, then "allow SID" or
// "deny SID" for each entry; "everyone" for no DACL at all.
std::string Admitted(HANDLE object) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                        &descriptor) != ERROR_SUCCESS)
        return "unreadable";
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    std::string text = dacl == nullptr ? "everyone" : control & SE_DACL_PROTECTED ? "protected" : "inherited";
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE *ace = nullptr;
        char *sid = nullptr;
        if (!GetAce(dacl, i, reinterpret_cast<void **>(&ace)) || !ConvertSidToStringSidA(&ace->SidStart, &sid))
            return text + " unreadable";
        text += std::string(ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE ? " allow " : " deny ") + sid;
        LocalFree(sid);
    }
    LocalFree(descriptor);
    return text;
}

// A client of the control pipe that the test holds open.
HANDLE OpenControl() {
    return CreateFileA("\\\\.\\pipe\\korsim-control", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                       nullptr);
}

// A korsim serve of a scenario of the test's own, or of a recording, ended at the end of the
// test.
class Served : public testing::Test {
protected:
    void Serve(const std::string &scenario, const std::string &options = "") {
        ASSERT_TRUE(WriteBytes(temp.Path() + "world.ini", scenario));
        Start("--scenario \"" + temp.Path() + "world.ini\" " + options);
    }
    void Start(const std::string &arguments) {
        server.reset(new Process(kKorsim + " serve " + arguments));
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

// The commands a fault may name come from the simulator's one table of commands; the guide
// shows the same list.
TEST(Korsim, TheHelpAndTheGuideListEveryCommandThatAFaultNames) {
    Outcome help = Korsim("/?");
    size_t from = help.out.find("COMMANDS of a fault"), to = help.out.find("Exit codes:");
    ASSERT_NE(std::string::npos, from) << help.out;
    ASSERT_NE(std::string::npos, to) << help.out;
    std::vector<std::string> listed = LinesWith(help.out.substr(from, to - from), "  ");
    ExpectInOrder(help.out.substr(from), {"queries", "1 drive-status", "13 media-info", "operations",
                                          "5 op-status", "68 start-op", "callbacks", "15 wait-callback"});
    std::ifstream file(KOR_GUIDE);
    std::stringstream guide;
    guide << file.rdbuf();
    ASSERT_TRUE(file) << KOR_GUIDE;
    for (const std::string &line : listed) EXPECT_NE(std::string::npos, guide.str().find(line)) << "not in the guide: " << line;
}

// The guide is named where it lies beside korsim.exe in the SDK's layout, or else by the SDK's
// folder that holds it.
TEST(Korsim, MessagesNameTheGuideBesideTheProgram) {
    TempFolder temp("kor-guide");
    for (const char *folder : {"bin", "bin\\x64", "share", "share\\doc", "share\\doc\\rurevov", "alone",
                               "alone\\bin", "alone\\bin\\x64"})
        ASSERT_TRUE(MakeFolder(temp.Path() + folder));
    ASSERT_TRUE(CopyBytes(ProgramFolder() + "korsim.exe", temp.Path() + "bin\\x64\\korsim.exe"));
    ASSERT_TRUE(CopyBytes(ProgramFolder() + "korsim.exe", temp.Path() + "alone\\bin\\x64\\korsim.exe"));
    ASSERT_TRUE(WriteBytes(temp.Path() + "share\\doc\\rurevov\\SIMULATOR.md", "# the guide\n"));
    ASSERT_TRUE(WriteBytes(temp.Path() + "bad.ini", "[Drive E:]\nColour = red\n"));
    struct Case {
        std::string program, guide;
    } cases[] = {
        {temp.Path() + "bin\\x64\\korsim.exe", temp.Path() + "share\\doc\\rurevov\\SIMULATOR.md"},
        {temp.Path() + "alone\\bin\\x64\\korsim.exe", "SIMULATOR.md in the SDK's share\\doc\\rurevov folder"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        Outcome help = RunProgram("\"" + c.program + "\" /?");
        EXPECT_NE(std::string::npos, help.out.find("The guide: " + c.guide)) << help.out;
        Outcome bad = RunProgram("\"" + c.program + "\" serve --scenario \"" + temp.Path() + "bad.ini\"");
        EXPECT_EQ(2u, bad.code);
        EXPECT_NE(std::string::npos, bad.err.find("'Colour' is not a drive key (the scenario format: " + c.guide + ")"))
            << bad.err;
    }
}

TEST(Korsim, BadCommandsAreRefusedWithExitCodeTwoAndNoSimulatorNeeded) {
    struct Case {
        std::string arguments;
        const char *message;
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
        {"fault refuse " + Repeated("1,", 600) + "1", "a command line holds at most 1023 characters"},
        {"await drive", "'drive' is not a callback kind"},
        {"await op-status for=0", "'0' is not a time"},
        {"await op-status E:", "only drive-status callbacks are of a drive"},
        {"serve --threads 0", "'0' is not a number of serving threads"},
        {"serve --trace --frobnicate", "'--frobnicate' is not an option of serve"},
        {"serve --log", "--log needs a value"},
        {"decode", "usage: korsim decode FILE"},
        {"serve --scenario a.ini --replay b.log", "--scenario and --replay exclude each other"},
        {"serve --replay", "--replay needs a value"},
        {"run", "usage: korsim run [options] -- PROGRAM [ARGUMENTS]"},
        {"run --trace --", "usage: korsim run [options] -- PROGRAM [ARGUMENTS]"},
        {"run --frobnicate -- cmd", "'--frobnicate' is not an option of run"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        Outcome outcome = Korsim(c.arguments);
        EXPECT_EQ(2u, outcome.code);
        EXPECT_NE(std::string::npos, outcome.err.find(c.message)) << outcome.err;
    }
    // With no serve, each says so at once.
    for (const char *alone : {"eject E:", "ready", "stop"}) {
        SCOPED_TRACE(alone);
        Outcome none = RunProgram(kKorsim + " " + alone, 15000);
        EXPECT_EQ(1u, none.code);
        EXPECT_NE(std::string::npos, none.err.find("no korsim serve runs")) << none.err;
    }
}

// A scenario or a recording is read whole before anything is served, and a bad one is named in
// one line.
TEST_F(Served, ABadScenarioOrRecordingIsNamedAndNothingIsServed) {
    ASSERT_TRUE(WriteBytes(temp.Path() + "bad.ini", "[Drive E:]\r\nLabel = A\r\nColour = red\r\n"));
    ASSERT_TRUE(WriteBytes(temp.Path() + "big.ini", "[Drive E:]\n" + std::string(1100000, ';')));
    kor::LogHeader event = {};
    event.kind = kor::kLogEvent;
    event.inputLength = 8;
    event.size = sizeof event + 8;
    std::string eventBytes = std::string(reinterpret_cast<const char *>(&event), sizeof event) + "eject E:";
    event.inputLength = kor::kLogEventTextMax + 1;
    std::string damagedBytes = std::string(reinterpret_cast<const char *>(&event), sizeof event);
    ASSERT_TRUE(WriteBytes(temp.Path() + "text.log", "hello"));
    ASSERT_TRUE(WriteBytes(temp.Path() + "cut.log", "KORSIML2" + eventBytes + eventBytes.substr(0, 40)));
    ASSERT_TRUE(WriteBytes(temp.Path() + "damaged.log", "KORSIML2" + damagedBytes));
    ASSERT_TRUE(WriteBytes(temp.Path() + "events.log", "KORSIML2" + eventBytes));
    // A request, then the library's count of the records it dropped after it.
    kor::LogRequest request = {};
    request.header.size = sizeof request;
    request.header.kind = kor::kLogRequest;
    request.header.controlCode = IOCTL_KOR_VERSION;
    request.header.inputLength = request.header.answerLength = 4;
    kor::LogDropped dropped = {};
    dropped.header.size = sizeof dropped;
    dropped.header.kind = kor::kLogDropped;
    dropped.count = 3;
    ASSERT_TRUE(WriteBytes(temp.Path() + "gaps.log",
                           "KORSIML2" + std::string(reinterpret_cast<const char *>(&request), sizeof request) +
                               std::string(reinterpret_cast<const char *>(&dropped), sizeof dropped)));
    // A recording one byte over the limit, and sparse, so that it costs no disk.
    HANDLE big = CreateFileA((temp.Path() + "big.log").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, big);
    LARGE_INTEGER end;
    end.QuadPart = korsim::kRecordingMaxBytes + 1;
    EXPECT_TRUE(SetFilePointerEx(big, end, nullptr, FILE_BEGIN) && SetEndOfFile(big));
    CloseHandle(big);
    struct Case {
        const char *option, *file;
        unsigned code;
        const char *message;
    } cases[] = {
        {"--scenario", "bad.ini", 2, "bad.ini(3): 'Colour' is not a drive key"},
        {"--scenario", "none.ini", 1, "none.ini: cannot be read"},
        {"--scenario", "big.ini", 2, "big.ini: holds more than 1048576 bytes (1 MB), the most a scenario file may hold"},
        {"--replay", "text.log", 2, "text.log: not a packet log of korsim serve --log"},
        {"--replay", "cut.log", 2, "cut.log: the log ends inside record 2"},
        {"--replay", "damaged.log", 2, "damaged.log: record 1 is damaged"},
        {"--replay", "events.log", 2, "events.log: holds no request to replay"},
        {"--replay", "gaps.log", 2, "gaps.log: record 2 says that records were dropped while it was written"},
        {"--replay", "big.log", 2, "big.log: holds more than 67108864 bytes (64 MB), the most a recording may hold"},
        {"--replay", "none.log", 1, "none.log: cannot be read"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        Outcome outcome = Korsim(std::string("serve ") + c.option + " \"" + temp.Path() + c.file + "\"");
        EXPECT_EQ(c.code, outcome.code);
        EXPECT_NE(std::string::npos, outcome.err.find(c.message)) << outcome.err;
        EXPECT_EQ(1u, LinesWith(outcome.err).size()) << outcome.err;
    }
    EXPECT_EQ(1u, Korsim("drives").code) << "nothing serves";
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
        {"fault refuse media-info drive=E: next=2", 0, "fault refuse media-info for E:, 2 more"},
        {"fault status=-3 settings", 0, "fault status=-3 settings\r"},
        {"fault short=20 1,68", 0, "fault short=20 drive-status,start-op\r"},
        {"fault fail all for=1min", 0, "fault fail all, until "},
        {"eject Q:", 2, "drive Q: is not present"},
        {"await op-status for=200ms", 1, "no op-status callback waits for its event (waited 0.2 s)"},
        {"await drive-status Q:", 2, "drive Q: is not present"},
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

// Each change waits until ZIVIDIV WATCH has registered for the next one.
TEST_F(Served, AnApplicationMeetsAMediumChangeAndAScriptedFaultAndTheTraceShowsBoth) {
    Serve(std::string(kWorld) + "[Timeline]\n0 = fault refuse format-caps drive=E:\n",
          "--trace --log \"" + temp.Path() + "packets.log\"");
    Process watch(kZividiv + " watch e: 600");
    for (const char *change : {"eject E:", "insert E: NEW-TAPE", ""}) {
        ASSERT_EQ(0u, Korsim("await drive-status E:").code);
        if (*change != '\0') {
            EXPECT_EQ(0u, Korsim(change).code) << change;
        }
    }
    TerminateProcess(watch.Handle(), 0);
    Outcome watched = watch.Wait();
    Outcome status = RunProgram(kZividiv + " status e:");
    Outcome served = End();

    ExpectInOrder(watched.out, {"E:  watching the status for 600 seconds",
                                "E:  status changed:  flags 0000000000000003 -> 0000000000000001",
                                "E:  status changed:  flags 0000000000000001 -> 0000000000000003"});
    EXPECT_EQ(0u, status.code) << status.err;
    ExpectInOrder(status.out, {"E:  Tape Unit 4", "medium   \"NEW-TAPE\"", "format   KX-800  (capabilities unknown)"});

    ExpectInOrder(served.out, {"korsim: serving", "(drives E: F:)", "time    pid arch  cmd name",
                               "   0.000  event  fault refuse format-caps drive=E:",
                               "  10 register-callback  record=drive-status", "  event  control: eject E:",
                               "  event  control: insert E: NEW-TAPE",
                               "  13 media-info         drive=E: -> status 1 value=0 label=\"NEW-TAPE\" format=\"KX-800\"",
                               "   3 format-caps        drive=E: format=\"KX-800\" -> status 0"});
    EXPECT_EQ(std::string::npos, served.out.find("event  control: await")) << "await changes nothing";
    // The packet log decodes to the very lines the trace printed, events and all.
    Outcome decoded = Korsim("decode \"" + temp.Path() + "packets.log\"");
    EXPECT_EQ(0u, decoded.code) << decoded.err;
    std::vector<std::string> traced = LinesWith(served.out);
    traced.erase(std::remove_if(traced.begin(), traced.end(),
                                [](const std::string &line) { return line.compare(0, 8, "korsim: ") == 0; }),
                 traced.end());
    EXPECT_EQ(traced, LinesWith(decoded.out));
}

// A support case's session with ZIVIDIV: the drive's status, a label, an erase with its
// progress, and a watch of the drive while its medium is taken out and put back. Recording, the
// test makes those changes once the watch waits for them; replaying, the recording brings them.
// Each program's exit code and output.
std::vector<std::string> ZividivSession(const std::string &label, bool changes) {
    std::vector<std::string> shown;
    auto show = [&](const Outcome &outcome) { shown.push_back(std::to_string(outcome.code) + " " + outcome.out); };
    for (const std::string &command : {std::string("status e:"), "label e: " + label, std::string("erase e: /y")})
        show(RunProgram(kZividiv + " " + command));
    Process watch(kZividiv + " watch e: 3");
    for (const char *change : {"eject E:", "insert E: FRESH"}) {
        if (!changes) break;
        EXPECT_EQ(0u, Korsim("await drive-status E:").code) << "before " << change;
        EXPECT_EQ(0u, Korsim(change).code) << change;
    }
    show(watch.Wait());
    return shown;
}

// The session's world; a registration in direct delivery accepted or refused (then the library
// falls back to waiter delivery). The erase ends halfway between two of ZIVIDIV's polls, 100 ms
// apart, so that its callback comes at one place in the output of every run: a replay answers
// in the recording's order, not at its times.
std::string SessionWorld(const char *directDelivery = "accept") {
    return std::string("[Simulator]\nOperationTime = 650ms\nDirectDelivery = ") + directDelivery +
           "\n[Formats]\nKX-800 = 0x7\n[Drive E:]\nDeviceDesc = Tape Unit 4\nLabel = ARCHIVE\nFormat = KX-800\n";
}

// serve's last line, "replayed R of N recorded requests; D divergences", as R, N and D.
std::vector<unsigned> ReplayCounts(const std::string &served) {
    std::vector<std::string> lines = LinesWith(served);
    unsigned replayed = 0, recorded = 0, divergences = 0;
    if (lines.empty() || std::sscanf(lines.back().c_str(), "korsim: replayed %u of %u recorded requests; %u diverg",
                                     &replayed, &recorded, &divergences) != 3)
        return {};
    return {replayed, recorded, divergences};
}

// Recorded by the library, in either delivery of callbacks (the erase's end and the watch's
// changes): direct, where korsim posts the messages itself and the log shows only the window's
// fetches, and waiter delivery, where waits are answered at the events.
TEST_F(Served, AZividivSessionRecordedByTheLibraryReplaysWithTheSameOutput) {
    for (const char *delivery : {"accept", "refuse"}) {
        SCOPED_TRACE(std::string("DirectDelivery = ") + delivery);
        std::string log = temp.Path() + "session-" + delivery + ".log";
        ASSERT_NO_FATAL_FAILURE(Serve(SessionWorld(delivery)));
        ASSERT_TRUE(SetEnvironmentVariableA("RUREVOV_LOG", log.c_str()));
        std::vector<std::string> recorded = ZividivSession("NIGHTLY", true);
        SetEnvironmentVariableA("RUREVOV_LOG", nullptr);
        EXPECT_EQ(0u, End().code);
        ExpectInOrder(recorded.back(), {"flags 0000000000000103 -> 0000000000000101",
                                        "flags 0000000000000101 -> 0000000000000103", "2 changes seen"});

        ASSERT_NO_FATAL_FAILURE(Start("--replay \"" + log + "\""));
        EXPECT_EQ(recorded, ZividivSession("NIGHTLY", false));
        Outcome served = End();
        EXPECT_EQ(0u, served.code) << served.out;
        std::vector<unsigned> counts = ReplayCounts(served.out);
        ASSERT_EQ(3u, counts.size()) << served.out;
        EXPECT_EQ(counts[1], counts[0]) << "every recorded request replayed";
        EXPECT_EQ(0u, counts[2]);

        if (std::string(delivery) != "accept") continue;
        // Another label: its one request differs from the recording's, in the label alone; the
        // rest of the session goes on as recorded.
        ASSERT_NO_FATAL_FAILURE(Start("--replay \"" + log + "\""));
        std::vector<std::string> diverged = ZividivSession("OTHER", false);
        served = End();
        EXPECT_EQ(3u, served.code) << served.out;
        std::vector<std::string> told = LinesWith(served.out, "  divergence ");
        ASSERT_EQ(1u, told.size()) << served.out;
        ExpectInOrder(told[0], {"  event  divergence 1  set-media-info: record ",
                                " is the nearest; it differs in label=\"OTHER\" (recorded \"NIGHTLY\")"});
        EXPECT_EQ(std::vector<unsigned>({counts[1] - 1, counts[1], 1}), ReplayCounts(served.out)) << served.out;
        EXPECT_EQ("1 ", diverged[1]) << "the label refused";
        diverged.erase(diverged.begin() + 1);
        recorded.erase(recorded.begin() + 1);
        EXPECT_EQ(recorded, diverged);
    }
}

// korsim run as a test runs it: the program's exit code and, on standard output, its output
// alone; serving ends with the program. A session that korsim run --log recorded replays.
TEST_F(Served, RunServesWhileItsProgramRunsAndExitsWithItsExitCode) {
    ASSERT_TRUE(WriteBytes(temp.Path() + "world.ini", SessionWorld()));
    std::string world = "--scenario \"" + temp.Path() + "world.ini\"", log = temp.Path() + "run.log";
    const char *status = "E:  Tape Unit 4\r\n    status   flags 0000000000000003";
    struct Case {
        std::string arguments;
        unsigned code;
        const char *out;  // how the program's output begins
        const char *err;  // a line of korsim's
    } cases[] = {
        {world + " --log \"" + log + "\" -- " + kZividiv + " status e:", 0, status, "ZIVIDIV.EXE exited with code 0"},
        {world + " -- " + kZividiv + " status q:", 1, "", "ZIVIDIV.EXE exited with code 1"},
        {"--replay \"" + log + "\" -- " + kZividiv + " status e:", 0, status, "replayed 7 of 7 recorded requests; 0 divergences"},
        // Every drive but E: answers as no drive, and DRIVES succeeds; the replay did not.
        {"--replay \"" + log + "\" -- " + kZividiv + " drives", 3, "E:  Tape Unit 4   ", "divergence 1  drive-status: record "},
        {"-- nothere.exe", 1, "", "korsim: nothere.exe cannot be started: "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments);
        Outcome run = Korsim("run " + c.arguments);
        EXPECT_EQ(c.code, run.code) << run.err;
        EXPECT_EQ(0u, run.out.find(c.out)) << run.out;
        EXPECT_EQ(std::string::npos, run.out.find("korsim")) << "korsim's lines go to standard error";
        ExpectInOrder(run.err, {"korsim: serving ", c.err});
        EXPECT_EQ(1u, Korsim("drives").code) << "nothing serves any more";
    }
}

// Whatever ends korsim run ends its program too, and every process that the program started:
// a test that hangs and is killed leaves nothing behind.
TEST_F(Served, RunEndsItsProgramWhenItIsStoppedOrKilled) {
    ASSERT_TRUE(WriteBytes(temp.Path() + "world.ini", SessionWorld()));
    auto watching = [] {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        PROCESSENTRY32 entry = {};
        entry.dwSize = sizeof entry;
        int count = 0;
        for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
            count += lstrcmpiA(entry.szExeFile, "ZIVIDIV.EXE") == 0 ? 1 : 0;
        CloseHandle(snapshot);
        return count;
    };
    for (bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "korsim killed" : "korsim stop");
        Process run(kKorsim + " run --scenario \"" + temp.Path() + "world.ini\" -- " + kZividiv + " watch e: 600");
        ASSERT_EQ(0u, Korsim("ready").code);
        ASSERT_EQ(0u, Korsim("await drive-status E:").code) << "the watch waits for a change";
        EXPECT_EQ(1, watching());
        if (killed) {
            TerminateProcess(run.Handle(), 9);
        } else {
            EXPECT_EQ(0u, Korsim("stop").code);
        }
        Outcome ended = run.Wait();
        if (!killed) {
            EXPECT_EQ(1u, ended.code);
            EXPECT_NE(std::string::npos, ended.err.find("korsim: korsim stop ended ZIVIDIV.EXE")) << ended.err;
        }
        for (int i = 0; i < 250 && watching() != 0; ++i) Sleep(20);
        EXPECT_EQ(0, watching()) << "the watch ended with korsim run";
    }
}

// A client that says nothing and one that sends more than a line hold one instance each, and
// only for a while; the commands of others go through, and stop ends serve at once.
TEST_F(Served, ClientsThatSayNothingOrTooMuchHoldNobodyBack) {
    Serve(kWorld);
    HANDLE silent = OpenControl(), flooding = OpenControl();
    ASSERT_NE(INVALID_HANDLE_VALUE, silent);
    ASSERT_NE(INVALID_HANDLE_VALUE, flooding);
    std::string flood(3000, 'x'), answer(64, '\0');
    DWORD count = 0;
    EXPECT_TRUE(WriteFile(flooding, flood.data(), static_cast<DWORD>(flood.size()), &count, nullptr));
    EXPECT_TRUE(ReadFile(flooding, &answer[0], static_cast<DWORD>(answer.size()), &count, nullptr));
    EXPECT_EQ("2 a command line holds at most 1023 characters", answer.substr(0, answer.find('\n')));

    Outcome eject = Korsim("eject E:");
    EXPECT_EQ(0u, eject.code) << eject.err;
    Outcome drives = Korsim("drives");
    EXPECT_EQ(0u, drives.code) << drives.err;
    EXPECT_NE(std::string::npos, drives.out.find("no medium")) << drives.out;
    Outcome stop = Korsim("stop");
    EXPECT_EQ(0u, stop.code) << stop.err;
    Outcome served = server->Wait();
    EXPECT_EQ(0u, served.code) << served.err;
    CloseHandle(silent);
    CloseHandle(flooding);
}

// serve insists on names of its own: another program that holds one first makes it refuse to
// start, with the name, and serve serves once the name is free.
TEST_F(Served, ServeRefusesToStartWhileAnotherProgramHoldsItsNames) {
    ASSERT_TRUE(WriteBytes(temp.Path() + "world.ini", kWorld));
    struct Case {
        const char *name;
        std::function<HANDLE()> take;
    } cases[] = {
        {"\\\\.\\pipe\\korsim-control",
         [] {
             return CreateNamedPipeA("\\\\.\\pipe\\korsim-control", PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE, 1, 512, 512, 0,
                                     nullptr);
         }},
        {"Local\\korsim-stop", [] { return CreateEventA(nullptr, TRUE, FALSE, "Local\\korsim-stop"); }},
        {"Local\\korsim-serving", [] { return CreateEventA(nullptr, TRUE, TRUE, "Local\\korsim-serving"); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE taken = c.take();
        ASSERT_TRUE(taken != nullptr && taken != INVALID_HANDLE_VALUE);
        Outcome refused = Korsim("serve --scenario \"" + temp.Path() + "world.ini\"");
        CloseHandle(taken);
        EXPECT_EQ(1u, refused.code);
        EXPECT_NE(std::string::npos, refused.err.find(std::string("korsim: cannot serve: ") + "the ")) << refused.err;
        EXPECT_NE(std::string::npos, refused.err.find(std::string(c.name) + " is taken")) << refused.err;
    }
    Serve(kWorld);
    EXPECT_EQ(0u, Korsim("drives").code);
}

// Wine keeps these descriptors but enforces only those of the events; Windows enforces all.
TEST_F(Served, ThePipeAndTheSignalsAdmitOnlyTheUserWhoServes) {
    Serve(kWorld);
    std::string expected = "protected allow " + UserSid();
    HANDLE pipe = OpenControl();
    ASSERT_NE(INVALID_HANDLE_VALUE, pipe);
    EXPECT_EQ(expected, Admitted(pipe));
    CloseHandle(pipe);
    for (const char *name : {"Local\\korsim-stop", "Local\\korsim-serving"}) {
        HANDLE event = OpenEventA(READ_CONTROL, FALSE, name);
        ASSERT_NE(nullptr, event) << name;
        EXPECT_EQ(expected, Admitted(event)) << name;
        CloseHandle(event);
    }
}

// Logs of korsim and of the library (RUREVOV_LOG), of today's layouts and of the older ones.
TEST(Korsim, DecodeReadsEveryLayoutAndRefusesWhatIsNotAPacketLog) {
    TempFolder temp("kor-decode");
    kor::LogRequest request = {};
    request.header.size = sizeof request;
    request.header.processId = 42;
    request.header.controlCode = IOCTL_KOR_REQUEST;
    request.header.inputLength = KOR_REQUEST_SIZE;
    request.header.answerLength = KOR_REQUEST_SIZE;
    request.request.version = KOR_REQUEST_VERSION;
    request.request.command = KOR_CMD_DRIVE_STATUS;
    request.answer = request.request;
    std::string requestBytes(reinterpret_cast<const char *>(&request), sizeof request);
    // Before the thread was recorded, a request record ended with the answer.
    request.header.size = kor::kLogRequestFirstSize;
    std::string threadless = requestBytes.substr(0, kor::kLogRequestFirstSize);
    std::memcpy(&threadless[0], &request.header, sizeof request.header);
    // The library's: the clock's time, its width, the thread.
    request.header.size = sizeof request;
    request.header.writer = kor::kLogByLibrary;
    request.header.time = 1700000000123u;
    request.header.clientBits = 64;
    request.threadId = 77;
    std::string libraryBytes(reinterpret_cast<const char *>(&request), sizeof request);
    kor::LogHeader libraryEvent = request.header;
    libraryEvent.kind = kor::kLogEvent;
    libraryEvent.inputLength = 5;
    libraryEvent.size = sizeof libraryEvent + 5;
    std::string libraryEventBytes =
        std::string(reinterpret_cast<const char *>(&libraryEvent), sizeof libraryEvent) + "gone!";
    // The count of records that the library dropped, and one cut before the count.
    kor::LogDropped dropped = {libraryEvent, 1001};
    dropped.header.kind = kor::kLogDropped;
    dropped.header.inputLength = 0;
    dropped.header.size = sizeof dropped;
    std::string droppedBytes(reinterpret_cast<const char *>(&dropped), sizeof dropped);
    dropped.header.size = sizeof dropped.header;
    std::string countless(reinterpret_cast<const char *>(&dropped), sizeof dropped.header);
    kor::LogHeader event = {};
    event.kind = kor::kLogEvent;
    event.time = 1500;
    event.inputLength = 8;
    event.size = sizeof event + 8;
    std::string eventBytes = std::string(reinterpret_cast<const char *>(&event), sizeof event) + "eject E:";
    event.inputLength = 9;
    std::string longEvent = std::string(reinterpret_cast<const char *>(&event), sizeof event) + "eject E:!";
    // The library's writer has a heading of its own; its lines carry the time of day and the
    // thread.
    const char *libraryShown =
        "time (UTC)                 pid thread arch  cmd name               request -> answer"
        "  (service)\r\n"
        "2023-11-14 22:13:20.123     42     77 x64    1 drive-status       drive=0x0 -> status 0"
        "  (0.00 ms)\r\n"
        "2023-11-14 22:13:20.123     42  event  gone!";
    struct Case {
        const char *what;
        std::string bytes;
        unsigned code;
        const char *shown;
    } cases[] = {
        {"text", "hello", 2, "not a packet log of korsim serve --log"},
        {"a first layout's request", "KORSIML1" + requestBytes, 0, "0.000     42        1 drive-status       drive=0x0 -> status 0"},
        {"a request without its thread", "KORSIML2" + threadless + eventBytes, 0,
         "drive=0x0 -> status 0  (0.00 ms)\r\n   1.500  event  eject E:"},
        {"an event", "KORSIML2" + eventBytes, 0, "   1.500  event  eject E:"},
        {"the library's", "KORSIML2" + libraryBytes + libraryEventBytes, 0, libraryShown},
        {"records the library dropped", "KORSIML2" + droppedBytes + libraryBytes, 0,
         "2023-11-14 22:13:20.123     42  event  1001 records dropped: the log's lock stayed "
         "taken\r\n2023-11-14 22:13:20.123     42     77 x64    1 drive-status"},
        {"a dropped record without its count", "KORSIML2" + countless, 2, "record 1 is damaged"},
        {"a cut header", "KORSIML2" + std::string(20, '\0'), 2, "the log ends inside record 1"},
        {"a cut request", "KORSIML2" + requestBytes.substr(0, 100), 2, "the log ends inside record 1"},
        {"an event longer than its record", "KORSIML2" + eventBytes + longEvent, 2, "record 2 is damaged"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteBytes(temp.Path() + "packets.log", c.bytes));
        Outcome outcome = Korsim("decode \"" + temp.Path() + "packets.log\"");
        EXPECT_EQ(c.code, outcome.code);
        EXPECT_NE(std::string::npos, (c.code == 0 ? outcome.out : outcome.err).find(c.shown))
            << outcome.out << outcome.err;
    }
}

namespace {

// A client of the served device of the test's own, sending raw requests on one handle.
class Device {
public:
    Device()
        : handle_(CreateFileA(KOR_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr)),
          event_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    ~Device() {
        Close();
        CloseHandle(event_);
    }
    bool Open() const { return handle_ != INVALID_HANDLE_VALUE; }
    void Close() {
        if (Open()) CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }
    // The request's status byte as answered, or -1 when the call failed.
    int Send(uint16_t command, uint32_t handle) {
        KorRequest request = Request(command, handle);
        return RawExchange(handle_, IOCTL_KOR_REQUEST, request, event_) ? request.status : -1;
    }
    // A registration for user notifications, in waiter delivery; its handle, or 0.
    uint32_t Register() {
        KorRequest request = Request(KOR_CMD_REGISTER_CALLBACK, 0);
        KorCallbackRecord record = {};
        record.mode = KOR_DELIVERY_WAITER;
        record.kind = KOR_CALLBACK_USER_NOTIFICATION;
        std::memcpy(request.args, &record, sizeof record);
        uint32_t handle = 0;
        if (RawExchange(handle_, IOCTL_KOR_REQUEST, request, event_) && request.status == 1)
            std::memcpy(&handle, request.args, sizeof handle);
        return handle;
    }
    HANDLE Handle() const { return handle_; }

    static KorRequest Request(uint16_t command, uint32_t handle) {
        KorRequest request = {};
        request.version = KOR_REQUEST_VERSION;
        request.command = command;
        std::memcpy(request.args, &handle, sizeof handle);
        return request;
    }

private:
    HANDLE handle_;
    HANDLE event_;
};

// A wait for a registration's event, left pending on a device handle.
struct PendingWait {
    PendingWait(HANDLE device, uint32_t registration) : request(Device::Request(KOR_CMD_WAIT_CALLBACK, registration)) {
        overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        sent = DeviceIoControl(device, IOCTL_KOR_REQUEST, &request, sizeof request, &request, sizeof request, nullptr,
                               &overlapped) ||
               GetLastError() == ERROR_IO_PENDING;
    }
    ~PendingWait() { CloseHandle(overlapped.hEvent); }
    // The error the wait ended with (0 for an answer), or WAIT_TIMEOUT when it still waits.
    DWORD Ended(HANDLE device, DWORD timeoutMs) {
        if (WaitForSingleObject(overlapped.hEvent, timeoutMs) != WAIT_OBJECT_0) return WAIT_TIMEOUT;
        DWORD returned = 0;
        return GetOverlappedResult(device, &overlapped, &returned, FALSE) ? 0 : GetLastError();
    }
    KorRequest request;
    OVERLAPPED overlapped = {};
    bool sent;
};

// The handle that the first accepted answer of a command in a decoded packet log gave, as
// "0x..."; empty when there is none.
std::string HandleGiven(const std::string &decoded, const std::string &command, const std::string &field) {
    const std::string given = "-> status 1 " + field + "=";
    for (const std::string &line : LinesWith(decoded, " " + command + " ")) {
        size_t at = line.find(given);
        if (at == std::string::npos) continue;
        size_t start = at + given.size();
        return line.substr(start, line.find(' ', start) - start);
    }
    return "";
}

// Asks `korsim drives` until a line holds `part` (or, with `present` false, none does), for up
// to ten seconds; the last listing.
std::string DrivesUntil(const std::string &part, bool present = true) {
    std::string listing;
    for (int i = 0; i < 100; ++i) {
        listing = Korsim("drives").out;
        if ((listing.find(part) != std::string::npos) == present) break;
        Sleep(100);
    }
    return listing;
}

const char kErasable[] =
    "[Formats]\nKX-800 = 0x1\n"
    "[Drive E:]\nDeviceDesc = Tape Unit 4\nLabel = ARCHIVE\nFormat = KX-800\nOperationPolls = 1000000\n";

}  // namespace

// What a process made is its own: another process naming it is answered as for an unknown
// handle, and the trace says why; a process that is killed leaves nothing behind, and each
// release is traced once with what it held.
TEST_F(Served, AProcessOwnsWhatItMadeAndItsEndReleasesIt) {
    std::string log = temp.Path() + "packets.log";
    Serve(kErasable, "--trace --log \"" + log + "\"");
    Process watch(kZividiv + " watch e: 600");
    ASSERT_EQ(0u, Korsim("await drive-status E:").code);
    Process erase(kZividiv + " erase e: /y");
    ASSERT_EQ(0u, Korsim("await op-status").code);
    Outcome decoded = Korsim("decode \"" + log + "\"");
    std::string registration = HandleGiven(decoded.out, "register-callback", "handle"),
                operation = HandleGiven(decoded.out, "start-op", "op");
    ASSERT_FALSE(registration.empty() || operation.empty()) << decoded.out;

    Device device;
    ASSERT_TRUE(device.Open()) << "error " << GetLastError();
    const struct {
        uint16_t command;
        const std::string &handle;
    } cases[] = {
        {KOR_CMD_FETCH_CALLBACK, registration}, {KOR_CMD_RELEASE_CALLBACK, registration},
        {KOR_CMD_WAIT_CALLBACK, registration},  {KOR_CMD_OP_STATUS, operation},
        {KOR_CMD_ABORT_OP, operation},          {KOR_CMD_FREE_OP, operation},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "command " << c.command << " with " << c.handle);
        EXPECT_EQ(0, device.Send(c.command, static_cast<uint32_t>(std::stoul(c.handle, nullptr, 16))));
    }
    std::string watcher = "pid " + std::to_string(watch.Id()) + " ", eraser = "pid " + std::to_string(erase.Id()) + " ";
    // Each holds what it made; the erase's operation runs on.
    std::string listing = Korsim("drives").out;
    std::string arch = sizeof(void *) == 8 ? "x64" : "x86";
    EXPECT_EQ(1u, LinesWith(listing, watcher + arch + ": 1 registration (").size()) << listing;
    std::vector<std::string> erasing = LinesWith(listing, eraser + arch + ": 1 registration (");
    EXPECT_TRUE(erasing.size() == 1 && erasing[0].find("), 1 operation") != std::string::npos) << listing;

    TerminateProcess(watch.Handle(), 9);
    TerminateProcess(erase.Handle(), 9);
    watch.Wait();
    erase.Wait();
    listing = DrivesUntil(eraser, false);
    EXPECT_EQ(std::string::npos, listing.find(watcher)) << listing;
    EXPECT_EQ(std::string::npos, listing.find(eraser)) << listing;
    Outcome served = End();
    std::string self = "pid " + std::to_string(GetCurrentProcessId()) + " ";
    EXPECT_EQ(6u, LinesWith(served.out, "refused for another owner: " + self).size()) << served.out;
    EXPECT_EQ(3u, LinesWith(served.out, ", held by " + watcher.substr(0, watcher.size() - 1)).size()) << served.out;
    EXPECT_EQ(1u, LinesWith(served.out, "cleanup " + watcher.substr(0, watcher.size() - 1) +
                                            ": 1 registration, 0 operations").size())
        << served.out;
    EXPECT_EQ(1u, LinesWith(served.out, "cleanup " + eraser.substr(0, eraser.size() - 1) + ": ").size())
        << served.out;
}

// A wait ends, cancelled, with the handle it was sent on, and the registration stays while the
// process holds another handle; the process's last handle takes the registration with it.
TEST_F(Served, AWaitEndsWithItsHandleAndWhatTheProcessMadeWithItsLastHandle) {
    Serve(kWorld, "--trace");
    Device first, second;
    ASSERT_TRUE(first.Open() && second.Open()) << "error " << GetLastError();
    uint32_t registration = first.Register();
    ASSERT_NE(0u, registration);
    std::string self = "pid " + std::to_string(GetCurrentProcessId());
    PendingWait cancelled(second.Handle(), registration);
    ASSERT_TRUE(cancelled.sent) << "error " << GetLastError();
    DrivesUntil(self + " " + (sizeof(void *) == 8 ? "x64" : "x86") + ": 1 registration (1 waiting)");
    second.Close();
    EXPECT_EQ(static_cast<DWORD>(ERROR_OPERATION_ABORTED), cancelled.Ended(second.Handle(), 10000));
    std::string listing = DrivesUntil(self + " ");
    EXPECT_NE(std::string::npos, listing.find(": 1 registration (0 waiting)")) << listing;

    // The registration still works on the handle left.
    PendingWait answered(first.Handle(), registration);
    ASSERT_TRUE(answered.sent) << "error " << GetLastError();
    DrivesUntil(": 1 registration (1 waiting)");
    ASSERT_EQ(0u, Korsim("notify 5").code);
    EXPECT_EQ(0u, answered.Ended(first.Handle(), 10000));
    EXPECT_EQ(1, answered.request.status);

    first.Close();
    listing = DrivesUntil(self + " ", false);
    EXPECT_EQ(std::string::npos, listing.find(self + " ")) << listing;
    Outcome served = End();
    EXPECT_EQ(1u, LinesWith(served.out, "cleanup " + self + ": 1 registration, 0 operations").size()) << served.out;
}

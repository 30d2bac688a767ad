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

#include <algorithm>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "packet_log.h"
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

// The guide is named where it lies beside korsim.exe: in the SDK's layout, or nowhere.
TEST(Korsim, MessagesNameTheGuideBesideTheProgram) {
    TempFolder temp("kor-guide");
    for (const char *folder : {"bin", "share", "share\\doc", "share\\doc\\rurevov", "alone", "alone\\bin"})
        ASSERT_TRUE(MakeFolder(temp.Path() + folder));
    ASSERT_TRUE(CopyBytes(ProgramFolder() + "korsim.exe", temp.Path() + "bin\\korsim.exe"));
    ASSERT_TRUE(CopyBytes(ProgramFolder() + "korsim.exe", temp.Path() + "alone\\bin\\korsim.exe"));
    ASSERT_TRUE(WriteBytes(temp.Path() + "share\\doc\\rurevov\\SIMULATOR.md", "# the guide\n"));
    ASSERT_TRUE(WriteBytes(temp.Path() + "bad.ini", "[Drive E:]\nColour = red\n"));
    struct Case {
        std::string program, guide;
    } cases[] = {
        {temp.Path() + "bin\\korsim.exe", temp.Path() + "share\\doc\\rurevov\\SIMULATOR.md"},
        {temp.Path() + "alone\\bin\\korsim.exe", "SIMULATOR.md"},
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

TEST_F(Served, ABadScenarioFileIsNamedAndNothingIsServed) {
    ASSERT_TRUE(WriteBytes(temp.Path() + "bad.ini", "[Drive E:]\r\nLabel = A\r\nColour = red\r\n"));
    ASSERT_TRUE(WriteBytes(temp.Path() + "big.ini", "[Drive E:]\n" + std::string(1100000, ';')));
    struct Case {
        const char *file;
        unsigned code;
        const char *message;
    } cases[] = {
        {"bad.ini", 2, "bad.ini(3): 'Colour' is not a drive key"},
        {"none.ini", 1, "none.ini: cannot be read"},
        {"big.ini", 2, "big.ini: holds more than 1048576 bytes (1 MB), the most a scenario file may hold"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        Outcome outcome = Korsim("serve --scenario \"" + temp.Path() + c.file + "\"");
        EXPECT_EQ(c.code, outcome.code);
        EXPECT_NE(std::string::npos, outcome.err.find(c.message)) << outcome.err;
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
        {"fault refuse media-info drive=E: next=2", 0, "fault refuse on 1 command for E:, 2 more"},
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

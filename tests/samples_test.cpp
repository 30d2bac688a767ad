// The sample programs, each a process of its own served by a simulator with the sample
// drives, checked on what they print.
#include <gtest/gtest.h>

#include <algorithm>

#include "served_child.h"
#include "temp_folder.h"

namespace {

// Runs a sample of the build's bin folder: its file name, a quote, then its arguments.
Outcome RunSample(const std::string &arguments,
                  std::function<void(korsim::SimWorld &)> world = DemoWorld) {
    // The caller's text closes the quote opened here: drives.exe" becomes "<folder>drives.exe", so
    // a folder name with spaces stays one word of the command line and whatever follows the quote
    // is passed as arguments.
    ServedRun run;
    run.commandLine = "\"" + ProgramFolder() + arguments;
    run.world = world;
    return RunServed(run);
}

// The samples end their lines with CR LF, while the expected texts are written with a plain \n.
// Every \r goes, wherever it stands, so a test that cares about line ends must compare the raw
// output.
std::string WithoutCarriageReturns(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
    return text;
}

// Refuses every window of a program's first thread, as a system does that gives the program no
// display: a window hook in a DLL, which the system loads into the program.
class WindowRefusal {
public:
    // The DLL is loaded into the test's own process first, because SetWindowsHookExA wants the
    // handle of the module that holds the hook procedure. A failed load is not reported here,
    // since gtest's fatal assertions cannot be used in a constructor; Apply reports it.
    WindowRefusal() : hooks_(LoadLibraryA((ProgramFolder() + "refuse_windows.dll").c_str())) {}
    // The hook goes before the DLL that holds its procedure. Both handles may be null, when the
    // load failed or Apply was not reached.
    ~WindowRefusal() {
        if (hook_ != nullptr) UnhookWindowsHookEx(hook_);
        if (hooks_ != nullptr) FreeLibrary(hooks_);
    }
    // A copy would remove the same hook and free the same DLL a second time.
    WindowRefusal(const WindowRefusal &) = delete;
    WindowRefusal &operator=(const WindowRefusal &) = delete;

    // Works on the thread whose id the process gives, and must run before that thread makes its
    // first window: windows that already exist are not taken away.
    void Apply(const Process &process) {
        auto refuse = reinterpret_cast<HOOKPROC>(
            reinterpret_cast<void *>(GetProcAddress(hooks_, "RefuseWindows")));
        ASSERT_NE(nullptr, refuse) << "refuse_windows.dll is missing";
        // WH_CBT procedures are asked before a window is created and can refuse it. The thread id
        // keeps the hook to that one thread, so windows of the test itself and of other programs
        // are untouched.
        hook_ = SetWindowsHookExA(WH_CBT, refuse, hooks_, process.ThreadId());
        ASSERT_NE(nullptr, hook_) << "error " << GetLastError();
    }

private:
    // Must stay loaded for as long as hook_ is set.
    HMODULE hooks_;
    // Null until Apply has succeeded, which tells the destructor that there is nothing to unhook.
    HHOOK hook_ = nullptr;
};

TEST(DrivesSample, ListsEveryPresentDriveWithNameStatusAndMedium) {
    Outcome outcome = RunSample("drives.exe\"");
    EXPECT_EQ(0u, outcome.code) << outcome.err;
    // The whole output is compared, so the column layout is fixed too: 16 hex digits for the
    // 64-bit flags, 8 for flags2 and flags3. The flags agree with the medium lines: 3 for D and E,
    // which hold one, 1 for F, which is empty.
    EXPECT_EQ("D:  USB Disk Cartridge\n"
              "    status  flags 0000000000000003  flags2 00000000  flags3 00000000  value 0\n"
              "    medium  \"BACKUP-2026-12\"  format KX-400  value 0\n"
              "E:  Simulated Tape 800\n"
              "    status  flags 0000000000000003  flags2 00000000  flags3 00000000  value 0\n"
              "    medium  \"ARCHIVE\"  format KX-800  value 0\n"
              "F:  Optical Drive\n"
              "    status  flags 0000000000000001  flags2 00000000  flags3 00000000  value 0\n"
              "    medium  none\n",
              WithoutCarriageReturns(outcome.out));
}

TEST(DrivesSample, NoDriveIsAFailureWithAReason) {
    // The world function replaces DemoWorld and adds nothing, so the simulator serves but has no
    // drives. The failure thus comes from an empty world and not from a missing driver.
    Outcome outcome = RunSample("drives.exe\"", [](korsim::SimWorld &) {});
    EXPECT_EQ(1u, outcome.code);
    EXPECT_EQ("", outcome.out);
    EXPECT_NE(std::string::npos, outcome.err.find("no drive answers")) << outcome.err;
}

// The longest name that the library composes: a maker's and a model's name of 63 characters
// each, and the space between.
TEST(DrivesSample, TheLongestDriveNameShowsWhole) {
    // Together 63 + 1 + 63 = 127 characters, or 128 with the terminating null.
    const std::string make(63, 'M'), model(63, 'm');
    auto world = [&](korsim::SimWorld &w) {
        DemoWorld(w);
        // Runs after DemoWorld and assigns the whole map, so no other name string of the demo's
        // drive D is left to be shown instead.
        w['D'].configStrings = {{"MakeName", make}, {"ModelName", model}};
    };
    struct Case {
        const char *program;
        std::string firstLine;
    } cases[] = {
        {"drives.exe\"", "D:  " + make + " " + model + "\n"},
        {"dynload.exe\"", "D:  " + make + " " + model + " BACKUP-2026-12\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.program);
        Outcome outcome = RunSample(c.program, world);
        EXPECT_EQ(0u, outcome.code) << outcome.err;
        // Position 0 means that the output starts with this line; the lines of E and F that follow
        // are not checked here.
        EXPECT_EQ(0u, WithoutCarriageReturns(outcome.out).find(c.firstLine)) << outcome.out;
    }
}

TEST(DynloadSample, LoadsTheLibraryAtRunTime) {
    Outcome outcome = RunSample("dynload.exe\"");
    EXPECT_EQ(0u, outcome.code) << outcome.err;
    // Names are padded to 24 characters and followed by one space: "Optical Drive" has 13, so 12
    // spaces come before "(no medium)". A longer name is not cut, which the test of the longest
    // name relies on.
    EXPECT_EQ("D:  USB Disk Cartridge       BACKUP-2026-12\n"
              "E:  Simulated Tape 800       ARCHIVE\n"
              "F:  Optical Drive            (no medium)\n",
              WithoutCarriageReturns(outcome.out));
}

TEST(DynloadSample, AMissingLibraryOrExportIsNamed) {
    // The two cases fail at different steps: the first name cannot be loaded at all, while
    // kernel32.dll loads on any Windows but lacks the library's functions, so the lookup of an
    // export is what fails.
    struct Case {
        const char *library, *message;
    } cases[] = {
        {"no-such-library.dll", "dynload: cannot load no-such-library.dll: "},
        {"kernel32.dll", "dynload: kernel32.dll has no export KorGetDriveStatus2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.library);
        Outcome outcome = RunSample(std::string("dynload.exe\" ") + c.library);
        EXPECT_EQ(1u, outcome.code);
        EXPECT_EQ("", outcome.out);
        // Only the start is compared, as the text after the last colon of a load error is not
        // fixed by the test. The count of newlines then makes sure that the message is a single
        // line.
        EXPECT_EQ(0u, outcome.err.find(c.message)) << outcome.err;
        EXPECT_EQ(1, std::count(outcome.err.begin(), outcome.err.end(), '\n')) << outcome.err;
    }
}

TEST(EraseCallbackSample, LearnsOfTheEndFromTheCallbackWithoutPolling) {
    // Filled in by run.during while the simulator can still be asked; the Outcome holds only what
    // the program itself left behind.
    size_t statusQueries = 0, releases = 0, registrationsLeft = 0;
    ServedRun run;
    // The drive is given in lower case on purpose: the output must still say "E:".
    run.commandLine = "\"" + ProgramFolder() + "erase_callback.exe\" e:";
    run.during = [&](korsim::Simulator &sim, Process &process) {
        // The counts are final only once the program has ended, so the wait comes before them. It
        // is limited to 30 seconds, so a sample that hangs cannot block the test here for good.
        WaitForSingleObject(process.Handle(), 30000);
        statusQueries = sim.Requests(KOR_CMD_OP_STATUS).size();
        releases = sim.Requests(KOR_CMD_FREE_OP).size();
        registrationsLeft = sim.With([](korsim::SimWorld &world) {
            return world.registrations.size();
        });
    };
    Outcome outcome = RunServed(run);
    EXPECT_EQ(0u, outcome.code) << outcome.err;
    EXPECT_EQ("E:  erasing\n"
              "E:  callback: the erase is in state 3 (over)\n"
              "E:  erased: now \"\", format KX-800\n",
              WithoutCarriageReturns(outcome.out));
    // One query gives the status the registration starts from, one in the callback.
    EXPECT_EQ(2u, statusQueries);
    // Exactly one release: none would leave the operation behind in the driver, two would free it
    // twice.
    EXPECT_EQ(1u, releases);
    EXPECT_EQ(0u, registrationsLeft);
}

TEST(EraseCallbackSample, RefusalsAndBadArgumentsAreOneLineWithTheExitCode) {
    // Exit code 1 stands for a drive that refuses, 2 for wrong arguments: none, one too many, or
    // something other than a letter and a colon. Drive F is present in the demo world but has no
    // medium.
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
        Outcome outcome = RunSample(std::string("erase_callback.exe\" ") + c.arguments);
        EXPECT_EQ(c.code, outcome.code);
        EXPECT_EQ("", outcome.out);
        EXPECT_EQ(0u, outcome.err.find(c.message)) << outcome.err;
        EXPECT_EQ(1, std::count(outcome.err.begin(), outcome.err.end(), '\n')) << outcome.err;
    }
}

// Callbacks need the driver and a window on the thread that runs them. Without either the
// library refuses to make its callback window; the samples that need one say which is missing.
TEST(CallbackSamples, NoDriverIsToldApartFromNoCallbackWindow) {
    const std::string noWindow =
        ": the driver answers, but the callback window could not be made on this thread, so no "
        "callback can arrive";
    struct Case {
        const char *program;  // and its arguments
        bool driver;          // a simulator serves it; it can then make no window
        std::string message;
    } cases[] = {
        {"erase_callback.exe\" e:", false,
         "erase_callback: drive E: does not answer (no such drive, or no driver)"},
        {"erase_callback.exe\" e:", true, "erase_callback" + noWindow},
        {"watch.exe\" 1", false, "watch: no drive answers (no drive from D to Z, or no driver)"},
        {"watch.exe\" 1", true, "watch" + noWindow},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.program << (c.driver ? ", no window" : ", no driver"));
        std::string commandLine = "\"" + ProgramFolder() + c.program;
        // Stays 0 in the branch without a simulator, where there is no world to count in.
        size_t operations = 0;
        Outcome outcome;
        if (c.driver) {
            // Declared outside RunServed, so the hook stays in place until the run is over.
            WindowRefusal refusal;
            ServedRun run;
            run.commandLine = commandLine;
            run.world = DemoWorld;
            // The hook has to be there before the program tries to make its callback window;
            // setting it in run.during could come too late.
            run.prepare = [&](Process &process) { refusal.Apply(process); };
            run.during = [&](korsim::Simulator &sim, Process &process) {
                WaitForSingleObject(process.Handle(), 30000);
                operations = sim.With([](korsim::SimWorld &w) { return w.operations.size(); });
            };
            outcome = RunServed(run);
        } else {
            outcome = RunProgram(commandLine);
        }
        EXPECT_EQ(1u, outcome.code);
        EXPECT_EQ("", outcome.out);
        // Compared raw and whole, CR LF included, so a second line of explanation would fail as
        // well.
        EXPECT_EQ(c.message + "\r\n", outcome.err);
        // Matters for erase_callback: it must find out that it has no window before it starts an
        // erase, not after.
        EXPECT_EQ(0u, operations) << "an erase started without a way to learn its end";
    }
}

TEST(WatchSample, ReportsEachChangeAndNotificationAndCancelsWhatIsLeftAtTheEnd) {
    // Starts at a value that cannot pass the final check: if an ASSERT leaves run.during early,
    // the count is never taken and the comparison with 0 fails.
    size_t registrationsLeft = ~0u;
    ServedRun run;
    run.commandLine = "\"" + ProgramFolder() + "watch.exe\" 3";
    run.during = [&](korsim::Simulator &sim, Process &process) {
        // E's registration as the driver holds it: the status it is measured from.
        auto registeredFlags = [&sim](uint64_t flags, uint32_t flags2) {
            // The program registers in its own time, so the condition is tried again until it
            // holds or Eventually gives up.
            return Eventually([&] {
                return sim.With([&](korsim::SimWorld &world) {
                    size_t matching = 0;
                    for (const auto &registration : world.registrations) {
                        const KorCallbackRecord &record = registration.second.record;
                        matching += record.kind == KOR_CALLBACK_DRIVE_STATUS &&
                                    record.drive == 'E' &&
                                    record.seen.status.statusFlags == flags &&
                                    record.seen.status.statusFlags2 == flags2;
                    }
                    // Four registrations are one for each of the drives D, E and F and one for
                    // notifications. Exactly one of them must be E's with the expected flags, so a
                    // stale registration left beside the new one fails too.
                    return world.registrations.size() == 4 && matching == 1;
                });
            });
        };
        // Two changes of E in a row: the second is seen only if the first registered again.
        ASSERT_TRUE(registeredFlags(0x3, 0));
        // Made only after E is registered with flags 3. Any earlier, the program could take 7 as
        // its starting status and would have no change to report.
        sim.With([](korsim::SimWorld &world) { world['E'].statusFlags = 0x7; });
        ASSERT_TRUE(registeredFlags(0x7, 0));
        // The output is in hex, so 0x20 appears as "flags2 0 -> 20".
        sim.With([](korsim::SimWorld &world) { world['E'].statusFlags2 = 0x20; });
        ASSERT_TRUE(registeredFlags(0x7, 0x20));
        // Sent after E has registered for the third time, which keeps the notification behind both
        // status lines in the output. The negative detail shows that it is passed on as a signed
        // number.
        EXPECT_TRUE(RaiseNotification(sim, 7, -2));
        // The program cancels its registrations as it ends, so they are counted only after that.
        WaitForSingleObject(process.Handle(), 30000);
        registrationsLeft =
            sim.With([](korsim::SimWorld &world) { return world.registrations.size(); });
    };
    Outcome outcome = RunServed(run);
    EXPECT_EQ(0u, outcome.code) << outcome.err;
    EXPECT_EQ("D:  USB Disk Cartridge, medium \"BACKUP-2026-12\"\n"
              "E:  Simulated Tape 800, medium \"ARCHIVE\"\n"
              "F:  Optical Drive, no medium\n"
              "watching\n"
              "E:  status changed:  flags 3 -> 7\n"
              "E:  status changed:  flags2 0 -> 20\n"
              "notification: code 7, detail -2\n",
              WithoutCarriageReturns(outcome.out));
    // The owners cancelled what was still registered: the three drives and the notification.
    EXPECT_EQ(0u, registrationsLeft);
}

}  // namespace

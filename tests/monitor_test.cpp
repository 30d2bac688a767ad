// The drive monitor sample in a real window (Wine's X11 display driver under Xvfb), served by a
// simulator of this process: the test changes the simulated drives, clicks the monitor's
// buttons, answers its questions and reads its controls across the process boundary until they
// show the change.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <thread>
#include <vector>

#include "clock.h"
#include "served_child.h"
#include "temp_folder.h"

namespace {

using Rows = std::vector<std::vector<std::string>>;

// The monitor's window and controls, read from this process. List-view messages carry
// pointers, so their records live in memory taken in the monitor's process.
class RemoteMonitor {
public:
    explicit RemoteMonitor(const Process &process)
        : process_(process.Handle()), processId_(process.Id()) {
        // The window shows up before its WM_CREATE has made the controls.
        for (int i = 0; i < 400 && !Found(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            window_ = FindOwn("RurevovMonitor");
            list_ = FindWindowExA(window_, nullptr, WC_LISTVIEWA, nullptr);
            status_ = FindWindowExA(window_, nullptr, STATUSCLASSNAMEA, nullptr);
            progress_ = FindWindowExA(window_, nullptr, PROGRESS_CLASSA, nullptr);
            erase_ = FindWindowExA(window_, nullptr, WC_BUTTONA, "&Erase...");
            abort_ = FindWindowExA(window_, nullptr, WC_BUTTONA, "&Abort");
        }
        remote_ = static_cast<char *>(VirtualAllocEx(process_, nullptr, 4096,
                                                     MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    }
    ~RemoteMonitor() {
        if (remote_ != nullptr) VirtualFreeEx(process_, remote_, 0, MEM_RELEASE);
    }

    bool Found() const {
        return window_ != nullptr && list_ != nullptr && status_ != nullptr &&
               progress_ != nullptr && erase_ != nullptr && abort_ != nullptr;
    }
    bool Readable() const { return remote_ != nullptr; }
    HWND Window() const { return window_; }

    Rows ListRows() {
        Rows rows;
        int count = int(Send(list_, LVM_GETITEMCOUNT, 0, 0));
        for (int row = 0; row < count; ++row) {
            rows.emplace_back();
            for (int column = 0; column < 4; ++column) rows.back().push_back(Cell(row, column));
        }
        return rows;
    }

    // A part of the status bar: kErase, the erase's state, or kNews, the latest change.
    static const int kErase = 0, kNews = 1;
    std::string StatusText(int part) {
        char text[256] = "";
        WriteProcessMemory(process_, remote_, text, sizeof text, nullptr);
        Send(status_, SB_GETTEXTA, WPARAM(part), reinterpret_cast<LPARAM>(remote_));
        ReadProcessMemory(process_, remote_, text, sizeof text - 1, nullptr);
        return text;
    }

    int ProgressPosition() { return int(Send(progress_, PBM_GETPOS, 0, 0)); }
    bool EraseEnabled() { return IsWindowEnabled(erase_) != 0; }
    bool AbortEnabled() { return IsWindowEnabled(abort_) != 0; }

    // Selects a row as a click would, and clicks Erase.
    void EraseRow(int row) {
        LVITEMA item = {};
        item.stateMask = item.state = LVIS_SELECTED | LVIS_FOCUSED;
        WriteProcessMemory(process_, remote_, &item, sizeof item, nullptr);
        Send(list_, LVM_SETITEMSTATE, WPARAM(row), reinterpret_cast<LPARAM>(remote_));
        PostMessageA(erase_, BM_CLICK, 0, 0);
    }
    void Abort() { PostMessageA(abort_, BM_CLICK, 0, 0); }

    // The monitor's question (a message box), once it shows; null when none comes.
    HWND Question() {
        HWND question = nullptr;
        for (int i = 0; i < 200 && question == nullptr; ++i) {
            question = FindOwn("#32770");
            if (question == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return question;
    }
    // The question's text: that of its static controls, the icon's being empty.
    std::string QuestionText(HWND question) {
        std::string text;
        for (HWND child = FindWindowExA(question, nullptr, "Static", nullptr); child != nullptr;
             child = FindWindowExA(question, child, "Static", nullptr)) {
            char part[512] = "";
            Send(child, WM_GETTEXT, sizeof part, reinterpret_cast<LPARAM>(part));
            text += part;
        }
        return text;
    }
    // Answers by a button's id, or with kEnter as the Enter key would: by the default answer.
    static const int kEnter = 0;
    void Answer(HWND question, int answer) {
        GUITHREADINFO thread = {};
        thread.cbSize = sizeof thread;
        if (answer != kEnter) {
            PostMessageA(question, WM_COMMAND, WPARAM(answer), 0);
        } else if (GetGUIThreadInfo(GetWindowThreadProcessId(question, nullptr), &thread)) {
            PostMessageA(thread.hwndFocus, WM_KEYDOWN, VK_RETURN, 0);
        }
    }

private:
    // A visible top-level window of the monitor's process, of the class given.
    struct Search {
        DWORD processId;
        const char *windowClass;
        HWND found;
    };
    static BOOL CALLBACK Match(HWND window, LPARAM parameter) {
        auto *search = reinterpret_cast<Search *>(parameter);
        DWORD owner = 0;
        char name[64] = "";
        GetWindowThreadProcessId(window, &owner);
        GetClassNameA(window, name, sizeof name);
        if (owner != search->processId || std::string(name) != search->windowClass ||
            !IsWindowVisible(window))
            return TRUE;
        search->found = window;
        return FALSE;
    }
    HWND FindOwn(const char *windowClass) {
        Search search = {processId_, windowClass, nullptr};
        EnumWindows(Match, reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    LRESULT Send(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        DWORD_PTR result = 0;
        SendMessageTimeoutA(window, message, wParam, lParam, SMTO_ABORTIFHUNG, 5000, &result);
        return LRESULT(result);
    }

    std::string Cell(int row, int column) {
        LVITEMA item = {};
        item.iSubItem = column;
        item.pszText = remote_ + sizeof item;
        item.cchTextMax = 256;
        char text[256] = "";
        WriteProcessMemory(process_, remote_, &item, sizeof item, nullptr);
        Send(list_, LVM_GETITEMTEXTA, WPARAM(row), reinterpret_cast<LPARAM>(remote_));
        ReadProcessMemory(process_, remote_ + sizeof item, text, sizeof text - 1, nullptr);
        return text;
    }

    HANDLE process_;
    DWORD processId_;
    HWND window_ = nullptr, list_ = nullptr, status_ = nullptr, progress_ = nullptr,
         erase_ = nullptr, abort_ = nullptr;
    char *remote_ = nullptr;
};

std::string Show(const Rows &rows) {
    std::string text;
    for (const auto &row : rows) {
        for (const auto &cell : row) text += "[" + cell + "] ";
        text += "\n";
    }
    return text;
}

// The registrations the driver holds, of one kind.
size_t Registrations(korsim::Simulator &sim, uint16_t kind) {
    return sim.With([kind](korsim::SimWorld &world) {
        size_t count = 0;
        for (const auto &registration : world.registrations)
            count += registration.second.record.kind == kind;
        return count;
    });
}

TEST(MonitorSample, ShowsTheDrivesAndFollowsTheirChangesTheNotificationsAndAnErase) {
    ServedRun run;
    run.commandLine = "\"" + ProgramFolder() + "monitor.exe\"";
    run.during = [](korsim::Simulator &sim, Process &process) {
        RemoteMonitor monitor(process);
        ASSERT_TRUE(monitor.Found()) << "no monitor window with its controls";
        ASSERT_TRUE(monitor.Readable()) << "no memory in the monitor's process";

        const Rows initial = {
            {"D:", "USB Disk Cartridge", "flags 3  flags2 0  flags3 0  value 0",
             "BACKUP-2026-12"},
            {"E:", "Simulated Tape 800", "flags 3  flags2 0  flags3 0  value 0", "ARCHIVE"},
            {"F:", "Optical Drive", "flags 1  flags2 0  flags3 0  value 0", "(no medium)"},
        };
        EXPECT_TRUE(Eventually([&] { return monitor.ListRows() == initial; }))
            << Show(monitor.ListRows());
        EXPECT_EQ(3u, Registrations(sim, KOR_CALLBACK_DRIVE_STATUS));
        EXPECT_EQ(1u, Registrations(sim, KOR_CALLBACK_USER_NOTIFICATION));

        // Two changes in a row: the second shows only if the first callback registered again.
        sim.With([](korsim::SimWorld &world) {
            world['E'].statusFlags = 0x7;
            world['E'].mediaLabel = "RELABELLED";
        });
        EXPECT_TRUE(Eventually([&] {
            return monitor.ListRows()[1][2] == "flags 7  flags2 0  flags3 0  value 0" &&
                   monitor.ListRows()[1][3] == "RELABELLED";
        })) << Show(monitor.ListRows());
        EXPECT_EQ("E: status changed", monitor.StatusText(RemoteMonitor::kNews));
        sim.With([](korsim::SimWorld &world) { world['D'].statusFlags2 = 0x20; });
        EXPECT_TRUE(Eventually([&] {
            return monitor.ListRows()[0][2] == "flags 3  flags2 20  flags3 0  value 0";
        })) << Show(monitor.ListRows());
        EXPECT_EQ(3u, Registrations(sim, KOR_CALLBACK_DRIVE_STATUS));

        // A user notification, raised by the driver.
        ASSERT_TRUE(RaiseNotification(sim, 7, -2));
        EXPECT_TRUE(Eventually([&] {
            return monitor.StatusText(RemoteMonitor::kNews) ==
                   "Notification from the driver: code 7, detail -2";
        })) << monitor.StatusText(RemoteMonitor::kNews);
        EXPECT_TRUE(Eventually([&] {
            return Registrations(sim, KOR_CALLBACK_USER_NOTIFICATION) == 1;
        })) << "the notification was not registered again";

        // The erase of E:, once confirmed, runs to its end; its new medium has the format and
        // no label. The bar moves with the drive's progress words on the way, and is empty
        // again at the end.
        monitor.EraseRow(1);
        HWND question = monitor.Question();
        ASSERT_NE(nullptr, question) << "Erase did not ask";
        monitor.Answer(question, IDOK);
        bool partway = false;
        EXPECT_TRUE(Eventually([&] {
            int position = monitor.ProgressPosition();
            partway = partway || (position > 0 && position < 100);
            return monitor.StatusText(RemoteMonitor::kErase) == "E: erase over";
        })) << monitor.StatusText(RemoteMonitor::kErase);
        EXPECT_TRUE(partway) << "the progress bar showed no step between 0 and 100";
        EXPECT_EQ(0, monitor.ProgressPosition());
        EXPECT_TRUE(monitor.EraseEnabled());
        EXPECT_FALSE(monitor.AbortEnabled());
        EXPECT_EQ("(no label)", monitor.ListRows()[1][3]);
        EXPECT_EQ(1u, sim.Requests(KOR_CMD_FREE_OP).size());
        EXPECT_TRUE(sim.With([](korsim::SimWorld &world) { return world.operations.empty(); })) << "released";

        // Closed, the monitor leaves nothing registered with the driver.
        PostMessageA(monitor.Window(), WM_CLOSE, 0, 0);
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.Handle(), 10000));
        EXPECT_EQ(0u, sim.With([](korsim::SimWorld &world) { return world.registrations.size(); }));
    };
    EXPECT_EQ(0u, RunServed(run).code);
}

// The erase of the test's E: runs until it is aborted.
void EndlessEraseWorld(korsim::SimWorld &world) {
    DemoWorld(world);
    world['E'].opTime = 3600 * 1000;
}

TEST(MonitorSample, ErasesOnlyWhenTheOperatorConfirmsTheMediumNamedAndAbortsOnRequest) {
    ServedRun run;
    run.commandLine = "\"" + ProgramFolder() + "monitor.exe\"";
    run.world = EndlessEraseWorld;
    run.during = [](korsim::Simulator &sim, Process &process) {
        RemoteMonitor monitor(process);
        ASSERT_TRUE(monitor.Found()) << "no monitor window with its controls";
        ASSERT_TRUE(monitor.Readable()) << "no memory in the monitor's process";
        ASSERT_TRUE(Eventually([&] { return monitor.ListRows().size() == 3; }))
            << Show(monitor.ListRows());

        // Each case asks about the medium in E: as it is then; `swap` puts another one in
        // while the question is open.
        struct Case {
            const char *what;
            const char *swap;
            int answer;
            const char *state;
            size_t starts;  // erase start requests that reached the driver so far
        };
        const Case cases[] = {
            {"declined by Enter alone", nullptr, RemoteMonitor::kEnter, "E: erase cancelled", 0},
            {"confirmed for a medium taken out meanwhile", "SWAPPED", IDOK,
             "E: not erased, the medium changed", 0},
            {"confirmed", nullptr, IDOK, "E: erasing", 1},
        };
        std::string label = "ARCHIVE";
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            monitor.EraseRow(1);
            HWND question = monitor.Question();
            ASSERT_NE(nullptr, question) << "Erase did not ask";
            EXPECT_EQ("Erase the medium in E: (Simulated Tape 800)?\n\nLabel: " + label +
                          "\nFormat: KX-800\n\nAll data on it will be lost.",
                      monitor.QuestionText(question));
            if (c.swap != nullptr) {
                label = c.swap;
                sim.With([&](korsim::SimWorld &world) { world['E'].mediaLabel = label; });
            }
            monitor.Answer(question, c.answer);
            EXPECT_TRUE(Eventually([&] {
                return monitor.StatusText(RemoteMonitor::kErase) == c.state;
            })) << monitor.StatusText(RemoteMonitor::kErase);
            EXPECT_EQ(c.starts, sim.Requests(KOR_CMD_START_OP).size());
        }
        EXPECT_FALSE(monitor.EraseEnabled());
        EXPECT_TRUE(monitor.AbortEnabled());

        // Another drive's change takes the news part; the erase's state stays in view.
        sim.With([](korsim::SimWorld &world) { world['D'].statusFlags2 = 0x20; });
        EXPECT_TRUE(Eventually([&] {
            return monitor.StatusText(RemoteMonitor::kNews) == "D: status changed";
        })) << monitor.StatusText(RemoteMonitor::kNews);
        EXPECT_EQ("E: erasing", monitor.StatusText(RemoteMonitor::kErase));

        // Abort: the driver is asked to end the erase, and the handle is released only after a
        // status read has shown its end.
        const uint32_t handle = sim.With(
            [](korsim::SimWorld &world) { return world.operations.begin()->first; });
        sim.ClearLog();
        monitor.Abort();
        EXPECT_TRUE(Eventually([&] {
            return monitor.StatusText(RemoteMonitor::kErase) == "E: erase aborted";
        })) << monitor.StatusText(RemoteMonitor::kErase);
        std::vector<uint16_t> sent;  // the requests about the erase, by command
        for (const auto &logged : sim.Log()) {
            uint16_t command = logged.request.command;
            if ((command == KOR_CMD_OP_STATUS || command == KOR_CMD_ABORT_OP ||
                 command == KOR_CMD_FREE_OP) &&
                kor::GetAt<uint32_t>(logged.request, 16) == handle)
                sent.push_back(command);
        }
        EXPECT_EQ((std::vector<uint16_t>{KOR_CMD_ABORT_OP, KOR_CMD_OP_STATUS, KOR_CMD_FREE_OP}),
                  sent);
        EXPECT_EQ(0, monitor.ProgressPosition());
        EXPECT_TRUE(monitor.EraseEnabled());
        EXPECT_FALSE(monitor.AbortEnabled());

        PostMessageA(monitor.Window(), WM_CLOSE, 0, 0);
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.Handle(), 10000));
    };
    EXPECT_EQ(0u, RunServed(run).code);
}

}  // namespace

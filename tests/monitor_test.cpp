// The drive monitor sample in a real window (Wine's X11 display driver under Xvfb), served by a
// simulator of this process: the test changes the simulated drives and reads the monitor's
// controls across the process boundary until they show the change.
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
            EnumWindows(FindMonitor, reinterpret_cast<LPARAM>(this));
            list_ = FindWindowExA(window_, nullptr, WC_LISTVIEWA, nullptr);
            status_ = FindWindowExA(window_, nullptr, STATUSCLASSNAMEA, nullptr);
            progress_ = FindWindowExA(window_, nullptr, PROGRESS_CLASSA, nullptr);
            erase_ = FindWindowExA(window_, nullptr, WC_BUTTONA, nullptr);
        }
        remote_ = static_cast<char *>(VirtualAllocEx(process_, nullptr, 4096,
                                                     MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    }
    ~RemoteMonitor() {
        if (remote_ != nullptr) VirtualFreeEx(process_, remote_, 0, MEM_RELEASE);
    }

    bool Found() const {
        return window_ != nullptr && list_ != nullptr && status_ != nullptr &&
               progress_ != nullptr && erase_ != nullptr;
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

    std::string StatusText() {
        char text[256] = "";
        Send(status_, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
        return text;
    }

    int ProgressPosition() { return int(Send(progress_, PBM_GETPOS, 0, 0)); }
    bool EraseEnabled() { return IsWindowEnabled(erase_) != 0; }

    // Selects a row as a click would, and clicks Erase.
    void EraseRow(int row) {
        LVITEMA item = {};
        item.stateMask = item.state = LVIS_SELECTED | LVIS_FOCUSED;
        WriteProcessMemory(process_, remote_, &item, sizeof item, nullptr);
        Send(list_, LVM_SETITEMSTATE, WPARAM(row), reinterpret_cast<LPARAM>(remote_));
        PostMessageA(erase_, BM_CLICK, 0, 0);
    }

private:
    static BOOL CALLBACK FindMonitor(HWND window, LPARAM self) {
        auto *monitor = reinterpret_cast<RemoteMonitor *>(self);
        DWORD owner = 0;
        char name[64] = "";
        GetWindowThreadProcessId(window, &owner);
        GetClassNameA(window, name, sizeof name);
        if (owner != monitor->processId_ || std::string(name) != "RurevovMonitor") return TRUE;
        monitor->window_ = window;
        return FALSE;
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
         erase_ = nullptr;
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
        EXPECT_EQ("E: status changed", monitor.StatusText());
        sim.With([](korsim::SimWorld &world) { world['D'].statusFlags2 = 0x20; });
        EXPECT_TRUE(Eventually([&] {
            return monitor.ListRows()[0][2] == "flags 3  flags2 20  flags3 0  value 0";
        })) << Show(monitor.ListRows());
        EXPECT_EQ(3u, Registrations(sim, KOR_CALLBACK_DRIVE_STATUS));

        // A user notification, raised by the driver.
        ASSERT_TRUE(RaiseNotification(sim, 7, -2));
        EXPECT_TRUE(Eventually([&] {
            return monitor.StatusText() == "Notification from the driver: code 7, detail -2";
        })) << monitor.StatusText();
        EXPECT_TRUE(Eventually([&] {
            return Registrations(sim, KOR_CALLBACK_USER_NOTIFICATION) == 1;
        })) << "the notification was not registered again";

        // The erase of E: runs to its end; its new medium has the format and no label.
        // The bar moves with the drive's progress words on the way.
        monitor.EraseRow(1);
        bool partway = false;
        EXPECT_TRUE(Eventually([&] {
            int position = monitor.ProgressPosition();
            partway = partway || (position > 0 && position < 100);
            return monitor.StatusText() == "E: erase over";
        })) << monitor.StatusText();
        EXPECT_TRUE(partway) << "the progress bar showed no step between 0 and 100";
        EXPECT_EQ(100, monitor.ProgressPosition());
        EXPECT_TRUE(monitor.EraseEnabled());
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

}  // namespace

// watch: the drives from D to Z, then each change of their status and each user notification
// of the driver as it happens, through the C++ layer rurevov.hpp: queries that give
// std::optional records and std::string texts, callbacks as lambdas, and owners that cancel
// whatever is still registered when they go out of scope.
//
// A registration fires once, so each lambda registers again, measured from the status it has
// just read. The lambdas run on this thread, which called InitCallbacks, while its message
// loop dispatches.
//   usage: watch [count]   (ends after count events; without a count, Ctrl+C ends it)
#include <windows.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "rurevov.hpp"

namespace {

DWORD mainThread;

class Watcher {
public:
    explicit Watcher(long count) : left_(count) {}

    // Lists the drive and watches it; false when it does not answer.
    bool Add(int drive) {
        std::optional<rurevov::DriveStatus> status = rurevov::GetDriveStatus(drive);
        if (!status) return false;
        std::optional<rurevov::MediaInfo> medium = rurevov::GetMediaInfo(drive);
        std::string name = rurevov::GetDriveName(drive);
        std::printf("%c:  %s, %s\n", drive, name.empty() ? "(no name)" : name.c_str(),
                    !medium || (medium->label.empty() && medium->formatName.empty())
                        ? "no medium"
                        : ("medium \"" + medium->label + "\"").c_str());
        seen_[drive] = *status;
        WatchDrive(drive);
        return true;
    }

    void WatchNotifications() {
        notification_ = rurevov::OnUserNotification([this] {
            if (std::optional<rurevov::UserNotification> notice = rurevov::GetUserNotification())
                std::printf("notification: code %d, detail %d\n", notice->code, notice->detail);
            Counted();
            WatchNotifications();
        });
    }

private:
    // Every bit of every status word counts as a change.
    void WatchDrive(int drive) {
        const rurevov::DriveStatusFilter everything = {~0ull, ~0u, ~0u};
        watches_[drive] = rurevov::OnDriveStatusChange(drive, seen_[drive], everything,
                                                       [this, drive] { Changed(drive); });
        if (!watches_[drive])
            std::fprintf(stderr, "watch: %c: refused the status callback\n", drive);
    }

    void Changed(int drive) {
        std::optional<rurevov::DriveStatus> status = rurevov::GetDriveStatus(drive);
        if (!status) {
            std::printf("%c:  no longer answers\n", drive);
        } else {
            const rurevov::DriveStatus &was = seen_[drive];
            std::printf("%c:  status changed:", drive);
            if (status->flags != was.flags)
                std::printf("  flags %" PRIx64 " -> %" PRIx64, was.flags, status->flags);
            if (status->flags2 != was.flags2)
                std::printf("  flags2 %" PRIx32 " -> %" PRIx32, was.flags2, status->flags2);
            if (status->flags3 != was.flags3)
                std::printf("  flags3 %" PRIx32 " -> %" PRIx32, was.flags3, status->flags3);
            if (status->value != was.value)
                std::printf("  value %" PRIu32 " -> %" PRIu32, was.value, status->value);
            std::printf("\n");
            seen_[drive] = *status;
        }
        Counted();
        WatchDrive(drive);
    }

    void Counted() {
        std::fflush(stdout);
        if (left_ > 0 && --left_ == 0) PostQuitMessage(0);
    }

    std::map<int, rurevov::DriveStatus> seen_;
    std::map<int, rurevov::Registration> watches_;
    rurevov::Registration notification_;
    long left_;  // events until the end; 0 for no end
};

// Ctrl+C and the console's close run here, on a thread of their own: the main thread ends its
// message loop, and the owners cancel the registrations on their way out.
BOOL WINAPI OnConsoleEvent(DWORD) {
    PostThreadMessageA(mainThread, WM_QUIT, 0, 0);
    return TRUE;
}

}  // namespace

int main(int argc, char **argv) {
    char *end = nullptr;
    long count = argc == 2 ? std::strtol(argv[1], &end, 10) : 0;
    if (argc > 2 || (argc == 2 && (*end != '\0' || count < 1))) {
        std::fprintf(stderr, "usage: watch [count]   (a count of events from 1 on)\n");
        return 2;
    }
    mainThread = GetCurrentThreadId();
    const char *noDrive = "watch: no drive answers (no drive from D to Z, or no driver)\n";
    // The callback window needs the driver, and a window that the system lets this thread
    // make; a drive that answers shows which of the two is missing.
    if (!rurevov::InitCallbacks()) {
        bool answers = false;
        for (int drive = KOR_DRIVE_FIRST; drive <= KOR_DRIVE_LAST && !answers; ++drive)
            answers = rurevov::GetDriveStatus(drive).has_value();
        std::fputs(answers ? "watch: the driver answers, but the callback window could not be "
                             "made on this thread, so no callback can arrive\n"
                           : noDrive,
                   stderr);
        return 1;
    }
    Watcher watcher(count);
    bool any = false;
    for (int drive = KOR_DRIVE_FIRST; drive <= KOR_DRIVE_LAST; ++drive) any |= watcher.Add(drive);
    if (!any) {
        std::fputs(noDrive, stderr);
        return 1;
    }
    watcher.WatchNotifications();
    std::printf("watching%s\n", count == 0 ? " (Ctrl+C ends)" : "");
    std::fflush(stdout);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);

    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}

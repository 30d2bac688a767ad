// ZIVIDIV commands that wait for the driver: ERASE, with a progress bar and the operation's
// status callback, and WATCH, which prints each drive-status callback. Callbacks run on this
// thread while it dispatches messages; they get only a context value, so what they need sits
// in the statics below.
#include <windows.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "letters.h"
#include "zividiv.h"

namespace {

// Dispatches messages (and so callbacks) for up to `ms` milliseconds. An interruptible wait
// returns false as soon as the program is interrupted.
bool DispatchFor(DWORD ms, bool interruptible = true) {
    HANDLE interrupt = InterruptEvent();
    DWORD start = GetTickCount();
    for (DWORD passed = 0; passed < ms; passed = GetTickCount() - start) {
        if (interruptible && Interrupted()) return false;
        MsgWaitForMultipleObjects(interruptible ? 1 : 0, &interrupt, FALSE, ms - passed,
                                  QS_ALLINPUT);
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    return !(interruptible && Interrupted());
}

// The progress bar. On a console it is redrawn in place and owns its line until a message is
// printed over it; into a pipe or a file it is a line of its own at each quarter.
struct Bar {
    bool interactive;
    bool shown;       // a redrawn bar is on the current line
    int lastQuarter;  // the last quarter printed as a line
} bar = {false, false, -1};

void Say(const char *line) {
    std::printf("%s%s\n", bar.shown ? "\r                                          \r" : "", line);
    bar.shown = false;
    std::fflush(stdout);
}

// Leaves a redrawn bar as it stands and goes on below it.
void EndBar() {
    if (bar.shown) std::printf("\n");
    bar.shown = false;
}

// Progress words 0 and 1 of the drive: units done and units in all, while the driver knows them.
void DrawBar(int drive, bool over) {
    uint32_t progress[8] = {};
    exports.GetDriveProgress(drive, progress);
    int percent = over               ? 100
                  : progress[1] != 0 ? int(uint64_t(progress[0]) * 100 / progress[1])
                                     : 0;
    if (percent > 100) percent = 100;
    if (!bar.interactive && percent / 25 == bar.lastQuarter) return;
    const int width = 30;
    char filled[width + 1];
    for (int i = 0; i < width; ++i) filled[i] = i < percent * width / 100 ? '#' : '.';
    filled[width] = '\0';
    if (bar.interactive) {
        std::printf("\r    [%s] %3d%%%s", filled, percent, over ? "\n" : "");
        bar.shown = !over;
    } else {
        std::printf("    [%s] %3d%%\n", filled, percent);
        bar.lastQuarter = percent / 25;
    }
    std::fflush(stdout);
}

struct Erase {
    uint32_t handle;
    uint32_t registration;
    int callbacks;
} erase;

void KOR_CALL OnEraseStatusChange(uint32_t) {
    erase.registration = 0;
    ++erase.callbacks;
    KorOpStatus status = {};
    if (exports.GetOpStatusEx(erase.handle, &status) == 0) {
        Say("    callback: the erase's status changed, and can no longer be read");
        return;
    }
    char line[96];
    std::snprintf(line, sizeof line, "    callback: the erase's status changed to state %u%s",
                  status.state, status.state == KOR_OP_STATE_OVER ? " (over)" : "");
    Say(line);
    if (status.state != KOR_OP_STATE_OVER)
        erase.registration =
            exports.CallOnOpStatusChange(erase.handle, &status, OnEraseStatusChange, 0);
}

struct Watch {
    int drive;
    uint64_t flags;
    uint32_t flags2, flags3, value;
    uint32_t registration;
    int changes;
} watch;

void KOR_CALL OnDriveStatusChange(uint32_t);

// Registers for the next change of any status bit from the status last seen.
uint32_t WatchDriveStatus() {
    return exports.CallOnDriveStatusChange2(watch.drive, static_cast<int64_t>(watch.flags),
                                        watch.flags2, watch.flags3, watch.value, -1, ~0u, ~0u,
                                        OnDriveStatusChange, 0);
}

void KOR_CALL OnDriveStatusChange(uint32_t) {
    watch.registration = 0;
    uint64_t flags = 0;
    uint32_t flags2 = 0, flags3 = 0, value = 0;
    if (exports.GetDriveStatus2(watch.drive, &flags, &flags2, &flags3, &value) == 0) {
        Say("    callback: the drive's status changed, and can no longer be read");
        return;
    }
    ++watch.changes;
    // The words that changed, each as it was and as it is.
    std::printf("%c:  status changed:", watch.drive);
    if (flags != watch.flags)
        std::printf("  flags %016" PRIx64 " -> %016" PRIx64, watch.flags, flags);
    if (flags2 != watch.flags2) std::printf("  flags2 %08x -> %08x", watch.flags2, flags2);
    if (flags3 != watch.flags3) std::printf("  flags3 %08x -> %08x", watch.flags3, flags3);
    if (value != watch.value) std::printf("  value %u -> %u", watch.value, value);
    std::printf("\n");
    std::fflush(stdout);
    watch.flags = flags;
    watch.flags2 = flags2;
    watch.flags3 = flags3;
    watch.value = value;
    watch.registration = WatchDriveStatus();
}

// Asks on the console whether to erase the drive's medium; true for an answer that begins with Y.
bool Confirmed(int drive) {
    char name[KOR_DRIVE_DISPLAY_NAME_SIZE] = "", label[80] = "", format[32] = "";
    exports.GetDriveName(drive, name, sizeof name);
    exports.GetMediaInfo(drive, label, sizeof label, format, sizeof format, nullptr);
    std::string medium =
        label[0] != '\0' ? std::string("the medium \"") + label + "\"" : "the medium";
    std::string where = name[0] != '\0' ? std::string(" (") + name + ")" : "";
    std::printf("Erase %s in %c:%s? All data on it will be lost. [y/N] ", medium.c_str(), drive,
                where.c_str());
    std::fflush(stdout);
    char answer[16];
    return std::fgets(answer, sizeof answer, stdin) != nullptr &&
           kor::UpperLetter(answer[0]) == 'Y';
}

// How long an erase aborted after an interruption is followed until the driver reports it over.
const DWORD kAbortWaitMs = 30000;

}  // namespace

int EraseCommand(int drive, const std::vector<std::string> &args) {
    bool ask = args.size() == 2;
    if (!ask && !SameWord(args[2].c_str(), "/Y"))
        return UsageError("'%s' is not an option of ERASE (/Y erases without asking)",
                          args[2].c_str());
    DWORD mode;
    if (ask && !GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode))
        return UsageError("ERASE asks before it erases, and its input is not a console; "
                          "/Y erases without asking");
    if (!DrivePresent(drive)) return kFailed;
    if (ask && !Confirmed(drive)) {
        std::printf("%c:  not erased\n", drive);
        return kFailed;
    }
    ClaimInterrupts();
    bool callbacks = exports.InitCallbacks1(nullptr) != 0;
    if (Interrupted()) return kInterrupted;
    erase.handle = exports.StartEraseOp(drive, 0);
    if (erase.handle == 0) {
        return Fail(
            "drive %c: did not start the erase (no medium, a format that cannot be "
            "erased, or refused)",
            drive);
    }
    std::printf("%c:  erasing\n", drive);
    bar.interactive = GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_CHAR;
    KorOpStatus status = {};
    bool readable = exports.GetOpStatusEx(erase.handle, &status) != 0;
    if (readable && callbacks)
        erase.registration =
            exports.CallOnOpStatusChange(erase.handle, &status, OnEraseStatusChange, 0);
    bool interrupted = false;
    while (readable && status.state != KOR_OP_STATE_OVER && !interrupted) {
        DrawBar(drive, false);
        interrupted = !DispatchFor(100);
        readable = exports.GetOpStatusEx(erase.handle, &status) != 0;
    }
    bool aborted = false;
    if (interrupted && readable && status.state != KOR_OP_STATE_OVER) {
        aborted = exports.AbortOp(erase.handle) != 0;
        for (DWORD start = GetTickCount();
             aborted && readable && status.state != KOR_OP_STATE_OVER &&
             GetTickCount() - start < kAbortWaitMs;) {
            DispatchFor(100, false);
            readable = exports.GetOpStatusEx(erase.handle, &status) != 0;
        }
    } else if (readable) {
        DrawBar(drive, true);
        // The callback for the end may still be on its way.
        for (int i = 0; i < 20 && erase.registration != 0; ++i) {
            if (!DispatchFor(100)) break;
        }
    }
    bool over = readable && status.state == KOR_OP_STATE_OVER;
    if (erase.registration != 0) exports.CancelCallback(erase.registration);
    exports.FreeOpHandle(erase.handle);
    EndBar();
    if (!readable) {
        Fail("drive %c: the erase's status can no longer be read", drive);
        return interrupted ? kInterrupted : kFailed;
    }
    if (interrupted && !aborted && !over) {
        Fail("drive %c: interrupted, but the driver refused to abort the erase", drive);
        return kInterrupted;
    }
    if (interrupted && !over) {
        Fail("drive %c: interrupted; the erase was aborted, but is not over after %lu seconds",
             drive, kAbortWaitMs / 1000);
        return kInterrupted;
    }
    char line[64];
    std::snprintf(line, sizeof line,
                  aborted ? "%c:  erase interrupted and aborted" : "%c:  erase over", drive);
    Say(line);
    return aborted ? kInterrupted : kSucceeded;
}

int WatchCommand(int drive, const std::vector<std::string> &args) {
    long seconds = -1;
    if (args.size() == 3) {
        char *end = nullptr;
        seconds = std::strtol(args[2].c_str(), &end, 10);
        if (*end != '\0' || seconds < 1 || seconds > 86400)
            return UsageError("'%s' is not a number of seconds from 1 to 86400", args[2].c_str());
    }
    watch.drive = drive;
    if (!DrivePresent(drive)) return kFailed;
    if (exports.GetDriveStatus2(drive, &watch.flags, &watch.flags2, &watch.flags3,
                                &watch.value) == 0)
        return Fail("drive %c: no longer answers", drive);
    ClaimInterrupts();
    if (exports.InitCallbacks1(nullptr) == 0)
        return Fail("the library cannot deliver callbacks here");
    if (Interrupted()) return kInterrupted;
    watch.registration = WatchDriveStatus();
    if (watch.registration == 0) return Fail("drive %c: refused the status callback", drive);
    if (seconds > 0) {
        std::printf("%c:  watching the status for %ld seconds\n", drive, seconds);
    } else {
        std::printf("%c:  watching the status (Ctrl+C ends)\n", drive);
    }
    std::fflush(stdout);
    bool interrupted = false;
    for (long left = seconds; left != 0 && !interrupted; left -= left > 0 ? 1 : 0)
        interrupted = !DispatchFor(1000);
    if (watch.registration != 0) exports.CancelCallback(watch.registration);
    std::printf("%c:  %d change%s seen\n", drive, watch.changes, watch.changes == 1 ? "" : "s");
    return interrupted ? kInterrupted : kSucceeded;
}

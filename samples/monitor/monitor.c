/* monitor: a drive monitor window. The list shows every present drive from D to Z with its
   name, status words and medium label, and is kept current by drive-status callbacks; the
   status bar shows the driver's user notifications; the Erase button erases the medium in
   the selected drive, with a progress bar fed by the drive's progress words, and learns of the
   erase's end from an operation-status callback.

   Everything happens on the window's thread: KorInitCallbacks1 runs there (in WM_CREATE), so
   the library's callback window belongs to it, and every callback runs inside this thread's
   message loop, where it may touch the controls directly. A registration fires once: each
   callback registers again, measured from the status it has just read, so no change between
   two registrations goes unseen.
   usage: monitor */
#include <inttypes.h>
#include <stdio.h>
#include <windows.h>
#include <commctrl.h>

#include "rurevov.h"

enum { ID_LIST = 100, ID_ERASE, ID_PROGRESS, ID_STATUS, ID_PROGRESS_TIMER = 1 };
enum { COLUMN_DRIVE, COLUMN_NAME, COLUMN_STATUS, COLUMN_MEDIUM };

/* A listed drive, by letter; row is -1 for a drive that is not listed. */
typedef struct Drive {
    int row;
    uint64_t flags;
    uint32_t flags2, flags3, value;
    uint32_t registration;
} Drive;

static struct Monitor {
    HWND window, list, erase, progress, status;
    Drive drives[26];
    uint32_t notification; /* the user-notification registration */
    int eraseDrive;        /* 0 while no erase runs */
    uint32_t eraseHandle;
    uint32_t eraseRegistration;
} monitor;

static Drive *DriveOf(int letter) { return &monitor.drives[letter - 'A']; }

static void Notify(const char *text) { SendMessageA(monitor.status, SB_SETTEXTA, 0, (LPARAM)text); }

static void KOR_CALL OnDriveStatusChange(uint32_t letter);
static void KOR_CALL OnUserNotification(uint32_t context);
static void KOR_CALL OnEraseStatusChange(uint32_t context);

/* Registers for the drive's next change in any status bit, from the words last read. */
static void WatchDrive(int letter) {
    Drive *drive = DriveOf(letter);
    drive->registration =
        KorCallOnDriveStatusChange2(letter, (int64_t)drive->flags, drive->flags2, drive->flags3,
                                    drive->value, -1, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                    OnDriveStatusChange, (uint32_t)letter);
    if (drive->registration == 0) {
        char text[96];
        snprintf(text, sizeof text, "%c: refused the status callback; its row stays as it is",
                 letter);
        Notify(text);
    }
}

/* Shows the drive's status words (read last) and its medium (read now) in its row. */
static void ShowDrive(int letter) {
    Drive *drive = DriveOf(letter);
    char text[100], label[KOR_MEDIA_LABEL_SIZE], format[KOR_MEDIA_FORMAT_NAME_SIZE];
    snprintf(text, sizeof text, "flags %" PRIx64 "  flags2 %" PRIx32 "  flags3 %" PRIx32
             "  value %" PRIu32, drive->flags, drive->flags2, drive->flags3, drive->value);
    ListView_SetItemText(monitor.list, drive->row, COLUMN_STATUS, text);
    if (KorGetMediaInfo(letter, label, sizeof label, format, sizeof format, NULL) == 0 ||
        (label[0] == '\0' && format[0] == '\0')) {
        snprintf(label, sizeof label, "(no medium)");
    } else if (label[0] == '\0') {
        snprintf(label, sizeof label, "(no label)");
    }
    ListView_SetItemText(monitor.list, drive->row, COLUMN_MEDIUM, label);
}

/* Lists every drive that answers, and watches each. */
static void ListDrives(void) {
    int letter, rows = 0, refused = 0;
    for (letter = 'A'; letter <= 'Z'; ++letter) DriveOf(letter)->row = -1;
    for (letter = KOR_DRIVE_FIRST; letter <= KOR_DRIVE_LAST; ++letter) {
        Drive *drive = DriveOf(letter);
        char text[KOR_DRIVE_NAME_SIZE];
        LVITEMA item = {0};
        if (KorGetDriveStatus2(letter, &drive->flags, &drive->flags2, &drive->flags3,
                               &drive->value) == 0)
            continue;
        snprintf(text, sizeof text, "%c:", letter);
        item.mask = LVIF_TEXT | LVIF_PARAM;
        item.iItem = rows;
        item.pszText = text;
        item.lParam = letter;
        drive->row = (int)SendMessageA(monitor.list, LVM_INSERTITEMA, 0, (LPARAM)&item);
        if (KorGetDriveName(letter, text, sizeof text) == 0 || text[0] == '\0')
            snprintf(text, sizeof text, "(no name)");
        ListView_SetItemText(monitor.list, drive->row, COLUMN_NAME, text);
        ShowDrive(letter);
        WatchDrive(letter);
        refused += drive->registration == 0;
        ++rows;
    }
    if (rows == 0) {
        Notify("No drive answers (no drive from D to Z, or no driver)");
        return;
    }
    ListView_SetItemState(monitor.list, 0, LVIS_SELECTED | LVIS_FOCUSED,
                          LVIS_SELECTED | LVIS_FOCUSED);
    if (refused == 0) Notify("Watching the drives"); /* else the refusal stays in view */
}

static void KOR_CALL OnDriveStatusChange(uint32_t letter) {
    Drive *drive = DriveOf((int)letter);
    char text[64];
    drive->registration = 0; /* fired, so released by the library */
    if (KorGetDriveStatus2((int)letter, &drive->flags, &drive->flags2, &drive->flags3,
                           &drive->value) == 0) {
        ListView_SetItemText(monitor.list, drive->row, COLUMN_STATUS, "(not answering)");
        snprintf(text, sizeof text, "%c: does not answer", (int)letter);
    } else {
        ShowDrive((int)letter);
        snprintf(text, sizeof text, "%c: status changed", (int)letter);
    }
    Notify(text);
    WatchDrive((int)letter);
}

static void KOR_CALL OnUserNotification(uint32_t context) {
    int code = 0, detail = 0;
    char text[96];
    (void)context;
    monitor.notification = 0;
    if (KorGetUserNotificationCode(&code, &detail) != 0) {
        snprintf(text, sizeof text, "Notification from the driver: code %d, detail %d", code,
                 detail);
        Notify(text);
    }
    monitor.notification = KorCallOnUserNotification(OnUserNotification, 0);
}

/* Ends the erase's part of the window: the handle released, the button back. */
static void EndErase(const char *how) {
    char text[96];
    int letter = monitor.eraseDrive;
    KillTimer(monitor.window, ID_PROGRESS_TIMER);
    if (monitor.eraseRegistration != 0) KorCancelCallback(monitor.eraseRegistration);
    monitor.eraseRegistration = 0;
    KorFreeOpHandle(monitor.eraseHandle);
    monitor.eraseHandle = 0;
    monitor.eraseDrive = 0;
    EnableWindow(monitor.erase, TRUE);
    if (DriveOf(letter)->row >= 0) ShowDrive(letter); /* an erase leaves a new medium */
    snprintf(text, sizeof text, "%c: %s", letter, how);
    Notify(text);
}

/* Registers for the erase's next status change, from the status given. */
static int WatchErase(const KorOpStatus *status) {
    monitor.eraseRegistration =
        KorCallOnOpStatusChange(monitor.eraseHandle, status, OnEraseStatusChange, 0);
    return monitor.eraseRegistration != 0;
}

/* The erase's state after a change, or after its start. */
static void FollowErase(void) {
    KorOpStatus status;
    if (KorGetOpStatusEx(monitor.eraseHandle, &status) == 0) {
        EndErase("the erase's status can no longer be read");
    } else if (status.state == KOR_OP_STATE_OVER) {
        SendMessageA(monitor.progress, PBM_SETPOS, 100, 0);
        EndErase("erase over");
    } else if (!WatchErase(&status)) {
        KorAbortOp(monitor.eraseHandle);
        EndErase("the driver refused the erase's status callback; erase aborted");
    }
}

static void KOR_CALL OnEraseStatusChange(uint32_t context) {
    (void)context;
    monitor.eraseRegistration = 0;
    if (monitor.eraseHandle != 0) FollowErase();
}

/* The progress bar follows the drive's progress words 0 (done) and 1 (in all). */
static void ShowProgress(void) {
    uint32_t progress[KOR_DRIVE_PROGRESS_WORDS] = {0};
    uint64_t percent;
    if (KorGetDriveProgress(monitor.eraseDrive, progress) == 0 || progress[1] == 0) return;
    percent = progress[0] >= progress[1] ? 100 : (uint64_t)progress[0] * 100 / progress[1];
    SendMessageA(monitor.progress, PBM_SETPOS, (WPARAM)percent, 0);
}

static void StartErase(void) {
    char text[128];
    int row = ListView_GetNextItem(monitor.list, -1, LVNI_SELECTED);
    LVITEMA item = {0};
    if (monitor.eraseDrive != 0) return;
    if (row < 0) {
        Notify("Select a drive to erase");
        return;
    }
    item.mask = LVIF_PARAM;
    item.iItem = row;
    SendMessageA(monitor.list, LVM_GETITEMA, 0, (LPARAM)&item);
    monitor.eraseHandle = KorStartEraseOp((int)item.lParam, 0);
    if (monitor.eraseHandle == 0) {
        snprintf(text, sizeof text,
                 "%c: the erase did not start (no medium, a format that cannot be erased, "
                 "or refused)",
                 (int)item.lParam);
        Notify(text);
        return;
    }
    monitor.eraseDrive = (int)item.lParam;
    EnableWindow(monitor.erase, FALSE);
    SendMessageA(monitor.progress, PBM_SETPOS, 0, 0);
    snprintf(text, sizeof text, "%c: erasing", monitor.eraseDrive);
    Notify(text);
    SetTimer(monitor.window, ID_PROGRESS_TIMER, 100, NULL);
    FollowErase();
}

static HWND Control(const char *windowClass, const char *text, DWORD style, int id) {
    HWND control = CreateWindowExA(0, windowClass, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0,
                                   0, monitor.window, (HMENU)(INT_PTR)id, NULL, NULL);
    SendMessageA(control, WM_SETFONT, (WPARAM)GetStockObject(DEFAULT_GUI_FONT), FALSE);
    return control;
}

static void AddColumn(int index, const char *title, int width) {
    LVCOLUMNA column = {0};
    column.mask = LVCF_TEXT | LVCF_WIDTH;
    column.pszText = (char *)title;
    column.cx = width;
    SendMessageA(monitor.list, LVM_INSERTCOLUMNA, (WPARAM)index, (LPARAM)&column);
}

static void Create(HWND window) {
    monitor.window = window;
    monitor.list = Control(WC_LISTVIEWA, "", WS_BORDER | LVS_REPORT | LVS_SINGLESEL |
                           LVS_SHOWSELALWAYS, ID_LIST);
    ListView_SetExtendedListViewStyle(monitor.list, LVS_EX_FULLROWSELECT);
    AddColumn(COLUMN_DRIVE, "Drive", 50);
    AddColumn(COLUMN_NAME, "Name", 150);
    AddColumn(COLUMN_STATUS, "Status", 250);
    AddColumn(COLUMN_MEDIUM, "Medium", 130);
    monitor.erase = Control(WC_BUTTONA, "&Erase", BS_PUSHBUTTON, ID_ERASE);
    monitor.progress = Control(PROGRESS_CLASSA, "", 0, ID_PROGRESS);
    monitor.status = Control(STATUSCLASSNAMEA, "", SBARS_SIZEGRIP, ID_STATUS);

    if (KorInitCallbacks1(window) == 0) {
        Notify("The library cannot deliver callbacks (no driver)");
        EnableWindow(monitor.erase, FALSE);
        return;
    }
    ListDrives();
    monitor.notification = KorCallOnUserNotification(OnUserNotification, 0);
}

static void Layout(int width, int height) {
    RECT bar;
    int bottom;
    SendMessageA(monitor.status, WM_SIZE, 0, 0);
    GetWindowRect(monitor.status, &bar);
    bottom = height - (bar.bottom - bar.top);
    MoveWindow(monitor.list, 8, 8, width - 16, bottom - 52, TRUE);
    MoveWindow(monitor.erase, 8, bottom - 36, 90, 28, TRUE);
    MoveWindow(monitor.progress, 106, bottom - 32, width - 114, 20, TRUE);
}

/* What the window still holds at its end goes back to the driver. */
static void Destroy(void) {
    int letter;
    if (monitor.eraseDrive != 0) {
        KorAbortOp(monitor.eraseHandle);
        EndErase("erase aborted");
    }
    for (letter = 'A'; letter <= 'Z'; ++letter) {
        if (DriveOf(letter)->registration != 0) KorCancelCallback(DriveOf(letter)->registration);
        DriveOf(letter)->registration = 0;
    }
    if (monitor.notification != 0) KorCancelCallback(monitor.notification);
    monitor.notification = 0;
    PostQuitMessage(0);
}

static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_CREATE:
        Create(window);
        return 0;
    case WM_SIZE:
        Layout(LOWORD(lParam), HIWORD(lParam));
        return 0;
    case WM_COMMAND:
        if (LOWORD(wParam) == ID_ERASE) StartErase();
        return 0;
    case WM_TIMER:
        if (wParam == ID_PROGRESS_TIMER && monitor.eraseDrive != 0) ShowProgress();
        return 0;
    case WM_DESTROY:
        Destroy();
        return 0;
    default:
        return DefWindowProcA(window, message, wParam, lParam);
    }
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    INITCOMMONCONTROLSEX controls = {sizeof controls,
                                     ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS | ICC_BAR_CLASSES};
    WNDCLASSA windowClass = {0};
    MSG message;
    HWND window;
    (void)previous;
    (void)commandLine;

    InitCommonControlsEx(&controls);
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursor(NULL, IDC_ARROW);
    windowClass.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = "RurevovMonitor";
    if (RegisterClassA(&windowClass) == 0) return 1;
    window = CreateWindowExA(0, windowClass.lpszClassName, "Drive monitor",
                             WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 640, 300, NULL,
                             NULL, instance, NULL);
    if (window == NULL) return 1;
    ShowWindow(window, show);
    while (GetMessageA(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return (int)message.wParam;
}

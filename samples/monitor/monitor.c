/* monitor: a drive monitor window. The list shows every present drive from D to Z with its
   name, status words and medium label, and is kept current by drive-status callbacks. The
   Erase button asks first, naming the drive and its medium, then erases the medium in the
   selected drive, with a progress bar fed by the drive's progress words; Abort asks the driver
   to end the erase. The erase learns of its end from operation-status callbacks and releases
   its handle only then. The status bar keeps the erase's state in its first part and shows the
   drives' changes and the driver's user notifications in the second.

   Everything happens on the window's thread: KorInitCallbacks1 runs there (in WM_CREATE), so
   the library's callback window belongs to it, and every callback runs inside this thread's
   message loop, where it may touch the controls directly. A registration fires once: each
   callback registers again, measured from the status it has just read, so no change between
   two registrations goes unseen.
   usage: monitor */
#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>
#include <commctrl.h>

#include "rurevov.h"

enum { ID_LIST = 100, ID_ERASE, ID_ABORT, ID_PROGRESS, ID_STATUS, ID_PROGRESS_TIMER = 1 };
enum { COLUMN_DRIVE, COLUMN_NAME, COLUMN_STATUS, COLUMN_MEDIUM };
/* The status bar's parts: the erase's state, which stays until the next erase, and the news. */
enum { PART_ERASE, PART_NEWS };

/* A listed drive, by letter; row is -1 for a drive that is not listed. */
typedef struct Drive {
    int row;
    uint64_t flags;
    uint32_t flags2, flags3, value;
    uint32_t registration;
} Drive;

/* The medium in a drive, as KorGetMediaInfo gives it. */
typedef struct Medium {
    char label[KOR_MEDIA_LABEL_SIZE], format[KOR_MEDIA_FORMAT_NAME_SIZE];
} Medium;

static struct Monitor {
    HWND window, list, erase, abort, progress, status;
    Drive drives[26];
    uint32_t notification; /* the user-notification registration */
    int eraseDrive;        /* 0 while no erase runs */
    int aborting;          /* the driver took the abort; the erase's end is still to come */
    uint32_t eraseHandle;
    uint32_t eraseRegistration;
} monitor;

static Drive *DriveOf(int letter) { return &monitor.drives[letter - 'A']; }

/* Disables a control; the focus, if it has it, goes to the list, where the keys still work. */
static void Disable(HWND control) {
    if (GetFocus() == control) SetFocus(monitor.list);
    EnableWindow(control, FALSE);
}

/* Shows a formatted text in a part of the status bar. */
static void Show(int part, const char *format, ...) {
    char text[160];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    SendMessageA(monitor.status, SB_SETTEXTA, (WPARAM)part, (LPARAM)text);
}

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
    if (drive->registration == 0)
        Show(PART_NEWS, "%c: refused the status callback; its row stays as it is", letter);
}

/* Reads the drive's medium; 0 when it has none (or does not answer). */
static int ReadMedium(int letter, Medium *medium) {
    medium->label[0] = medium->format[0] = '\0';
    return KorGetMediaInfo(letter, medium->label, sizeof medium->label, medium->format,
                           sizeof medium->format, NULL) != 0 &&
           (medium->label[0] != '\0' || medium->format[0] != '\0');
}

/* Shows the drive's status words (read last) and its medium (read now) in its row. */
static void ShowDrive(int letter) {
    Drive *drive = DriveOf(letter);
    Medium medium;
    char text[100];
    snprintf(text, sizeof text, "flags %" PRIx64 "  flags2 %" PRIx32 "  flags3 %" PRIx32
             "  value %" PRIu32, drive->flags, drive->flags2, drive->flags3, drive->value);
    ListView_SetItemText(monitor.list, drive->row, COLUMN_STATUS, text);
    if (!ReadMedium(letter, &medium))
        snprintf(medium.label, sizeof medium.label, "(no medium)");
    else if (medium.label[0] == '\0')
        snprintf(medium.label, sizeof medium.label, "(no label)");
    ListView_SetItemText(monitor.list, drive->row, COLUMN_MEDIUM, medium.label);
}

/* Lists every drive that answers, and watches each when callbacks can be delivered. */
static void ListDrives(int watch) {
    int letter, rows = 0, refused = 0;
    for (letter = 'A'; letter <= 'Z'; ++letter) DriveOf(letter)->row = -1;
    for (letter = KOR_DRIVE_FIRST; letter <= KOR_DRIVE_LAST; ++letter) {
        Drive *drive = DriveOf(letter);
        char text[KOR_DRIVE_DISPLAY_NAME_SIZE];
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
        if (KorGetDriveName(letter, text, sizeof text) == 0)
            snprintf(text, sizeof text, "(no name)");
        ListView_SetItemText(monitor.list, drive->row, COLUMN_NAME, text);
        ShowDrive(letter);
        if (watch) {
            WatchDrive(letter);
            refused += drive->registration == 0;
        }
        ++rows;
    }
    /* Erase follows its erase by callbacks, so it needs both a drive and the callbacks. */
    EnableWindow(monitor.erase, rows != 0 && watch);
    if (rows == 0) {
        Show(PART_NEWS, "No drive answers (no drive from D to Z, or no driver)");
        return;
    }
    ListView_SetItemState(monitor.list, 0, LVIS_SELECTED | LVIS_FOCUSED,
                          LVIS_SELECTED | LVIS_FOCUSED);
    if (!watch)
        Show(PART_NEWS, "No callback window: the list is not kept current, and Erase is off");
    else if (refused == 0)
        Show(PART_NEWS, "Watching the drives"); /* else the refusal stays in view */
}

static void KOR_CALL OnDriveStatusChange(uint32_t letter) {
    Drive *drive = DriveOf((int)letter);
    drive->registration = 0; /* fired, so released by the library */
    if (KorGetDriveStatus2((int)letter, &drive->flags, &drive->flags2, &drive->flags3,
                           &drive->value) == 0) {
        ListView_SetItemText(monitor.list, drive->row, COLUMN_STATUS, "(not answering)");
        Show(PART_NEWS, "%c: does not answer", (int)letter);
    } else {
        ShowDrive((int)letter);
        Show(PART_NEWS, "%c: status changed", (int)letter);
    }
    WatchDrive((int)letter);
}

static void KOR_CALL OnUserNotification(uint32_t context) {
    int code = 0, detail = 0;
    (void)context;
    monitor.notification = 0;
    if (KorGetUserNotificationCode(&code, &detail) != 0)
        Show(PART_NEWS, "Notification from the driver: code %d, detail %d", code, detail);
    monitor.notification = KorCallOnUserNotification(OnUserNotification, 0);
}

/* Ends the erase's part of the window: the handle released, the bar and the buttons back. */
static void EndErase(const char *how) {
    int letter = monitor.eraseDrive;
    KillTimer(monitor.window, ID_PROGRESS_TIMER);
    if (monitor.eraseRegistration != 0) KorCancelCallback(monitor.eraseRegistration);
    monitor.eraseRegistration = 0;
    KorFreeOpHandle(monitor.eraseHandle);
    monitor.eraseHandle = 0;
    monitor.eraseDrive = 0;
    monitor.aborting = 0;
    SendMessageA(monitor.progress, PBM_SETPOS, 0, 0);
    Disable(monitor.abort);
    EnableWindow(monitor.erase, TRUE);
    if (DriveOf(letter)->row >= 0) ShowDrive(letter); /* an erase may leave a new medium */
    Show(PART_ERASE, "%c: %s", letter, how);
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
        Show(PART_NEWS, "%c: the erase's status can no longer be read", monitor.eraseDrive);
        EndErase("erase status lost");
    } else if (status.state == KOR_OP_STATE_OVER) {
        EndErase(monitor.aborting ? "erase aborted" : "erase over");
    } else if (!WatchErase(&status)) {
        /* Without the callback the erase's end would go unseen. */
        KorAbortOp(monitor.eraseHandle);
        Show(PART_NEWS, "%c: the driver refused the erase's status callback",
             monitor.eraseDrive);
        EndErase("erase aborted");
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

/* Asks whether to erase the medium in the drive of the row; the default answer is Cancel. */
static int ConfirmErase(int letter, int row, const Medium *medium) {
    char name[KOR_DRIVE_DISPLAY_NAME_SIZE], title[16], text[400];
    ListView_GetItemText(monitor.list, row, COLUMN_NAME, name, sizeof name);
    snprintf(title, sizeof title, "Erase %c:", letter);
    snprintf(text, sizeof text,
             "Erase the medium in %c: (%s)?\n\nLabel: %s\nFormat: %s\n\n"
             "All data on it will be lost.",
             letter, name, medium->label[0] != '\0' ? medium->label : "(no label)",
             medium->format[0] != '\0' ? medium->format : "(unknown)");
    return MessageBoxA(monitor.window, text, title,
                       MB_OKCANCEL | MB_ICONWARNING | MB_DEFBUTTON2) == IDOK;
}

static void StartErase(void) {
    int row = ListView_GetNextItem(monitor.list, -1, LVNI_SELECTED), letter, confirmed;
    LVITEMA item = {0};
    Medium asked, now;
    if (monitor.eraseDrive != 0) return;
    if (row < 0) {
        Show(PART_ERASE, "Select a drive to erase");
        return;
    }
    item.mask = LVIF_PARAM;
    item.iItem = row;
    SendMessageA(monitor.list, LVM_GETITEMA, 0, (LPARAM)&item);
    letter = (int)item.lParam;
    if (!ReadMedium(letter, &asked)) {
        Show(PART_ERASE, "%c: no medium to erase", letter);
        return;
    }
    confirmed = ConfirmErase(letter, row, &asked);
    if (monitor.window == NULL) return; /* closed while the question was open */
    if (!confirmed) {
        Show(PART_ERASE, "%c: erase cancelled", letter);
        return;
    }
    /* The answer holds for the medium that was named, not for one put in meanwhile. */
    if (!ReadMedium(letter, &now) || strcmp(asked.label, now.label) != 0 ||
        strcmp(asked.format, now.format) != 0) {
        Show(PART_ERASE, "%c: not erased, the medium changed", letter);
        return;
    }
    monitor.eraseHandle = KorStartEraseOp(letter, 0);
    if (monitor.eraseHandle == 0) {
        Show(PART_NEWS, "%c: a format that cannot be erased, or the driver refused", letter);
        Show(PART_ERASE, "%c: the erase did not start", letter);
        return;
    }
    monitor.eraseDrive = letter;
    Disable(monitor.erase);
    EnableWindow(monitor.abort, TRUE);
    SendMessageA(monitor.progress, PBM_SETPOS, 0, 0);
    Show(PART_ERASE, "%c: erasing", letter);
    SetTimer(monitor.window, ID_PROGRESS_TIMER, 100, NULL);
    FollowErase();
}

/* Asks the driver to end the erase; its end arrives as a status change like any other. */
static void AbortErase(void) {
    if (monitor.eraseDrive == 0 || monitor.aborting) return;
    if (KorAbortOp(monitor.eraseHandle) == 0) {
        Show(PART_NEWS, "%c: the driver refused the abort; the erase goes on",
             monitor.eraseDrive);
        return;
    }
    monitor.aborting = 1;
    Disable(monitor.abort);
    Show(PART_ERASE, "%c: aborting", monitor.eraseDrive);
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
    int parts[] = {220, -1};
    int callbacks;
    monitor.window = window;
    monitor.list = Control(WC_LISTVIEWA, "", WS_BORDER | WS_TABSTOP | LVS_REPORT |
                           LVS_SINGLESEL | LVS_SHOWSELALWAYS, ID_LIST);
    ListView_SetExtendedListViewStyle(monitor.list, LVS_EX_FULLROWSELECT);
    AddColumn(COLUMN_DRIVE, "Drive", 50);
    AddColumn(COLUMN_NAME, "Name", 150);
    AddColumn(COLUMN_STATUS, "Status", 250);
    AddColumn(COLUMN_MEDIUM, "Medium", 130);
    monitor.erase = Control(WC_BUTTONA, "&Erase...", WS_TABSTOP | BS_PUSHBUTTON, ID_ERASE);
    monitor.abort = Control(WC_BUTTONA, "&Abort", WS_TABSTOP | BS_PUSHBUTTON, ID_ABORT);
    EnableWindow(monitor.abort, FALSE);
    monitor.progress = Control(PROGRESS_CLASSA, "", 0, ID_PROGRESS);
    monitor.status = Control(STATUSCLASSNAMEA, "", SBARS_SIZEGRIP, ID_STATUS);
    SendMessageA(monitor.status, SB_SETPARTS, 2, (LPARAM)parts);

    /* Without the callback window the drives can still be listed, though not followed; with
       no driver no drive answers at all. */
    callbacks = KorInitCallbacks1(window) != 0;
    ListDrives(callbacks);
    if (callbacks) monitor.notification = KorCallOnUserNotification(OnUserNotification, 0);
}

static void Layout(int width, int height) {
    enum { MARGIN = 8, GAP = 6, BUTTON_WIDTH = 88, BUTTON_HEIGHT = 25 };
    RECT bar;
    int buttons, progress;
    SendMessageA(monitor.status, WM_SIZE, 0, 0);
    GetWindowRect(monitor.status, &bar);
    buttons = height - (bar.bottom - bar.top) - MARGIN - BUTTON_HEIGHT;
    progress = MARGIN + 2 * (BUTTON_WIDTH + GAP);
    MoveWindow(monitor.list, MARGIN, MARGIN, width - 2 * MARGIN, buttons - 2 * MARGIN, TRUE);
    MoveWindow(monitor.erase, MARGIN, buttons, BUTTON_WIDTH, BUTTON_HEIGHT, TRUE);
    MoveWindow(monitor.abort, MARGIN + BUTTON_WIDTH + GAP, buttons, BUTTON_WIDTH, BUTTON_HEIGHT,
               TRUE);
    MoveWindow(monitor.progress, progress, buttons + 3, width - progress - MARGIN,
               BUTTON_HEIGHT - 6, TRUE);
    ListView_SetColumnWidth(monitor.list, COLUMN_MEDIUM, LVSCW_AUTOSIZE_USEHEADER);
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
    monitor.window = NULL;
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
    case WM_SETFOCUS:
        SetFocus(monitor.list); /* so that the keys choose a drive at once */
        return 0;
    case WM_COMMAND:
        if (LOWORD(wParam) == ID_ERASE) StartErase();
        if (LOWORD(wParam) == ID_ABORT) AbortErase();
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
    /* As in a dialog: Tab moves between the controls, Alt+E and Alt+A press the buttons. */
    while (GetMessageA(&message, NULL, 0, 0) > 0) {
        if (IsDialogMessageA(window, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return (int)message.wParam;
}

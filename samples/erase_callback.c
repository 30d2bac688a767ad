/* erase_callback: erases the medium in a drive and learns of the erase's end from an
   operation-status callback, never by polling. Callbacks run on the thread that called
   KorInitCallbacks1, while that thread dispatches messages; each registration fires once, so
   a callback that reports a state other than "over" registers again for the next change.
   usage: erase_callback d: */
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "rurevov.h"

static int eraseDrive;
static uint32_t eraseHandle;
static uint32_t registration;

static void KOR_CALL OnEraseStatusChange(uint32_t context);

/* Registers for the next change of the erase's status from the one given (the last seen). */
static int WatchErase(const KorOpStatus *status) {
    registration = KorCallOnOpStatusChange(eraseHandle, status, OnEraseStatusChange, 0);
    return registration != 0;
}

static void KOR_CALL OnEraseStatusChange(uint32_t context) {
    KorOpStatus status;
    (void)context;
    registration = 0; /* fired, so released by the library */
    if (KorGetOpStatusEx(eraseHandle, &status) == 0) {
        fprintf(stderr, "erase_callback: the erase's status can no longer be read\n");
        PostQuitMessage(1);
        return;
    }
    printf("%c:  callback: the erase is in state %u%s\n", eraseDrive, status.state,
           status.state == KOR_OP_STATE_OVER ? " (over)" : "");
    fflush(stdout);
    if (status.state == KOR_OP_STATE_OVER) {
        PostQuitMessage(0);
    } else if (!WatchErase(&status)) {
        fprintf(stderr, "erase_callback: the driver refused the next status callback\n");
        PostQuitMessage(1);
    }
}

int main(int argc, char **argv) {
    KorOpStatus status;
    MSG message;
    int result;
    char label[KOR_MEDIA_LABEL_SIZE], format[KOR_MEDIA_FORMAT_NAME_SIZE];

    if (argc != 2 || !isalpha((unsigned char)argv[1][0]) ||
        (argv[1][1] != '\0' && strcmp(argv[1] + 1, ":") != 0)) {
        fprintf(stderr, "usage: erase_callback d:\n");
        return 2;
    }
    eraseDrive = toupper((unsigned char)argv[1][0]);

    /* The callback window lives on this thread, and so the callbacks run here. It needs the
       driver, and a window that the system lets the thread make; a drive that answers shows
       which of the two is missing. */
    if (KorInitCallbacks1(NULL) == 0) {
        if (KorGetDriveStatus2(eraseDrive, NULL, NULL, NULL, NULL) != 0) {
            fprintf(stderr, "erase_callback: the driver answers, but the callback window could "
                            "not be made on this thread, so no callback can arrive\n");
        } else {
            fprintf(stderr,
                    "erase_callback: drive %c: does not answer (no such drive, or no driver)\n",
                    eraseDrive);
        }
        return 1;
    }
    eraseHandle = KorStartEraseOp(eraseDrive, 0);
    if (eraseHandle == 0) {
        fprintf(stderr,
                "erase_callback: drive %c: did not start the erase (no such drive, no medium, "
                "a format that cannot be erased, or refused)\n",
                eraseDrive);
        return 1;
    }
    printf("%c:  erasing\n", eraseDrive);
    fflush(stdout);

    /* The status as it is now is what the callback's change is measured from. */
    if (KorGetOpStatusEx(eraseHandle, &status) == 0) {
        fprintf(stderr, "erase_callback: the erase's status cannot be read\n");
        result = 1;
    } else if (status.state == KOR_OP_STATE_OVER) {
        printf("%c:  the erase was over at once\n", eraseDrive);
        result = 0;
    } else if (!WatchErase(&status)) {
        fprintf(stderr, "erase_callback: the driver refused the status callback\n");
        result = 1;
    } else {
        /* Dispatching runs the callbacks; the last one ends the loop. */
        while ((result = GetMessageA(&message, NULL, 0, 0)) > 0) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        result = result == 0 ? (int)message.wParam : 1;
    }

    if (result != 0) {
        if (registration != 0) KorCancelCallback(registration);
        KorAbortOp(eraseHandle);
    }
    KorFreeOpHandle(eraseHandle);
    if (result == 0 &&
        KorGetMediaInfo(eraseDrive, label, sizeof label, format, sizeof format, NULL) != 0)
        printf("%c:  erased: now \"%s\", format %s\n", eraseDrive, label,
               format[0] != '\0' ? format : "(none)");
    return result;
}

/* Compiled, never run, by check.sh in every language standard and with every compiler, as C
   and as C++: the public header alone, or before or after <windows.h>. Each use below is one an
   application makes, so that a declaration a compiler refuses shows here. */
#if defined(KOR_PROBE_WINDOWS_FIRST)
#include <windows.h>
#endif
#include "rurevov.h"
#if defined(KOR_PROBE_WINDOWS_AFTER)
#include <windows.h>
#endif

#if defined(KOR_PROBE_FALSE_ASSERT)
/* A layout check that does not hold must stop the compilation. */
KOR_STATIC_ASSERT(sizeof(KorOpStatus) == KOR_OP_STATUS_SIZE + 1, probe_wrong_size);
#endif

static unsigned probeEvents;

static void KOR_CALL OnEvent(uint32_t context) { probeEvents += context; }

int KorProbe(void);

int KorProbe(void) {
    KorOpStatus status;
    KorMediaMetrics metrics;
    uint32_t stats[KOR_MEDIA_STATS_WORDS];
    uint64_t flags;
    char label[KOR_MEDIA_LABEL_SIZE], format[KOR_MEDIA_FORMAT_NAME_SIZE];
    KorCallbackProc callback = OnEvent;
    uint32_t opHandle;
    int result = 0;
#if defined(KOR_PROBE_WINDOWS_FIRST) || defined(KOR_PROBE_WINDOWS_AFTER)
    HWND window = GetDesktopWindow();
    result += KorInitCallbacks1(window);
#else
    result += KorInitCallbacks1(0);
#endif
    opHandle = KorStartAsyncOp(KOR_DRIVE_FIRST, 0, KOR_OP_TYPE_FAN_OUT_1,
                               KOR_OP_OPTION_THIS_DRIVE_ONLY, 0, "LABEL");
    result += KorGetOpStatusEx(opHandle, &status) != 0 && status.state == KOR_OP_STATE_OVER;
    result += KorCallOnOpStatusChange(opHandle, &status, callback, 1) != 0;
    result += KorFreeOpHandle(opHandle);
    result += KorGetMediaStats('E', stats);
    result += KorGetMediaMetrics('E', 0, &metrics);
    result += KorGetDriveStatus2('E', &flags, 0, 0, 0);
    result += (flags & KOR_STATUS_ERASE_CHOICE1) != 0;
    result += KorGetMediaInfo('E', label, sizeof label, format, sizeof format, 0);
    result += KorCallOnDriveStatusChange2('E', -1, 0, 0, 0, -1, 0, 0, callback, 2) != 0;
    result += KorEnableAutoMount('E');
    result += KorGetIniFileName()[0] != '\0';
    return result + RUREVOV_VERSION_MAJOR;
}

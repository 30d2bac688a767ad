/* RUREVOV.DLL: user-mode interface of the removable-media file-system driver.
   Every export uses the C calling convention (the caller removes the arguments) and is
   exported by its undecorated name. Failure is a zero result; no error code is kept. */
#ifndef RUREVOV_H
#define RUREVOV_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && !defined(KOR_CALL)
#define KOR_CALL __cdecl
#elif !defined(KOR_CALL)
#define KOR_CALL
#endif

#ifndef KOR_API
#define KOR_API
#endif

#ifdef __cplusplus
#define KOR_STATIC_ASSERT(c, m) static_assert(c, m)
extern "C" {
#else
#define KOR_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

/* The same type as HWND of <windows.h>, without needing that header. */
struct HWND__;

/* A one-byte boolean result: 1 accepted, 0 not. */
typedef uint8_t KorBool;

#pragma pack(push, 1)

/* Status of one operation. The short form is the first 32 bytes, the long form all 40. */
typedef struct KorOpStatus {
    uint16_t state; /* 3: the operation is over */
    uint8_t details[30];
    uint8_t longDetails[8];
} KorOpStatus;

/* Metrics of one drive and selector, as the driver reports them. */
typedef struct KorMediaMetrics {
    uint32_t word0;
    uint32_t word1;
    uint32_t word2;
    uint8_t driverDefined[40];
} KorMediaMetrics;

#pragma pack(pop)

KOR_STATIC_ASSERT(sizeof(KorOpStatus) == 40, "KorOpStatus long form is 40 bytes");
KOR_STATIC_ASSERT(offsetof(KorOpStatus, details) == 2, "KorOpStatus state is 16 bits at 0");
KOR_STATIC_ASSERT(offsetof(KorOpStatus, longDetails) == 32, "KorOpStatus short form is 32 bytes");
KOR_STATIC_ASSERT(sizeof(KorMediaMetrics) == 52, "KorMediaMetrics is 52 bytes");
KOR_STATIC_ASSERT(offsetof(KorMediaMetrics, word0) == 0, "word0 at 0");
KOR_STATIC_ASSERT(offsetof(KorMediaMetrics, word2) == 8, "word2 at 8");

#define KOR_OP_STATE_OVER 3
#define WM_KOR_CALLBACK 0x464

/* Called on the thread that called KorInitCallbacks1, with the registered context. */
typedef void(KOR_CALL *KorCallbackProc)(uint32_t context);

/* Process instance */
KOR_API int KOR_CALL KorInitInstance(void);
KOR_API void KOR_CALL KorTermInstance(void);

/* Drive, medium and format queries: each returns the driver's status byte (0 = failure). */
KOR_API int KOR_CALL KorPnpDevice(int drive);
KOR_API int KOR_CALL KorGetDriveCaps(int drive, uint32_t *driveCaps);
/* statusFlags receives the low 32 bits of the drive's 64-bit status word. Also KorGetDriveStatus1. */
KOR_API int KOR_CALL KorGetDriveStatus(int drive, uint32_t *statusFlags, uint32_t *statusFlags2,
                                       uint32_t *statusFlags3, uint32_t *statusValue);
KOR_API int KOR_CALL KorGetDriveStatus1(int drive, uint32_t *statusFlags, uint32_t *statusFlags2,
                                        uint32_t *statusFlags3, uint32_t *statusValue);
KOR_API int KOR_CALL KorGetDriveStatus2(int drive, uint64_t *statusFlags, uint32_t *statusFlags2,
                                        uint32_t *statusFlags3, uint32_t *statusValue);
KOR_API int KOR_CALL KorGetMediaStats(int drive, uint32_t stats[16]);
KOR_API int KOR_CALL KorGetMediaInfo(int drive, char *mediaLabel, uint32_t mediaLabelSize,
                                     char *formatName, uint32_t formatNameSize, uint32_t *mediaValue);
/* Returns 1 when the driver took the label (at most 79 characters). */
KOR_API int KOR_CALL KorSetMediaInfo(int drive, const char *mediaLabel);
KOR_API int KOR_CALL KorGetFormatName(int drive, char *formatName, uint32_t formatNameSize);
KOR_API int KOR_CALL KorGetFormatCaps(int drive, const char *formatName, uint32_t *formatCaps);
KOR_API int KOR_CALL KorGetUserNotificationCode(int *code, int *detail);
KOR_API int KOR_CALL KorGetAppendAddress(int drive, uint32_t value1, uint32_t value2,
                                         uint32_t *appendAddress);
KOR_API int KOR_CALL KorFindFilemark(int drive, uint32_t value1, uint32_t value2, uint32_t value3,
                                     uint32_t value4, uint32_t *filemarkAddress);
KOR_API int KOR_CALL KorGetDriveProgress(int drive, uint32_t progress[8]);

/* Drive settings, properties and configuration values */
KOR_API KorBool KOR_CALL KorDisableAutoMount(int drive);
KOR_API KorBool KOR_CALL KorEnableAutoMount(int drive);
KOR_API int KOR_CALL KorAbortAutoMount(int drive);
KOR_API KorBool KOR_CALL KorDisableAutoRewind(int drive);
KOR_API KorBool KOR_CALL KorEnableAutoRewind(int drive);
KOR_API KorBool KOR_CALL KorDisableAutoFlush(int drive);
KOR_API KorBool KOR_CALL KorEnableAutoFlush(int drive);
KOR_API uint32_t KOR_CALL KorGetProperty(int drive, const char *propertyName);
KOR_API int KOR_CALL KorSetProperty(int drive, const char *propertyName, uint32_t propertyValue);
/* Returns the length of the text stored in buffer, or with a null buffer the length needed. */
KOR_API int KOR_CALL KorGetConfigString(int drive, const char *key, const char *defaultText,
                                        char *buffer, uint32_t bufferSize);
KOR_API int KOR_CALL KorSetConfigString(int drive, const char *key, const char *text);
KOR_API uint32_t KOR_CALL KorGetConfigValue(int drive, const char *key, uint32_t defaultValue);
KOR_API int KOR_CALL KorSetConfigValue(int drive, const char *key, uint32_t configValue);
KOR_API int KOR_CALL KorGetDriveName(int drive, char *name, uint32_t nameSize);

/* Asynchronous operations: the caller owns every handle returned and releases it. */
KOR_API uint32_t KOR_CALL KorStartAsyncOp(int drive, uint32_t param, int opType, int options,
                                          const char *formatName, const char *mediaLabel);
KOR_API uint32_t KOR_CALL KorStartAsyncOpEx(int drive, uint32_t param, int opType, int options,
                                            const char *formatName, const char *mediaLabel,
                                            uint32_t exValue1, uint32_t exValue2);
/* Copies the 32-byte short form. */
KOR_API int KOR_CALL KorGetOpStatus(uint32_t opHandle, KorOpStatus *opStatus);
/* Copies the 40-byte long form. */
KOR_API int KOR_CALL KorGetOpStatusEx(uint32_t opHandle, KorOpStatus *opStatus);
KOR_API int KOR_CALL KorAbortOp(uint32_t opHandle);
KOR_API int KOR_CALL KorFreeOpHandle(uint32_t opHandle);

/* Direct read and write */
KOR_API int KOR_CALL KorGetMediaMetrics(int drive, uint32_t selector, KorMediaMetrics *metricsOut);
KOR_API int KOR_CALL KorDirectRead(int drive, uint32_t selector, uint32_t value1, uint32_t value2,
                                   uint32_t value3, uint32_t value4, uint32_t *outValue);
KOR_API int KOR_CALL KorDirectWrite(int drive, uint32_t selector, uint32_t value1, uint32_t value2,
                                    uint32_t value3, uint32_t value4, uint32_t *outValue);

/* Erase */
KOR_API uint32_t KOR_CALL KorStartEraseOp(int drive, uint32_t param);

/* Event callbacks: each registration fires once, on the thread of KorInitCallbacks1. */
KOR_API int KOR_CALL KorInitCallbacks1(struct HWND__ *appWindow);
KOR_API uint32_t KOR_CALL KorCallOnDriveStatusChange2(int drive, int64_t statusFlags,
                                                      uint32_t statusFlags2, uint32_t statusFlags3,
                                                      uint32_t statusValue, int64_t filterFlags,
                                                      uint32_t filterFlags2, uint32_t filterFlags3,
                                                      KorCallbackProc callback, uint32_t context);
/* statusFlags and filterFlags are sign-extended to 64 bits. Also KorCallOnDriveStatusChange1. */
KOR_API uint32_t KOR_CALL KorCallOnDriveStatusChange(int drive, int32_t statusFlags,
                                                     uint32_t statusFlags2, uint32_t statusFlags3,
                                                     uint32_t statusValue, int32_t filterFlags,
                                                     uint32_t filterFlags2, uint32_t filterFlags3,
                                                     KorCallbackProc callback, uint32_t context);
KOR_API uint32_t KOR_CALL KorCallOnDriveStatusChange1(int drive, int32_t statusFlags,
                                                      uint32_t statusFlags2, uint32_t statusFlags3,
                                                      uint32_t statusValue, int32_t filterFlags,
                                                      uint32_t filterFlags2, uint32_t filterFlags3,
                                                      KorCallbackProc callback, uint32_t context);
/* Reads exactly 40 bytes (the long form) at opStatus. */
KOR_API uint32_t KOR_CALL KorCallOnOpStatusChange(uint32_t opHandle, const KorOpStatus *opStatus,
                                                  KorCallbackProc callback, uint32_t context);
KOR_API uint32_t KOR_CALL KorCallOnUserNotification(KorCallbackProc callback, uint32_t context);
KOR_API int KOR_CALL KorCancelCallback(uint32_t handle);

/* Device fence, client folders, installation paths and the command program */
KOR_API int KOR_CALL KorCheckDriveDeviceFence(int drive, const char *profilePath);
KOR_API const char *KOR_CALL KorGetIniFileName(void);
KOR_API int KOR_CALL KorGetDriveClientFolder(int drive, char *folder, uint32_t folderSize);
/* Upper-cases arguments in place, then starts RIX\ZIVIDIV.EXE with them. */
KOR_API int KOR_CALL KorCommand(char *arguments);

#ifdef __cplusplus
}
#endif

#endif

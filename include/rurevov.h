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

/* KOR_STATIC_ASSERT(condition, name): a compile-time check of the record layouts. Standards
   without static_assert get an array of negative size, which fails just as surely. */
#if defined(__cplusplus) && (__cplusplus >= 201103L || (defined(_MSVC_LANG) && _MSVC_LANG >= 201103L))
#define KOR_STATIC_ASSERT(condition, name) static_assert(condition, #name)
#elif !defined(__cplusplus) && defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define KOR_STATIC_ASSERT(condition, name) _Static_assert(condition, #name)
#else
#define KOR_STATIC_ASSERT(condition, name) typedef char kor_assert_##name[(condition) ? 1 : -1]
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Version of this interface. The build takes the DLL's version resource and the CMake
   package's version from these three lines. */
#define RUREVOV_VERSION_MAJOR 1
#define RUREVOV_VERSION_MINOR 0
#define RUREVOV_VERSION_PATCH 0

/* The message that carries every callback event to the callback window (WM_USER + 100). */
#define WM_KOR_CALLBACK 0x464

/* Operation types (opType) that the library treats itself; every other value goes to the
   driver unchanged. Types 1 and 2 also start on every other present drive from D to Z unless
   KOR_OP_OPTION_THIS_DRIVE_ONLY is given; type 3 is the erase. */
#define KOR_OP_TYPE_FAN_OUT_1 1
#define KOR_OP_TYPE_FAN_OUT_2 2
#define KOR_OP_TYPE_ERASE 3
/* The only option bit the library tests: a start of type 1 or 2 goes to the named drive only. */
#define KOR_OP_OPTION_THIS_DRIVE_ONLY 0x1
/* The drives a fanned-out start scans, in this order. */
#define KOR_DRIVE_FIRST 'D'
#define KOR_DRIVE_LAST 'Z'

/* KorOpStatus.state of an operation that is over. */
#define KOR_OP_STATE_OVER 3
/* Sizes of the two forms of KorOpStatus. */
#define KOR_OP_STATUS_SIZE 40
#define KOR_OP_STATUS_SHORT_SIZE 32

/* The erase's option word: KOR_ERASE_OPTION_ERASE, plus KOR_ERASE_OPTION_ALTERNATE when the
   format offers only KOR_FORMAT_CAP_ERASE_ALTERNATE, plus at most one choice: the first of 1,
   2 and 3 whose drive-status bit and format capability are both set. */
#define KOR_ERASE_OPTION_ERASE 0x1
#define KOR_ERASE_OPTION_ALTERNATE 0x2
#define KOR_ERASE_OPTION_CHOICE1 0x10
#define KOR_ERASE_OPTION_CHOICE2 0x800
#define KOR_ERASE_OPTION_CHOICE3 0x8
/* Format capabilities (KorGetFormatCaps) that the erase tests. A format with neither of the
   first two is not erased. */
#define KOR_FORMAT_CAP_ERASE 0x1u
#define KOR_FORMAT_CAP_ERASE_ALTERNATE 0x2u
#define KOR_FORMAT_CAP_ERASE_CHOICE1 0x4u
#define KOR_FORMAT_CAP_ERASE_CHOICE2 0x400u
#define KOR_FORMAT_CAP_ERASE_CHOICE3 0x8u
/* Drive-status bits (KorGetDriveStatus2) that the erase tests: KOR_STATUS_ in statusFlags,
   KOR_STATUS2_ in statusFlags2. Without KOR_STATUS2_ERASE_LABEL the erase sends no label. */
#define KOR_STATUS_ERASE_CHOICE1 0x80u
#define KOR_STATUS2_ERASE_CHOICE2 0x40000u
#define KOR_STATUS2_ERASE_CHOICE3 0x2u
#define KOR_STATUS2_ERASE_LABEL 0x20u

/* Text fields, in bytes with the NUL: a text sent in a field of n bytes is cut to n - 1
   characters; a buffer of n bytes takes any text the library returns there whole. */
#define KOR_MEDIA_LABEL_SIZE 80        /* KorGetMediaInfo, KorSetMediaInfo */
#define KOR_MEDIA_FORMAT_NAME_SIZE 28  /* KorGetMediaInfo */
#define KOR_FORMAT_NAME_SIZE 112       /* KorGetFormatName */
#define KOR_FORMAT_FIELD_SIZE 16       /* format names sent: KorGetFormatCaps, operation starts */
#define KOR_OP_LABEL_SIZE 50           /* medium labels sent with an operation start */
#define KOR_KEY_SIZE 40                /* property names and configuration keys */
#define KOR_CONFIG_STRING_SIZE 64      /* configuration strings, both ways */
#define KOR_DRIVE_NAME_SIZE 100        /* the drive name the device fence matches */
#define KOR_CLIENT_FOLDER_SIZE 300     /* KorGetDriveClientFolder */
/* Word counts of the media statistics and drive progress blocks. */
#define KOR_MEDIA_STATS_WORDS 16
#define KOR_DRIVE_PROGRESS_WORDS 8

/* Configuration keys from which KorGetDriveName composes a drive's name. */
#define KOR_CONFIG_DEVICE_DESC "DeviceDesc"
#define KOR_CONFIG_MAKE_NAME "MakeName"
#define KOR_CONFIG_MODEL_NAME "ModelName"
/* Files, sections and keys of the client configuration beneath the installation folder. */
#define KOR_INI_FILE "RIX\\RIX.INI"
#define KOR_CLIENT_FOLDERS_SECTION "ClientFolders"
#define KOR_PROFILE_FILE "pconfig.rcf"
#define KOR_FENCE_SECTION "Rix"
#define KOR_FENCE_KEY_PREFIX "DeviceFence" /* followed by 1 to KOR_FENCE_KEY_LAST */
#define KOR_FENCE_KEY_LAST 99
#define KOR_COMMAND_PROGRAM "RIX\\ZIVIDIV.EXE"

/* A one-byte boolean result: 1 accepted, 0 not. */
typedef uint8_t KorBool;

#pragma pack(push, 1)

/* Status of one operation. The short form is the first 32 bytes, the long form all 40. */
typedef struct KorOpStatus {
    uint16_t state; /* KOR_OP_STATE_OVER: the operation is over */
    uint8_t details[KOR_OP_STATUS_SHORT_SIZE - 2];
    uint8_t longDetails[KOR_OP_STATUS_SIZE - KOR_OP_STATUS_SHORT_SIZE];
} KorOpStatus;

/* Metrics of one drive and selector, as the driver reports them. */
typedef struct KorMediaMetrics {
    uint32_t word0;
    uint32_t word1;
    uint32_t word2;
    uint8_t driverDefined[40];
} KorMediaMetrics;

#pragma pack(pop)

KOR_STATIC_ASSERT(sizeof(KorOpStatus) == KOR_OP_STATUS_SIZE, KorOpStatus_is_40_bytes);
KOR_STATIC_ASSERT(offsetof(KorOpStatus, details) == 2, KorOpStatus_state_is_16_bits_at_0);
KOR_STATIC_ASSERT(offsetof(KorOpStatus, longDetails) == KOR_OP_STATUS_SHORT_SIZE,
                  KorOpStatus_short_form_is_32_bytes);
KOR_STATIC_ASSERT(sizeof(KorMediaMetrics) == 52, KorMediaMetrics_is_52_bytes);
KOR_STATIC_ASSERT(offsetof(KorMediaMetrics, word0) == 0, KorMediaMetrics_word0_at_0);
KOR_STATIC_ASSERT(offsetof(KorMediaMetrics, word2) == 8, KorMediaMetrics_word2_at_8);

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
KOR_API int KOR_CALL KorGetMediaStats(int drive, uint32_t stats[KOR_MEDIA_STATS_WORDS]);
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
KOR_API int KOR_CALL KorGetDriveProgress(int drive, uint32_t progress[KOR_DRIVE_PROGRESS_WORDS]);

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
KOR_API int KOR_CALL KorInitCallbacks1(void *appWindow);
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

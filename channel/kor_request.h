/* The request packet and control codes spoken between RUREVOV.DLL and the driver.
   Shared by the library, the simulated driver and the tests, so no side can drift.
   C and C++; no <windows.h>. */
#ifndef KOR_REQUEST_H
#define KOR_REQUEST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define KOR_REQUEST_ASSERT(c, m) static_assert(c, m)
#else
#define KOR_REQUEST_ASSERT(c, m) _Static_assert(c, m)
#endif

#define KOR_DEVICE_PATH "\\\\.\\VUVORER"

/* CTL_CODE(0x42, function, METHOD_BUFFERED, FILE_ANY_ACCESS) */
#define KOR_CTL_CODE(function) ((0x42u << 16) | ((function) << 2))
#define IOCTL_KOR_VERSION KOR_CTL_CODE(0x800u) /* 0x422000 */
#define IOCTL_KOR_REQUEST KOR_CTL_CODE(0x801u) /* 0x422004 */

#define KOR_INTERFACE_VERSION 12u
#define KOR_REQUEST_VERSION 3u
#define KOR_REQUEST_SIZE 128u
#define KOR_ARGS_OFFSET 16u

/* The driver's command codes (KorRequest.command). */
enum KorCommandCode {
    KOR_CMD_DRIVE_STATUS = 1,
    KOR_CMD_FORMAT_NAME = 2,
    KOR_CMD_FORMAT_CAPS = 3,
    KOR_CMD_OP_STATUS = 5,
    KOR_CMD_ABORT_OP = 6,
    KOR_CMD_FREE_OP = 7,
    KOR_CMD_USER_NOTIFICATION = 8,
    KOR_CMD_MEDIA_STATS = 9,
    KOR_CMD_REGISTER_CALLBACK = 10,
    KOR_CMD_FETCH_CALLBACK = 11,
    KOR_CMD_RELEASE_CALLBACK = 12,
    KOR_CMD_GET_MEDIA_INFO = 13,
    KOR_CMD_SET_MEDIA_INFO = 14,
    KOR_CMD_WAIT_CALLBACK = 15,
    KOR_CMD_AUTO_MOUNT_OFF = 20,
    KOR_CMD_AUTO_MOUNT_ON = 21,
    KOR_CMD_AUTO_MOUNT_ABORT = 22,
    KOR_CMD_AUTO_REWIND_OFF = 23,
    KOR_CMD_AUTO_REWIND_ON = 24,
    KOR_CMD_AUTO_FLUSH_OFF = 25,
    KOR_CMD_AUTO_FLUSH_ON = 26,
    KOR_CMD_GET_PROPERTY = 40,
    KOR_CMD_SET_PROPERTY = 41,
    KOR_CMD_GET_CONFIG_STRING = 42,
    KOR_CMD_SET_CONFIG_STRING = 43,
    KOR_CMD_GET_CONFIG_VALUE = 44,
    KOR_CMD_SET_CONFIG_VALUE = 45,
    KOR_CMD_DRIVE_CAPS = 46,
    KOR_CMD_MEDIA_METRICS = 60,
    KOR_CMD_APPEND_ADDRESS = 61,
    KOR_CMD_FIND_FILEMARK = 62,
    KOR_CMD_DIRECT_READ = 64,
    KOR_CMD_DIRECT_WRITE = 65,
    KOR_CMD_DRIVE_PROGRESS = 66,
    KOR_CMD_PNP_DEVICE = 67,
    KOR_CMD_START_OP = 68
};

/* The 128-byte packet, answered in place. The argument block is addressed by
   offsets from the start of the packet (packet.h gives typed access). */
#pragma pack(push, 1)
typedef struct KorRequest {
    uint16_t version;
    uint16_t command;
    int8_t status;
    uint8_t reserved[11];
    uint8_t args[112];
} KorRequest;
#pragma pack(pop)

KOR_REQUEST_ASSERT(sizeof(KorRequest) == KOR_REQUEST_SIZE, "KorRequest is 128 bytes");
KOR_REQUEST_ASSERT(offsetof(KorRequest, command) == 2, "command at 2");
KOR_REQUEST_ASSERT(offsetof(KorRequest, status) == 4, "status at 4");
KOR_REQUEST_ASSERT(offsetof(KorRequest, args) == KOR_ARGS_OFFSET, "arguments at 16");

/* Kinds and delivery modes of a callback registration. */
#define KOR_CALLBACK_DRIVE_STATUS 1u
#define KOR_CALLBACK_OP_STATUS 2u
#define KOR_CALLBACK_USER_NOTIFICATION 3u
#define KOR_DELIVERY_WAITER 0u
#define KOR_DELIVERY_DIRECT 1u
#define KOR_CALLBACK_RECORD_SIZE 104u

/* A callback registration as the driver keeps it: the argument block (offsets 16 to 119) of
   the register and fetch commands. Window and callback are 32-bit handles and addresses of the
   registering process. Every byte that the kind does not use is 0. */
#pragma pack(push, 1)
typedef struct KorCallbackRecord {
    uint16_t drive; /* drive status: low 16 bits of the drive argument */
    uint16_t mode;  /* KOR_DELIVERY_DIRECT or KOR_DELIVERY_WAITER */
    uint16_t kind;  /* KOR_CALLBACK_... */
    uint16_t reserved6;
    uint32_t reserved8;
    uint32_t window;  /* receives the event's message */
    uint32_t message; /* WM_KOR_CALLBACK */
    uint32_t wParam;  /* 0 as registered; the driver's to fill */
    uint32_t callback;
    uint32_t context;
    union { /* what the registration watches: the drive status's filter, or the operation */
        struct {
            uint64_t filterFlags;
            uint32_t filterFlags2;
            uint32_t filterFlags3;
        } status;
        uint32_t opHandle;
        uint8_t bytes[32];
    } watch;
    union { /* the status the caller has seen, whose change is the event */
        struct { /* laid out like the drive-status answer */
            uint64_t statusFlags;
            uint32_t statusFlags2;
            uint32_t statusFlags3;
            uint32_t statusValue;
        } status;
        uint8_t opStatus[40]; /* the long form of an operation status */
    } seen;
} KorCallbackRecord;
#pragma pack(pop)

KOR_REQUEST_ASSERT(sizeof(KorCallbackRecord) == KOR_CALLBACK_RECORD_SIZE, "record is 104 bytes");
KOR_REQUEST_ASSERT(KOR_ARGS_OFFSET + KOR_CALLBACK_RECORD_SIZE <= KOR_REQUEST_SIZE, "record fits");
KOR_REQUEST_ASSERT(offsetof(KorCallbackRecord, mode) == 2, "mode at 2");
KOR_REQUEST_ASSERT(offsetof(KorCallbackRecord, kind) == 4, "kind at 4");
KOR_REQUEST_ASSERT(offsetof(KorCallbackRecord, window) == 12, "window at 12");
KOR_REQUEST_ASSERT(offsetof(KorCallbackRecord, message) == 16, "message at 16");
KOR_REQUEST_ASSERT(offsetof(KorCallbackRecord, wParam) == 20, "wParam at 20");
KOR_REQUEST_ASSERT(offsetof(KorCallbackRecord, callback) == 24, "callback at 24");
KOR_REQUEST_ASSERT(offsetof(KorCallbackRecord, context) == 28, "context at 28");
KOR_REQUEST_ASSERT(offsetof(KorCallbackRecord, watch.status.filterFlags) == 32, "filterFlags at 32");
KOR_REQUEST_ASSERT(offsetof(KorCallbackRecord, watch.status.filterFlags2) == 40, "filterFlags2 at 40");
KOR_REQUEST_ASSERT(offsetof(KorCallbackRecord, watch.status.filterFlags3) == 44, "filterFlags3 at 44");
KOR_REQUEST_ASSERT(offsetof(KorCallbackRecord, watch.opHandle) == 32, "opHandle at 32");
KOR_REQUEST_ASSERT(offsetof(KorCallbackRecord, seen.status.statusFlags) == 64, "statusFlags at 64");
KOR_REQUEST_ASSERT(offsetof(KorCallbackRecord, seen.status.statusFlags2) == 72, "statusFlags2 at 72");
KOR_REQUEST_ASSERT(offsetof(KorCallbackRecord, seen.status.statusFlags3) == 76, "statusFlags3 at 76");
KOR_REQUEST_ASSERT(offsetof(KorCallbackRecord, seen.status.statusValue) == 80, "statusValue at 80");
KOR_REQUEST_ASSERT(offsetof(KorCallbackRecord, seen.opStatus) == 64, "opStatus at 64");

#endif

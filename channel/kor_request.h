/* The request packet and control codes spoken between RUREVOV.DLL and the driver.
   Shared by the library, the simulated driver and the tests, so no side can drift.
   C and C++; no <windows.h>. */
#ifndef KOR_REQUEST_H
#define KOR_REQUEST_H

#include <stddef.h>
#include <stdint.h>

#define KOR_DEVICE_PATH "\\\\.\\VUVORER"

/* CTL_CODE(0x42, function, METHOD_BUFFERED, FILE_ANY_ACCESS) */
#define KOR_CTL_CODE(function) ((0x42u << 16) | ((function) << 2))
#define IOCTL_KOR_VERSION KOR_CTL_CODE(0x800u) /* 0x422000 */
#define IOCTL_KOR_REQUEST KOR_CTL_CODE(0x801u) /* 0x422004 */

#define KOR_INTERFACE_VERSION 12u
#define KOR_REQUEST_VERSION 3u
#define KOR_REQUEST_SIZE 128u
#define KOR_ARGS_OFFSET 16u

enum KorCommand {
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

#ifdef __cplusplus
static_assert(sizeof(KorRequest) == KOR_REQUEST_SIZE, "KorRequest is 128 bytes");
static_assert(offsetof(KorRequest, command) == 2, "command at 2");
static_assert(offsetof(KorRequest, status) == 4, "status at 4");
static_assert(offsetof(KorRequest, args) == KOR_ARGS_OFFSET, "arguments at 16");
#else
_Static_assert(sizeof(KorRequest) == KOR_REQUEST_SIZE, "KorRequest is 128 bytes");
_Static_assert(offsetof(KorRequest, status) == 4, "status at 4");
_Static_assert(offsetof(KorRequest, args) == KOR_ARGS_OFFSET, "arguments at 16");
#endif

#endif

/* Control interface of the relay driver, spoken by the user-mode simulator. The relay pends
   every request that a process sends to "\\.\VUVORER", hands it to the simulator serving that
   process and completes it with the simulator's answer; it also tells that simulator when a
   client's handle is cleaned up. The records cross from kernel to user mode and between a
   64-bit relay and a 32-bit simulator, so their layout is fixed and checked here, in the relay's
   C and the simulator's C++ alike. No <windows.h>. */
#ifndef KOR_RELAY_PROTOCOL_H
#define KOR_RELAY_PROTOCOL_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define KOR_RELAY_ASSERT(c, m) static_assert(c, m)
#else
#define KOR_RELAY_ASSERT(c, m) _Static_assert(c, m)
#endif

#define KOR_RELAY_SERVICE "KorRelay"
#define KOR_RELAY_FILE "korrelay.sys"
#define KOR_RELAY_CONTROL_PATH "\\\\.\\VUVORERSIM"

/* CTL_CODE(0x43, function, METHOD_BUFFERED, FILE_ANY_ACCESS) */
#define KOR_RELAY_CTL_CODE(function) ((0x43u << 16) | ((function) << 2))
#define IOCTL_KOR_RELAY_SERVE KOR_RELAY_CTL_CODE(0x800u)  /* in: KorRelayServe */
#define IOCTL_KOR_RELAY_ANSWER KOR_RELAY_CTL_CODE(0x802u) /* in: KorRelayAnswer */
/* in: KorRelayAnswer (tag 0: none); out: KorRelayCall; pends until there is a call. The
   answer to one call and the wait for the next in one request, as an inverted call does. */
#define IOCTL_KOR_RELAY_EXCHANGE KOR_RELAY_CTL_CODE(0x803u)
/* Ends the service of this handle: what waits for it completes, and a later exchange fails. */
#define IOCTL_KOR_RELAY_UNSERVE KOR_RELAY_CTL_CODE(0x804u)

#define KOR_RELAY_DATA_SIZE 128u

/* What a KorRelayCall tells. */
#define KOR_RELAY_REQUEST 0u /* a request sent to "\\.\VUVORER" */
#define KOR_RELAY_CLEANUP 1u /* a client's handle was cleaned up; its pending requests are cancelled */

#pragma pack(push, 1)

/* Serve the requests of one process, or of every process without a server of its own (0). */
typedef struct KorRelayServe {
    uint32_t processId;
} KorRelayServe;

/* A request sent to "\\.\VUVORER", or the cleanup of a handle to it, as the relay hands it out. */
typedef struct KorRelayCall {
    uint32_t tag;  /* names the request in its answer; 0 for a cleanup */
    uint32_t kind; /* KOR_RELAY_REQUEST or KOR_RELAY_CLEANUP */
    uint32_t processId;
    uint32_t handle;      /* the client's handle it came on, numbered by the relay from 1 */
    uint32_t handlesLeft; /* of a cleanup: the process's other handles still open */
    uint32_t controlCode;
    uint32_t inputLength;
    uint32_t outputLength;
    uint32_t clientBits; /* 32 or 64: the width of the client process's pointers */
    uint8_t data[KOR_RELAY_DATA_SIZE]; /* the first inputLength bytes are the input */
} KorRelayCall;

/* Completes a request: success with `length` bytes of `data`, or failure of the call. */
typedef struct KorRelayAnswer {
    uint32_t tag;
    uint32_t length;
    uint32_t failed;
    uint8_t data[KOR_RELAY_DATA_SIZE];
} KorRelayAnswer;

#pragma pack(pop)

KOR_RELAY_ASSERT(sizeof(KorRelayServe) == 4, "KorRelayServe is 4 bytes");
KOR_RELAY_ASSERT(sizeof(KorRelayCall) == 36 + KOR_RELAY_DATA_SIZE, "KorRelayCall is 164 bytes");
KOR_RELAY_ASSERT(offsetof(KorRelayCall, kind) == 4, "kind at 4");
KOR_RELAY_ASSERT(offsetof(KorRelayCall, processId) == 8, "processId at 8");
KOR_RELAY_ASSERT(offsetof(KorRelayCall, handle) == 12, "handle at 12");
KOR_RELAY_ASSERT(offsetof(KorRelayCall, handlesLeft) == 16, "handlesLeft at 16");
KOR_RELAY_ASSERT(offsetof(KorRelayCall, controlCode) == 20, "controlCode at 20");
KOR_RELAY_ASSERT(offsetof(KorRelayCall, inputLength) == 24, "inputLength at 24");
KOR_RELAY_ASSERT(offsetof(KorRelayCall, outputLength) == 28, "outputLength at 28");
KOR_RELAY_ASSERT(offsetof(KorRelayCall, clientBits) == 32, "clientBits at 32");
KOR_RELAY_ASSERT(offsetof(KorRelayCall, data) == 36, "data at 36");
KOR_RELAY_ASSERT(sizeof(KorRelayAnswer) == 12 + KOR_RELAY_DATA_SIZE, "KorRelayAnswer is 140 bytes");
KOR_RELAY_ASSERT(offsetof(KorRelayAnswer, length) == 4, "length at 4");
KOR_RELAY_ASSERT(offsetof(KorRelayAnswer, failed) == 8, "failed at 8");
KOR_RELAY_ASSERT(offsetof(KorRelayAnswer, data) == 12, "data at 12");

#endif

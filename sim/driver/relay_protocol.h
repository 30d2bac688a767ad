/* Control interface of the relay driver, spoken by the user-mode simulator. The relay pends
   every request that a process sends to "\\.\VUVORER", hands it to the simulator serving that
   process and completes it with the simulator's answer. C and C++; no <windows.h>. */
#ifndef KOR_RELAY_PROTOCOL_H
#define KOR_RELAY_PROTOCOL_H

#include <stdint.h>

#define KOR_RELAY_SERVICE "KorRelay"
#define KOR_RELAY_FILE "korrelay.sys"
#define KOR_RELAY_CONTROL_PATH "\\\\.\\VUVORERSIM"

/* CTL_CODE(0x43, function, METHOD_BUFFERED, FILE_ANY_ACCESS) */
#define KOR_RELAY_CTL_CODE(function) ((0x43u << 16) | ((function) << 2))
#define IOCTL_KOR_RELAY_SERVE KOR_RELAY_CTL_CODE(0x800u)  /* in: KorRelayServe */
#define IOCTL_KOR_RELAY_NEXT KOR_RELAY_CTL_CODE(0x801u)   /* out: KorRelayCall; pends */
#define IOCTL_KOR_RELAY_ANSWER KOR_RELAY_CTL_CODE(0x802u) /* in: KorRelayAnswer */

#define KOR_RELAY_DATA_SIZE 128u

#pragma pack(push, 1)

/* Serve the requests of one process, or of every process without a server of its own (0). */
typedef struct KorRelayServe {
    uint32_t processId;
} KorRelayServe;

/* One request sent to "\\.\VUVORER", as the relay hands it out. */
typedef struct KorRelayCall {
    uint32_t tag; /* names the request in its answer */
    uint32_t processId;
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

#endif

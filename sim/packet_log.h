// The packet log that `korsim serve --log FILE` writes and `korsim decode FILE` reads: a magic,
// then records one after another, little-endian and packed, each with the same 36-byte header.
// A request record holds one request and its answer; an event record the text of a timeline
// entry or control command as it took effect. Any writer of the log includes this header, so
// it needs nothing beyond the packet's own definition: no <windows.h>, no library.
#ifndef KOR_SIM_PACKET_LOG_H
#define KOR_SIM_PACKET_LOG_H

#include <cstddef>
#include <cstdint>

#include "kor_request.h"

namespace korsim {

// The first bytes of a packet log. Logs of the first layout hold request records only, with
// kind 0, and are read all the same.
const char kLogMagic[8] = {'K', 'O', 'R', 'S', 'I', 'M', 'L', '2'};
const char kLogMagicFirst[8] = {'K', 'O', 'R', 'S', 'I', 'M', 'L', '1'};

enum LogKind : uint8_t {
    kLogRequest = 0,
    kLogEvent = 1,
};

#pragma pack(push, 1)
struct LogHeader {
    uint32_t size;           // of the whole record, so that a reader can skip what it does not know
    uint32_t processId;      // the client's; 0 for an event
    uint32_t controlCode;    // IOCTL_KOR_REQUEST, IOCTL_KOR_VERSION or whatever came
    uint32_t inputLength;    // bytes the client sent; of an event, the bytes of its text
    uint64_t time;           // the simulator's time, in milliseconds: of arrival, or of the event
    uint32_t serviceMicros;  // from arrival to answer
    uint32_t answerLength;   // bytes answered
    uint8_t failed;          // the call failed; nothing was answered
    uint8_t kind;            // a LogKind
    uint8_t clientBits;      // 32 or 64, the client's pointer width; 0 for an event or unknown
    uint8_t reserved;
};

// One request and its answer.
struct LogRequest {
    LogHeader header;
    KorRequest request;  // as received (the version exchange's 4 bytes at the start)
    KorRequest answer;
};
#pragma pack(pop)

// An event record is its header followed by header.inputLength bytes of text, without a NUL.
const uint32_t kLogEventTextMax = 4096;

static_assert(sizeof(LogHeader) == 36, "a record header is 36 bytes");
static_assert(offsetof(LogHeader, time) == 16, "the time follows four 32-bit words");
static_assert(offsetof(LogHeader, kind) == 33, "the kind follows the failed byte");
static_assert(offsetof(LogHeader, clientBits) == 34, "the client's width follows the kind");
static_assert(sizeof(LogRequest) == 36 + 2 * KOR_REQUEST_SIZE, "a request record is 292 bytes");
static_assert(offsetof(LogRequest, request) == 36, "the request follows the header");

}  // namespace korsim

#endif

// The packet log: what `korsim serve --log FILE` writes, what the library appends to the file
// that RUREVOV_LOG names, and what `korsim decode FILE` reads. A magic, then records one after
// another, little-endian and packed, each with the same 36-byte header. A request record holds
// one request and its answer; an event record the text of something that happened beside the
// requests; a dropped record how many records its writer could not write. Every writer and reader includes this header, so it needs nothing beyond the
// packet's own definition: no <windows.h>, no library, no simulator.
#ifndef KOR_PACKET_LOG_H
#define KOR_PACKET_LOG_H

#include <cstddef>
#include <cstdint>

#include "kor_request.h"

namespace kor {

// The first bytes of a packet log. Logs of the first layout hold request records only, with
// kind 0, and are read all the same.
const char kLogMagic[8] = {'K', 'O', 'R', 'S', 'I', 'M', 'L', '2'};
const char kLogMagicFirst[8] = {'K', 'O', 'R', 'S', 'I', 'M', 'L', '1'};

enum LogKind : uint8_t {
    kLogRequest = 0,
    kLogEvent = 1,
    kLogDropped = 2,  // a LogDropped; older logs hold none
};

// Who wrote a record, which says what its time counts. Logs written before the library wrote
// any hold the simulator's records only, with 0 in that byte.
enum LogWriter : uint8_t {
    kLogBySimulator = 0,  // time: the simulator's, in milliseconds since it began to serve
    kLogByLibrary = 1,    // time: UTC, in milliseconds since 1970; the record holds the thread
};

#pragma pack(push, 1)
struct LogHeader {
    uint32_t size;           // of the whole record, so that a reader can skip what it does not know
    uint32_t processId;      // the client's; 0 for an event of the simulator
    uint32_t controlCode;    // IOCTL_KOR_REQUEST, IOCTL_KOR_VERSION or whatever came
    uint32_t inputLength;    // bytes the client sent; of an event, the bytes of its text
    uint64_t time;           // of arrival, or of the event, in milliseconds (see LogWriter)
    uint32_t serviceMicros;  // from arrival to answer
    uint32_t answerLength;   // bytes answered
    uint8_t failed;          // the call failed; nothing was answered
    uint8_t kind;            // a LogKind
    uint8_t clientBits;      // 32 or 64, the client's pointer width; 0 for an event or unknown
    uint8_t writer;          // a LogWriter
};

// One request and its answer, and the thread that sent it. Records of older logs end before
// the thread (kLogRequestFirstSize bytes); the simulator, which does not know it, writes 0.
struct LogRequest {
    LogHeader header;
    KorRequest request;  // as sent (the version exchange's 4 bytes at the start)
    KorRequest answer;
    uint32_t threadId;
};

// The records that a writer dropped since its last record written, because the log's lock
// stayed taken (the library waits for it only briefly): written just before the writer's next
// record, in the same write, or last when the writer ends. The header's process, time and
// client width are the writer's.
struct LogDropped {
    LogHeader header;
    uint32_t count;
};
#pragma pack(pop)

const uint32_t kLogRequestFirstSize = 36 + 2 * KOR_REQUEST_SIZE;

// An event record is its header followed by header.inputLength bytes of text, without a NUL.
const uint32_t kLogEventTextMax = 4096;

static_assert(sizeof(LogHeader) == 36, "a record header is 36 bytes");
static_assert(offsetof(LogHeader, time) == 16, "the time follows four 32-bit words");
static_assert(offsetof(LogHeader, kind) == 33, "the kind follows the failed byte");
static_assert(offsetof(LogHeader, clientBits) == 34, "the client's width follows the kind");
static_assert(offsetof(LogHeader, writer) == 35, "the writer ends the header");
static_assert(offsetof(LogRequest, request) == 36, "the request follows the header");
static_assert(offsetof(LogRequest, threadId) == kLogRequestFirstSize,
              "the thread follows the answer");
static_assert(sizeof(LogRequest) == kLogRequestFirstSize + 4, "a request record is 296 bytes");
static_assert(sizeof(LogDropped) == 40, "a dropped record is its header and the count");

}  // namespace kor

#endif

// What the simulator answered, one record per request: printed as a trace line by
// `korsim serve --trace`, written to a packet log by `--log FILE` and read back by
// `korsim decode FILE`. Pure C++, no <windows.h>.
#ifndef KOR_SIM_TRACE_H
#define KOR_SIM_TRACE_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "kor_request.h"

namespace korsim {

#pragma pack(push, 1)
// One request and its answer, as the packet log stores it (little-endian).
struct TraceRecord {
    uint32_t size;           // of the record, so that a reader can skip what it does not know
    uint32_t processId;      // the client's
    uint32_t controlCode;    // IOCTL_KOR_REQUEST, IOCTL_KOR_VERSION or whatever came
    uint32_t inputLength;    // bytes the client sent
    uint64_t time;           // the simulator's time of arrival, in milliseconds
    uint32_t serviceMicros;  // from arrival to answer
    uint32_t answerLength;   // bytes answered
    uint8_t failed;          // the call failed; nothing was answered
    uint8_t reserved[3];
    KorRequest request;  // as received (the version exchange's 4 bytes at the start)
    KorRequest answer;
};
#pragma pack(pop)

static_assert(sizeof(TraceRecord) == 36 + 2 * KOR_REQUEST_SIZE, "a log record is 292 bytes");
static_assert(offsetof(TraceRecord, request) == 36, "the request follows the 36-byte header");

// The first bytes of a packet log.
const char kLogMagic[8] = {'K', 'O', 'R', 'S', 'I', 'M', 'L', '1'};

// The columns of the trace, and one record as a line of them (no newline).
std::string TraceHeading();
std::string TraceLine(const TraceRecord &record);

// Prints every record of a packet log as a trace line. False, with the reason, for a file
// that is not a packet log or that ends inside a record.
bool DecodeLog(std::FILE *log, std::FILE *out, std::string &error);

}  // namespace korsim

#endif

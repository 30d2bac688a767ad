// The trace of `korsim serve --trace`: a line for each request answered and for each event, the
// same lines that `korsim decode FILE` prints from a packet log. A log that the library wrote
// (RUREVOV_LOG) decodes to the same lines with the clock's time and the thread beside the
// process. Pure C++, no <windows.h>.
#ifndef KOR_SIM_TRACE_H
#define KOR_SIM_TRACE_H

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include "packet_log.h"

namespace korsim {

// The columns of the trace of the records of a writer, and one request as a line of them (no
// newline).
std::string TraceHeading(uint8_t writer = kor::kLogBySimulator);
std::string TraceLine(const kor::LogRequest &record);
// A timeline entry or control command as it took effect at `time` (milliseconds), its
// unprintable bytes escaped.
std::string EventLine(uint64_t time, const std::string &text);
// An event record of either writer.
std::string EventLine(const kor::LogHeader &header, const std::string &text);

// A record of a packet log as ReadLog hands it out: a request with its answer, or an event's
// text, and its number in the file (from 1), by which messages name it. A count of records
// that the writer dropped is an event whose text says so.
struct LogEntry {
    uint64_t number;
    bool event;
    kor::LogRequest request;  // the header of either kind; the request and answer of a request
    std::string text;         // an event's
    uint32_t dropped;         // of a dropped record, the records it counts; else 0
};

// Hands every request and event record of a packet log to `each`, in order; records of a kind
// this reader does not know are skipped. False, with the reason, for a file that is not a
// packet log, that ends inside a record or that holds a damaged one.
bool ReadLog(std::FILE *log, const std::function<void(const LogEntry &)> &each, std::string &error);

// Prints every record of a packet log as a trace line. False, with the reason, as ReadLog.
bool DecodeLog(std::FILE *log, std::FILE *out, std::string &error);

}  // namespace korsim

#endif

// The trace of `korsim serve --trace`: a line for each request answered and for each event, the
// same lines that `korsim decode FILE` prints from a packet log. Pure C++, no <windows.h>.
#ifndef KOR_SIM_TRACE_H
#define KOR_SIM_TRACE_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "packet_log.h"

namespace korsim {

// The columns of the trace, and one request as a line of them (no newline).
std::string TraceHeading();
std::string TraceLine(const LogRequest &record);
// A timeline entry or control command as it took effect at `time` (milliseconds), its
// unprintable bytes escaped.
std::string EventLine(uint64_t time, const std::string &text);

// Prints every record of a packet log as a trace line. False, with the reason, for a file
// that is not a packet log or that ends inside a record.
bool DecodeLog(std::FILE *log, std::FILE *out, std::string &error);

}  // namespace korsim

#endif

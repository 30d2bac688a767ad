// The trace of `korsim serve --trace`: a line for each request answered and for each event, the
// same lines that `korsim decode FILE` prints from a packet log. A log that the library wrote
// (RUREVOV_LOG) decodes to the same lines with the clock's time and the thread beside the
// process. Pure C++, no <windows.h>.
#ifndef KOR_SIM_TRACE_H
#define KOR_SIM_TRACE_H

#include <cstdint>
#include <cstdio>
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
// A dropped record, as an event of its writer.
std::string DroppedLine(const kor::LogDropped &record);

// Prints every record of a packet log as a trace line. False, with the reason, for a file
// that is not a packet log or that ends inside a record.
bool DecodeLog(std::FILE *log, std::FILE *out, std::string &error);

}  // namespace korsim

#endif

// The request log: with RUREVOV_LOG naming a file when the library is loaded, every exchange
// with the driver is appended to that file as a record of the packet log (packet_log.h), which
// `korsim decode FILE` prints as a trace. Without it the library logs nothing, and the request
// path pays one test of a handle read at load.
#ifndef KOR_REQUEST_LOG_H
#define KOR_REQUEST_LOG_H

#include <windows.h>

#include "packet_log.h"

// The log's file while the log is on; null when RUREVOV_LOG was unset or empty at load, named
// a file that could not be opened or that is not a packet log, or once a record could not be
// written whole.
extern HANDLE requestLog;

// At load: opens the file that RUREVOV_LOG names for appending, and begins a new or empty one
// with the log's magic.
void OpenRequestLog();
// At unload, once no request runs any more.
void CloseRequestLog();

// One exchange on its way into the log: its record, and when its request went out. Begun as
// the request goes out, ended with what came back and written; neither changes the thread's
// last error.
struct LoggedExchange {
    kor::LogRequest record;
    LARGE_INTEGER start;
};
void BeginLogRecord(LoggedExchange &exchange, DWORD code, const void *request, DWORD size);
void EndLogRecord(LoggedExchange &exchange, const void *answer, DWORD returned, bool done);
// The device did not open: an event record with the system's error code.
void LogOpenFailure(DWORD error);

#endif

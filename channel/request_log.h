// The request log: with RUREVOV_LOG naming a file when the library is loaded, every exchange
// with the driver is appended to that file as a record of the packet log (packet_log.h), which
// `korsim decode FILE` prints as a trace. Without it the library logs nothing, and the request
// path pays one read of a handle set at load.
//
// Whatever another process does with the file, the log never holds up a call: a record waits
// for the log's lock at most kLockWaitMs, and not at all inside the entry function or while
// records are being dropped; a record that cannot have the lock is dropped and counted, and
// the next record written says how many were.
#ifndef KOR_REQUEST_LOG_H
#define KOR_REQUEST_LOG_H

#include <windows.h>

#include <atomic>

#include "packet_log.h"

// The log's file while the log is on; null when RUREVOV_LOG was unset or empty at load, named
// a file that could not be opened or that is not a packet log, or once a record could not be
// written whole. Read once per request.
extern std::atomic<HANDLE> requestLog;

// The longest that a record waits for the log's lock.
const DWORD kLockWaitMs = 50;

// At load, inside the entry function: opens the file that RUREVOV_LOG names for appending.
// Whether it is a packet log, or empty and to be given the magic, is looked at under the lock,
// at once when the lock is free, otherwise by the first record that takes it.
void OpenRequestLog();
// Whether records may wait for the lock: not while the entry function runs, under the loader
// lock, where a record is written only when the lock is free at once.
void AllowLogWaits(bool allowed);
// At unload and at process exit: the count of records dropped since the last one written, when
// the lock is free at once.
void EndRequestLog();
// At unload, once no request runs any more.
void CloseRequestLog();

// One exchange on its way into the log: its record, when its request went out, and the log
// that the request found on. Begun as the request goes out, ended with what came back and
// written; neither changes the thread's last error.
struct LoggedExchange {
    kor::LogRequest record;
    LARGE_INTEGER start;
    HANDLE file;
};
void BeginLogRecord(LoggedExchange &exchange, HANDLE file, DWORD code, const void *request,
                    DWORD size);
void EndLogRecord(LoggedExchange &exchange, const void *answer, DWORD returned, bool done);
// The device did not open: an event record with the system's error code.
void LogOpenFailure(HANDLE file, DWORD error);

#endif

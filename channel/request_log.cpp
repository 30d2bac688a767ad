#include "request_log.h"

#include <cstring>

HANDLE requestLog = nullptr;

// The handle that requestLog took, kept to be closed at unload after a write has failed.
static HANDLE logFile = nullptr;
static LARGE_INTEGER counterFrequency;

// Each record goes out in one write, at the end of the file, under an exclusive lock of one
// byte far past any data that every writer of the file takes: Wine appends by asking for the
// file's size and then writing there, so two writers unlocked, threads of one process or
// processes, can both write at the same place.
static OVERLAPPED AppendLock() {
    OVERLAPPED lock = {};
    lock.Offset = 0xFFFFFFFF;
    lock.OffsetHigh = 0x7FFFFFFF;
    return lock;
}

// A record written whole or not at all; after a failed or short write the log goes off, since
// whatever follows a cut record cannot be read.
static void Append(const void *data, DWORD size) {
    HANDLE file = requestLog;
    if (file == nullptr) return;
    DWORD error = GetLastError();
    OVERLAPPED lock = AppendLock();
    DWORD written = 0;
    bool locked = LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock) != 0;
    bool whole = locked && WriteFile(file, data, size, &written, nullptr) && written == size;
    if (locked) UnlockFileEx(file, 0, 1, 0, &lock);
    if (!whole) requestLog = nullptr;
    SetLastError(error);
}

// A file the log may append to: empty, and then given the magic, or already a packet log.
static bool BeginLog(HANDLE file) {
    OVERLAPPED lock = AppendLock();
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock)) return false;
    LARGE_INTEGER size;
    char magic[sizeof kor::kLogMagic];
    OVERLAPPED start = {};
    DWORD done = 0;
    bool usable = GetFileSizeEx(file, &size) != 0;
    if (usable && size.QuadPart == 0) {
        usable =
            WriteFile(file, kor::kLogMagic, sizeof magic, &done, nullptr) && done == sizeof magic;
    } else {
        usable = usable && ReadFile(file, magic, sizeof magic, &done, &start) &&
                 done == sizeof magic && std::memcmp(magic, kor::kLogMagic, sizeof magic) == 0;
    }
    UnlockFileEx(file, 0, 1, 0, &lock);
    return usable;
}

void OpenRequestLog() {
    DWORD error = GetLastError();
    char path[MAX_PATH];
    DWORD length = GetEnvironmentVariableA("RUREVOV_LOG", path, sizeof path);
    if (length != 0 && length < sizeof path) {
        // Appending only: without FILE_WRITE_DATA every write goes to the end of the file.
        HANDLE file = CreateFileA(path, FILE_READ_DATA | FILE_APPEND_DATA,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE && BeginLog(file)) {
            QueryPerformanceFrequency(&counterFrequency);
            logFile = requestLog = file;
        } else if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
    }
    SetLastError(error);
}

void CloseRequestLog() {
    requestLog = nullptr;
    if (logFile != nullptr) CloseHandle(logFile);
    logFile = nullptr;
}

// The header's common part: this process, its width, and the time in UTC milliseconds since
// 1970.
static void Stamp(kor::LogHeader &header, uint8_t kind, uint32_t size) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    const uint64_t k1970 = 116444736000000000u;  // 100 ns ticks from 1601 to 1970
    header.size = size;
    header.processId = GetCurrentProcessId();
    header.time = ticks >= k1970 ? (ticks - k1970) / 10000 : 0;
    header.kind = kind;
    header.clientBits = static_cast<uint8_t>(sizeof(void *) * 8);
    header.writer = kor::kLogByLibrary;
}

void BeginLogRecord(LoggedExchange &exchange, DWORD code, const void *request, DWORD size) {
    kor::LogRequest &record = exchange.record;
    record = kor::LogRequest{};
    Stamp(record.header, kor::kLogRequest, sizeof record);
    record.header.controlCode = code;
    record.header.inputLength = size;
    record.threadId = GetCurrentThreadId();
    std::memcpy(&record.request, request,
                size < sizeof record.request ? size : sizeof record.request);
    QueryPerformanceCounter(&exchange.start);
}

void EndLogRecord(LoggedExchange &exchange, const void *answer, DWORD returned, bool done) {
    LARGE_INTEGER end;
    QueryPerformanceCounter(&end);
    kor::LogRequest &record = exchange.record;
    // In whole seconds first: a wait for a callback event may stay with the driver for days.
    uint64_t ticks = static_cast<uint64_t>(end.QuadPart - exchange.start.QuadPart);
    uint64_t frequency = static_cast<uint64_t>(counterFrequency.QuadPart);
    uint64_t micros = ticks / frequency * 1000000u + ticks % frequency * 1000000u / frequency;
    record.header.serviceMicros =
        micros < 0xFFFFFFFFu ? static_cast<uint32_t>(micros) : 0xFFFFFFFFu;
    record.header.failed = done ? 0 : 1;
    if (done) {
        // What came back; past it the buffer still holds the request.
        DWORD kept = returned < record.header.inputLength ? returned : record.header.inputLength;
        std::memcpy(&record.answer, answer,
                    kept < sizeof record.answer ? kept : sizeof record.answer);
        record.header.answerLength = returned;
    }
    Append(&record, sizeof record);
}

void LogOpenFailure(DWORD error) {
    struct {
        kor::LogHeader header;
        char text[96];
    } event = {};
    int length = wsprintfA(event.text, "%s cannot be opened (error %lu)", KOR_DEVICE_PATH,
                           static_cast<unsigned long>(error));
    Stamp(event.header, kor::kLogEvent, static_cast<uint32_t>(sizeof event.header + length));
    event.header.inputLength = static_cast<uint32_t>(length);
    Append(&event, event.header.size);
}

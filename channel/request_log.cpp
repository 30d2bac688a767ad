#include "request_log.h"

#include <cstring>

std::atomic<HANDLE> requestLog{nullptr};

// The handle that requestLog took, kept to be closed at unload after a write has failed.
static HANDLE logFile = nullptr;
static LARGE_INTEGER counterFrequency;
// Set once the file has been found a packet log or given the magic, under the lock.
static std::atomic<bool> logChecked{false};
static std::atomic<bool> waitsAllowed{false};
// Records that could not have the lock since the last record written.
static std::atomic<uint32_t> droppedRecords{0};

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

// The lock at once when it is free; else, where records may wait and none is being dropped,
// within kLockWaitMs. Once a record has been dropped, later ones try once each until one is
// written, so that a lock held for long costs each call one try.
static bool LockLog(HANDLE file, OVERLAPPED &lock) {
    const DWORD flags = LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY;
    if (LockFileEx(file, flags, 0, 1, 0, &lock)) return true;
    if (!waitsAllowed.load() || droppedRecords.load() != 0) return false;
    for (DWORD start = GetTickCount(); GetTickCount() - start < kLockWaitMs;) {
        Sleep(1);
        if (LockFileEx(file, flags, 0, 1, 0, &lock)) return true;
    }
    return false;
}

// Under the lock: whether the log may append to the file, empty and then given the magic, or
// already a packet log.
static bool CheckLog(HANDLE file) {
    if (logChecked.load()) return true;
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
    logChecked.store(usable);
    return usable;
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

// A record of at most a request record's size written whole or not at all, after the count
// of those dropped before it, if any, in the same write; without the lock it is dropped. After
// a failed or short write, or where the file is no packet log, the log goes off, since
// whatever follows a cut record cannot be read.
static void Append(HANDLE file, const void *data, DWORD size) {
    DWORD error = GetLastError();
    OVERLAPPED lock = AppendLock();
    if (!LockLog(file, lock)) {
        if (size != 0) droppedRecords.fetch_add(1);
        SetLastError(error);
        return;
    }
    bool whole = CheckLog(file);
    if (whole) {
        uint8_t out[sizeof(kor::LogDropped) + sizeof(kor::LogRequest)];
        DWORD length = 0, written = 0;
        uint32_t count = droppedRecords.exchange(0);
        if (count != 0) {
            kor::LogDropped dropped = {};
            Stamp(dropped.header, kor::kLogDropped, sizeof dropped);
            dropped.count = count;
            std::memcpy(out, &dropped, sizeof dropped);
            length = sizeof dropped;
        }
        if (size != 0) std::memcpy(out + length, data, size);
        length += size;
        whole = length == 0 ||
                (WriteFile(file, out, length, &written, nullptr) && written == length);
    }
    UnlockFileEx(file, 0, 1, 0, &lock);
    if (!whole) requestLog.store(nullptr);
    SetLastError(error);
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
        OVERLAPPED lock = AppendLock();
        bool usable = file != INVALID_HANDLE_VALUE;
        if (usable && LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1,
                                 0, &lock)) {
            usable = CheckLog(file);
            UnlockFileEx(file, 0, 1, 0, &lock);
        }
        if (usable) {
            QueryPerformanceFrequency(&counterFrequency);
            logFile = file;
            requestLog.store(file);
        } else if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
    }
    SetLastError(error);
}

void AllowLogWaits(bool allowed) { waitsAllowed.store(allowed); }

void EndRequestLog() {
    HANDLE file = requestLog.load();
    if (file != nullptr && droppedRecords.load() != 0) Append(file, nullptr, 0);
}

void CloseRequestLog() {
    requestLog.store(nullptr);
    if (logFile != nullptr) CloseHandle(logFile);
    logFile = nullptr;
}

void BeginLogRecord(LoggedExchange &exchange, HANDLE file, DWORD code, const void *request,
                    DWORD size) {
    kor::LogRequest &record = exchange.record;
    record = kor::LogRequest{};
    Stamp(record.header, kor::kLogRequest, sizeof record);
    record.header.controlCode = code;
    record.header.inputLength = size;
    record.threadId = GetCurrentThreadId();
    std::memcpy(&record.request, request,
                size < sizeof record.request ? size : sizeof record.request);
    exchange.file = file;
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
    Append(exchange.file, &record, sizeof record);
}

void LogOpenFailure(HANDLE file, DWORD error) {
    struct {
        kor::LogHeader header;
        char text[96];
    } event = {};
    int length = wsprintfA(event.text, "%s cannot be opened (error %lu)", KOR_DEVICE_PATH,
                           static_cast<unsigned long>(error));
    Stamp(event.header, kor::kLogEvent, static_cast<uint32_t>(sizeof event.header + length));
    event.header.inputLength = static_cast<uint32_t>(length);
    Append(file, &event, event.header.size);
}

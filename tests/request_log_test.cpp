// The request log that RUREVOV_LOG turns on: what it records decodes to korsim's own trace of
// the same session, writers in several threads and processes leave whole records, and neither
// a log that works nor one that cannot be written changes what an export returns or writes.
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "bounded_wait.h"
#include "child_process.h"
#include "harness.h"
#include "import_patch.h"
#include "packet_log.h"
#include "served_child.h"
#include "temp_folder.h"
#include "trace.h"

using korsim::Fault;

namespace {

// The lines that korsim decode prints for a log, without the heading.
std::vector<std::string> Decoded(const std::string &log) {
    Outcome outcome = RunProgram("\"" + ProgramFolder() + "korsim.exe\" decode \"" + log + "\"");
    EXPECT_EQ(0u, outcome.code) << outcome.err;
    std::vector<std::string> lines;
    size_t at = outcome.out.find('\n');  // past the heading
    while (at != std::string::npos && at + 1 < outcome.out.size()) {
        size_t end = outcome.out.find('\n', at + 1);
        std::string line =
            outcome.out.substr(at + 1, end == std::string::npos ? end : end - at - 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        at = end;
    }
    return lines;
}

// A line without its service time, which each side measures for itself.
std::string WithoutService(const std::string &line) { return line.substr(0, line.rfind("  (")); }

// Now as the library's lines show it.
std::string ClockNow() {
    SYSTEMTIME now;
    GetSystemTime(&now);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", now.wYear, now.wMonth,
                  now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
    return text;
}

// The export calls of a session against drives D to F, E holding a medium of an erasable
// format, among them requests that the driver refuses, answers short, fails or answers with a
// negative status byte; each call's result, outputs and the thread's last error as one text.
std::vector<std::string> Session(korsim::Simulator &sim, Library &library) {
    std::vector<std::string> results;
    const DWORD kUntouched = 0xBEEF;
    SetLastError(kUntouched);
    auto show = [&](int result, std::initializer_list<uint64_t> outputs,
                    const std::string &text = "") {
        DWORD error = GetLastError();
        std::string shown = std::to_string(result);
        for (uint64_t output : outputs) shown += " " + std::to_string(output);
        results.push_back(shown + (text.empty() ? "" : " \"" + text + "\"") + " error " +
                          std::to_string(error));
        SetLastError(kUntouched);
    };
    uint64_t flags = 1;
    uint32_t flags2 = 2, flags3 = 3, value = 4, caps = 5;
    show(KOR_FN(library, KorGetDriveStatus2)('E', &flags, &flags2, &flags3, &value),
         {flags, flags2, flags3, value});
    char label[KOR_MEDIA_LABEL_SIZE] = "-", format[32] = "-";
    show(KOR_FN(library, KorGetMediaInfo)('E', label, sizeof label, format, sizeof format, &value),
         {value}, std::string(label) + "/" + format);
    show(KOR_FN(library, KorSetMediaInfo)('E', "NIGHTLY 7"), {});
    char name[KOR_DRIVE_DISPLAY_NAME_SIZE] = "-";
    show(KOR_FN(library, KorGetDriveName)('E', name, sizeof name), {}, name);
    sim.Script(KOR_CMD_FORMAT_CAPS, {Fault::Kind::Refuse}, 1);
    show(KOR_FN(library, KorGetFormatCaps)('E', "KX-800", &caps), {caps});
    sim.Script(KOR_CMD_DRIVE_CAPS, {Fault::Kind::ShortAnswer, 1, 20}, 1);
    show(KOR_FN(library, KorGetDriveCaps)('E', &caps), {caps});
    sim.Script(KOR_CMD_DRIVE_CAPS, {Fault::Kind::CallFails}, 1);
    show(KOR_FN(library, KorGetDriveCaps)('E', &caps), {caps});
    sim.Script(KOR_CMD_DRIVE_CAPS, {Fault::Kind::StatusByte, -1}, 1);
    show(KOR_FN(library, KorGetDriveCaps)('D', &caps), {caps});
    uint32_t op = KOR_FN(library, KorStartEraseOp)('E', 0);
    KorOpStatus status = {};
    show(static_cast<int>(op != 0), {});
    show(KOR_FN(library, KorGetOpStatusEx)(op, &status), {status.state});
    show(KOR_FN(library, KorFreeOpHandle)(op), {});
    show(KOR_FN(library, KorGetDriveStatus2)('Q', &flags, &flags2, &flags3, &value), {flags});
    return results;
}

// Another handle on a log, opened for reading only, holding the byte that every writer locks.
class LockByte {
public:
    explicit LockByte(const std::string &path)
        : file_(CreateFileA(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_ALWAYS, 0, nullptr)) {
        lock_.Offset = 0xFFFFFFFF;
        lock_.OffsetHigh = 0x7FFFFFFF;
        held_ = file_ != INVALID_HANDLE_VALUE &&
                LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock_) != 0;
    }
    ~LockByte() {
        LetGo();
        if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
    }
    bool Held() const { return held_; }
    void LetGo() {
        if (held_) UnlockFileEx(file_, 0, 1, 0, &lock_);
        held_ = false;
    }

private:
    HANDLE file_;
    OVERLAPPED lock_ = {};
    bool held_;
};

class RequestLogTest : public DriverTest {
protected:
    // The session's world, anew for each session: it labels and erases the medium.
    void SetUp() override {
        DriverTest::SetUp();
        ResetWorld();
    }
    void ResetWorld() {
        sim.With([](korsim::SimWorld &world) {
            world = korsim::SimWorld();
            for (char letter : {'D', 'E', 'F'}) world[letter].present = true;
            TapeDrive(world);
        });
    }

    // Loads the library with RUREVOV_LOG naming `log`; an empty name leaves the log off.
    void LoadLogging(const std::string &log) {
        if (!log.empty()) SetEnvironmentVariableA("RUREVOV_LOG", log.c_str());
        Load();
        SetEnvironmentVariableA("RUREVOV_LOG", nullptr);
    }

    TempFolder temp{"kor-request-log"};
};

// The library's log and the simulator's trace, korsim's lines, of one session: the same lines
// but for the columns that each side fills from its own clock. The library's lines carry the
// time of day and the thread that sent each request.
TEST_F(RequestLogTest, TheLogDecodesToTheLinesOfKorsimsTrace) {
    std::mutex traced;
    std::vector<std::string> trace;
    sim.OnTrace([&](const kor::LogRequest &record) {
        std::lock_guard<std::mutex> guard(traced);
        trace.push_back(korsim::TraceLine(record));
    });
    std::string log = temp.Path() + "requests.log", before = ClockNow();
    LoadLogging(log);
    Session(sim, *library);
    library.reset();
    std::string after = ClockNow();
    sim.OnTrace(nullptr);

    std::vector<std::string> logged = Decoded(log), expected;
    for (const std::string &line : trace) expected.push_back(WithoutService(line.substr(9)));
    ASSERT_GT(expected.size(), 12u);
    ASSERT_EQ(expected.size(), logged.size());
    std::string thread = std::to_string(GetCurrentThreadId());
    for (size_t i = 0; i < logged.size(); ++i) {
        SCOPED_TRACE(logged[i]);
        const std::string &line = logged[i];
        ASSERT_GT(line.size(), 40u);
        EXPECT_LE(before, line.substr(0, 23));
        EXPECT_GE(after, line.substr(0, 23));
        EXPECT_EQ(std::string(6 - thread.size(), ' ') + thread, line.substr(31, 6));
        EXPECT_EQ(expected[i], WithoutService(line.substr(24, 6) + line.substr(37)));
    }
    EXPECT_NE(std::string::npos, logged[0].find("version           -> 12 (4 bytes)"));
}

// Where the device cannot be opened no request goes out; the log says why.
TEST_F(RequestLogTest, ADeviceThatDoesNotOpenIsAnEvent) {
    static HANDLE(WINAPI * open)(LPCSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                 HANDLE) = CreateFileA;
    struct Refuse {
        static HANDLE WINAPI Open(LPCSTR path, DWORD access, DWORD share,
                                  LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                  HANDLE model) {
            if (std::string(path) != KOR_DEVICE_PATH)
                return open(path, access, share, security, disposition, flags, model);
            SetLastError(ERROR_FILE_NOT_FOUND);
            return INVALID_HANDLE_VALUE;
        }
    };
    std::string log = temp.Path() + "requests.log";
    LoadLogging(log);
    {
        ImportPatch patch(library->Module(), "KERNEL32.dll", "CreateFileA",
                          reinterpret_cast<void *>(&Refuse::Open));
        ASSERT_TRUE(patch.Applied());
        KOR_FN(*library, KorTermInstance)();
        KOR_FN(*library, KorInitInstance)();
    }
    EXPECT_EQ(0, KOR_FN(*library, KorPnpDevice)('D'));
    library.reset();
    std::vector<std::string> logged = Decoded(log);
    ASSERT_EQ(2u, logged.size());
    EXPECT_NE(std::string::npos, logged[0].find("version           -> 12 (4 bytes)")) << logged[0];
    std::string pid = std::to_string(GetCurrentProcessId());
    EXPECT_EQ(" " + std::string(6 - pid.size(), ' ') + pid +
                  "  event  \\\\.\\VUVORER cannot be opened (error 2)",
              logged[1].substr(23));
}

// Neither a log that works nor a path that cannot take one changes a result, an output, the
// thread's last error or a byte that the driver receives; a file that is not a packet log is
// left as it was.
TEST_F(RequestLogTest, TheLogChangesNoResult) {
    Load();
    std::vector<std::string> plain = Session(sim, *library);
    std::vector<korsim::LoggedRequest> sent = sim.Log();
    library.reset();

    std::string notALog = temp.Path() + "notes.txt", held = temp.Path() + "held.log",
                cut = temp.Path() + "cut.log";
    ASSERT_TRUE(WriteBytes(notALog, "my notes\r\n"));
    ASSERT_TRUE(WriteBytes(cut, "KORSIM"));
    HANDLE holder = CreateFileA(held.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, holder);
    std::string locked = temp.Path() + "locked.log";
    LockByte locker(locked);
    ASSERT_TRUE(locker.Held());
    struct Case {
        const char *what;
        std::string path;
        const char *left;  // what the file holds afterwards; null where there is none
    } cases[] = {
        {"a log that works", temp.Path() + "working.log", nullptr},
        {"a folder that does not exist", temp.Path() + "none\\requests.log", nullptr},
        {"a folder", temp.Path(), nullptr},
        {"a file that is not a packet log", notALog, "my notes\r\n"},
        {"a file shorter than the magic", cut, "KORSIM"},
        {"a file held open without sharing", held, nullptr},
        {"a log whose lock another handle holds", locked, ""},
        {"a name longer than MAX_PATH", temp.Path() + std::string(300, 'x') + ".log", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ResetWorld();
        sim.ClearLog();
        LoadLogging(c.path);
        EXPECT_EQ(plain, Session(sim, *library));
        library.reset();
        std::vector<korsim::LoggedRequest> received = sim.Log();
        ASSERT_EQ(sent.size(), received.size());
        for (size_t i = 0; i < sent.size(); ++i)
            EXPECT_TRUE(SamePacket(sent[i].request, received[i].request));
        std::string bytes;
        if (c.left != nullptr) {
            EXPECT_TRUE(ReadBytes(c.path, bytes));
            EXPECT_EQ(c.left, bytes);
        }
    }
    CloseHandle(holder);
}

// The library's records in one log: every writer's, whole; the count of each process's
// requests, and of those it dropped where the lock stayed taken too long; false with a message
// otherwise.
struct LogCount {
    std::map<DWORD, size_t> versions, statuses, dropped;  // by process
    std::map<DWORD, std::set<uint32_t>> threads;
};

testing::AssertionResult ReadWholeRecords(const std::string &log, LogCount &count) {
    std::string bytes;
    if (!ReadBytes(log, bytes)) return testing::AssertionFailure() << log << " cannot be read";
    if (bytes.compare(0, sizeof kor::kLogMagic, kor::kLogMagic, sizeof kor::kLogMagic) != 0)
        return testing::AssertionFailure() << "no magic";
    size_t at = sizeof kor::kLogMagic;
    for (; at + sizeof(kor::LogDropped) <= bytes.size(); at += sizeof(kor::LogRequest)) {
        kor::LogDropped dropped;
        std::memcpy(&dropped, &bytes[at], sizeof dropped);
        if (dropped.header.kind == kor::kLogDropped && dropped.header.size == sizeof dropped) {
            count.dropped[dropped.header.processId] += dropped.count;
            at += sizeof dropped;
        }
        if (at + sizeof(kor::LogRequest) > bytes.size()) break;
        kor::LogRequest record;
        std::memcpy(&record, &bytes[at], sizeof record);
        const kor::LogHeader &h = record.header;
        bool version =
            h.controlCode == IOCTL_KOR_VERSION && h.inputLength == 4 && h.answerLength == 4;
        bool status = h.controlCode == IOCTL_KOR_REQUEST && h.inputLength == KOR_REQUEST_SIZE &&
                      h.answerLength == KOR_REQUEST_SIZE &&
                      record.request.command == KOR_CMD_DRIVE_STATUS && record.answer.status == 1 &&
                      kor::GetAt<uint16_t>(record.request, 16) >= 'D' &&
                      kor::GetAt<uint16_t>(record.request, 16) <= 'F';
        if (h.size != sizeof record || h.kind != kor::kLogRequest ||
            h.writer != kor::kLogByLibrary || h.failed != 0 || h.clientBits != sizeof(void *) * 8 ||
            !(version || status))
            return testing::AssertionFailure() << "record at byte " << at << " is not whole";
        ++(version ? count.versions : count.statuses)[h.processId];
        count.threads[h.processId].insert(record.threadId);
    }
    if (at != bytes.size()) return testing::AssertionFailure() << "the log ends inside a record";
    return testing::AssertionSuccess();
}

// Four threads of this process and four of another query at the same time, into one log.
TEST_F(RequestLogTest, WritersInThreadsAndProcessesLeaveWholeRecords) {
    const int kThreads = 4, kQueries = 250;
    std::string log = temp.Path() + "shared.log",
                name = "kor-request-log-" + std::to_string(GetCurrentProcessId());
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, (name + "-ready").c_str());
    HANDLE go = CreateEventA(nullptr, TRUE, FALSE, (name + "-go").c_str());
    SetEnvironmentVariableA("RUREVOV_LOG", log.c_str());
    Load();
    auto status2 = KOR_FN(*library, KorGetDriveStatus2);
    std::atomic<int> answered{0};
    DWORD child = 0;
    ServedRun run;
    run.commandLine = "\"" + ProgramFolder() + "status_threads.exe\" " + std::to_string(kThreads) +
                      " " + std::to_string(kQueries) + " " + name;
    run.world = [](korsim::SimWorld &world) {
        for (char letter : {'D', 'E', 'F'}) world[letter].present = true;
    };
    // The child inherits the log's name; only it and this process's library take it.
    run.prepare = [&](Process &process) {
        child = process.Id();
        SetEnvironmentVariableA("RUREVOV_LOG", nullptr);
    };
    run.during = [&](korsim::Simulator &, Process &) {
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ready, 30000))
            << "the other process did not load the library";
        SetEvent(go);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kQueries; ++i)
                    answered += status2('D' + (t + i) % 3, nullptr, nullptr, nullptr, nullptr);
            });
        }
        JoinWithin(threads, 60000, "a thread of status queries");
    };
    Outcome outcome = RunServed(run);
    library.reset();
    CloseHandle(ready);
    CloseHandle(go);
    EXPECT_EQ(0u, outcome.code) << outcome.err;
    EXPECT_EQ(kThreads * kQueries, answered.load());

    // A busy machine may hold a writer up past the lock's bound: what it drops, it counts.
    LogCount count;
    ASSERT_TRUE(ReadWholeRecords(log, count));
    for (DWORD process : {GetCurrentProcessId(), child}) {
        SCOPED_TRACE(process);
        EXPECT_EQ(1u, count.versions[process]);
        EXPECT_EQ(size_t(kThreads * kQueries),
                  count.statuses[process] + count.dropped[process]);
        // The threads that queried, and the one that loaded the library.
        EXPECT_EQ(size_t(kThreads + 1), count.threads[process].size());
    }
}

// The kinds of a log's records in order, the count of each dropped record in place of its
// kind; false with a message for what is not a packet log of whole records.
testing::AssertionResult RecordKinds(const std::string &log, std::vector<uint32_t> &kinds) {
    std::string bytes;
    if (!ReadBytes(log, bytes)) return testing::AssertionFailure() << log << " cannot be read";
    if (bytes.compare(0, sizeof kor::kLogMagic, kor::kLogMagic, sizeof kor::kLogMagic) != 0)
        return testing::AssertionFailure() << "no magic in " << bytes.size() << " bytes";
    size_t at = sizeof kor::kLogMagic;
    while (at + sizeof(kor::LogHeader) <= bytes.size()) {
        kor::LogHeader header;
        std::memcpy(&header, &bytes[at], sizeof header);
        if (header.size < sizeof header || at + header.size > bytes.size()) break;
        uint32_t kind = header.kind;
        if (header.kind == kor::kLogDropped && header.size == sizeof(kor::LogDropped))
            std::memcpy(&kind, &bytes[at + sizeof header], sizeof kind);
        kinds.push_back(header.kind == kor::kLogDropped ? 1000000 + kind : kind);
        at += header.size;
    }
    if (at != bytes.size()) return testing::AssertionFailure() << "a cut record at byte " << at;
    return testing::AssertionSuccess();
}

// Another handle holds the lock byte of the log while the library loads, answers 1,000
// requests from 4 threads and unloads. No step waits for it: each takes at most a second more
// than with the byte free, every answer is as with the log off, nothing is written while the
// byte is held, and the first record written once it is let go says how many were dropped: at
// the unload, or before the next request.
TEST_F(RequestLogTest, ALockThatAnotherHandleHoldsHoldsNothingUp) {
    const int kThreads = 4, kQueries = 250;
    const double kSlackMs = 1000;
    const uint32_t kAll = 1 + kThreads * kQueries;  // and the version exchange at load
    sim.With([](korsim::SimWorld &world) {
        for (char letter : {'D', 'E', 'F'}) world[letter].statusValue = 0x100 + letter;
    });
    auto status2 = [&](int drive) {
        uint64_t flags = 0;
        uint32_t flags2 = 0, flags3 = 0, value = 0;
        int result = KOR_FN(*library, KorGetDriveStatus2)(drive, &flags, &flags2, &flags3, &value);
        return std::to_string(result) + " " + std::to_string(flags) + " " +
               std::to_string(value);
    };
    // Loads, queries and unloads, each step timed (ms); the answers of each thread.
    struct Steps {
        double load, queries, unload;
        std::vector<std::vector<std::string>> answers;
    };
    Steps off;
    auto run = [&](const std::string &log, LockByte *letGoBeforeUnload, bool queryAfter) {
        Steps steps;
        auto since = [](std::chrono::steady_clock::time_point start) {
            return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() -
                                                             start)
                .count();
        };
        auto start = std::chrono::steady_clock::now();
        LoadLogging(log);
        steps.load = since(start);
        steps.answers.resize(kThreads);
        start = std::chrono::steady_clock::now();
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kQueries; ++i) steps.answers[t].push_back(status2('D' + (t + i) % 3));
            });
        }
        for (std::thread &thread : threads) thread.join();
        steps.queries = since(start);
        if (letGoBeforeUnload != nullptr) letGoBeforeUnload->LetGo();
        if (queryAfter) {
            EXPECT_EQ(off.answers[1][0], status2('E')) << "thread 1 asked for E: first";
        }
        start = std::chrono::steady_clock::now();
        library.reset();
        steps.unload = since(start);
        return steps;
    };
    off = run("", nullptr, false);
    int index = 0;
    auto fresh = [&](const char *name) { return temp.Path() + name + std::to_string(index++) + ".log"; };

    struct Case {
        const char *what;
        bool letGo, queryAfter;
        std::vector<uint32_t> kinds;  // of the records; a dropped record as 1000000 + its count
    } cases[] = {
        {"held to the end: nothing written", false, false, {}},
        {"let go before the unload, which writes the count", true, false, {1000000 + kAll}},
        {"let go before a request, whose record follows the count", true, true,
         {1000000 + kAll, kor::kLogRequest}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A run with the lock free, then one with it held, on a thread of its own, so that a
        // step that waits for the lock fails the test instead of holding it up. A busy machine
        // can slow either run by seconds: of up to three pairs, the first whose held run keeps
        // within the slack counts.
        Steps free, held;
        std::string log;
        auto within = [&] {
            return held.load < free.load + kSlackMs && held.queries < free.queries + kSlackMs &&
                   held.unload < free.unload + kSlackMs;
        };
        for (int pair = 0; pair < 3 && (pair == 0 || !within()); ++pair) {
            free = run(fresh("free"), nullptr, false);
            EXPECT_EQ(off.answers, free.answers);
            log = fresh("locked");
            LockByte holder(log);
            ASSERT_TRUE(holder.Held()) << "error " << GetLastError();
            std::atomic<bool> done{false};
            std::thread runner([&] {
                held = run(log, c.letGo ? &holder : nullptr, c.queryAfter);
                done = true;
            });
            for (int waited = 0; !done && waited < 60000; waited += 10) Sleep(10);
            if (!done) {
                ADD_FAILURE() << "a step still waits for the log's lock after 60 s";
                std::fflush(stdout);
                TerminateProcess(GetCurrentProcess(), 1);
            }
            runner.join();
            std::printf("[ figures  ] %s: load %.0f ms, %d queries %.0f ms, unload %.0f ms; "
                        "with the lock free %.0f, %.0f, %.0f ms\n",
                        c.what, held.load, kThreads * kQueries, held.queries, held.unload,
                        free.load, free.queries, free.unload);
        }
        EXPECT_LT(held.load, free.load + kSlackMs);
        EXPECT_LT(held.queries, free.queries + kSlackMs);
        EXPECT_LT(held.unload, free.unload + kSlackMs);
        EXPECT_EQ(off.answers, held.answers);
        if (!c.letGo) {
            std::string bytes;
            EXPECT_TRUE(ReadBytes(log, bytes));
            EXPECT_EQ("", bytes) << "written without the lock";
            continue;
        }
        std::vector<uint32_t> kinds;
        ASSERT_TRUE(RecordKinds(log, kinds));
        EXPECT_EQ(c.kinds, kinds);
        std::vector<std::string> lines = Decoded(log);
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(std::string::npos,
                  lines[0].find("event  " + std::to_string(kAll) + " records dropped"))
            << lines[0];
    }
}

}  // namespace

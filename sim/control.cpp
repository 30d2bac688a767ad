#include "control.h"

#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "protocol.h"

namespace korsim {

namespace {

const char kTaken[] =
    " is taken: a korsim serve runs already (korsim stop ends it), or another program holds it";

const ControlReply kTooLong = {
    2, "a command line holds at most " + std::to_string(kControlLineMax - 1) + " characters\n"};

DWORD Since(DWORD start) { return GetTickCount() - start; }

// The time left of `limitMs` since `start`; 0 once it has passed.
DWORD Left(DWORD start, DWORD limitMs) { return Since(start) < limitMs ? limitMs - Since(start) : 0; }

// Waits for an overlapped operation begun on `pipe` with `io`. False when it failed, when
// `timeoutMs` passed or `ending` was set first; the operation is then cancelled and its end
// awaited, so that `io` and the buffer are free again.
bool Finish(HANDLE pipe, OVERLAPPED &io, BOOL begun, DWORD timeoutMs, HANDLE ending, DWORD &count) {
    count = 0;
    if (!begun && GetLastError() != ERROR_IO_PENDING) return false;
    HANDLE events[] = {io.hEvent, ending};
    if (WaitForMultipleObjects(2, events, FALSE, timeoutMs) != WAIT_OBJECT_0) {
        CancelIo(pipe);
        GetOverlappedResult(pipe, &io, &count, TRUE);
        return false;
    }
    return GetOverlappedResult(pipe, &io, &count, FALSE) != 0;
}

// Whether a process of this program's name other than this one runs: a korsim serve that has
// not yet made its events, perhaps.
bool AnotherOfUsRuns() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path) return false;
    const char *name = std::strrchr(path, '\\') != nullptr ? std::strrchr(path, '\\') + 1 : path;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return false;
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    bool found = false;
    for (BOOL more = Process32First(snapshot, &entry); more && !found; more = Process32Next(snapshot, &entry))
        found = entry.th32ProcessID != GetCurrentProcessId() && lstrcmpiA(entry.szExeFile, name) == 0;
    CloseHandle(snapshot);
    return found;
}

}  // namespace

ServeSignals::~ServeSignals() {
    if (serving_ != nullptr) CloseHandle(serving_);
    if (stop_ != nullptr) CloseHandle(stop_);
}

bool ServeSignals::Create(UserOnly &security, std::string &error) {
    HANDLE *events[] = {&stop_, &serving_};
    const char *names[] = {kStopEvent, kServingEvent};
    for (int i = 0; i < 2; ++i) {
        // An event of that name that exists already is someone else's, whatever it admits.
        *events[i] = CreateEventA(security.Attributes(), TRUE, FALSE, names[i]);
        if (*events[i] == nullptr || GetLastError() == ERROR_ALREADY_EXISTS)
            return error = std::string("the name ") + names[i] + kTaken, false;
    }
    return true;
}

void ServeSignals::Serving(bool serving) {
    serving ? SetEvent(serving_) : ResetEvent(serving_);
}

ControlServer::ControlServer(Simulator &sim)
    : sim_(sim), ending_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

ControlServer::~ControlServer() {
    SetEvent(ending_);
    for (std::thread &thread : threads_) thread.join();
    for (HANDLE pipe : pipes_) CloseHandle(pipe);
    CloseHandle(ending_);
}

bool ControlServer::Start(UserOnly &security, std::string &error) {
    // FILE_FLAG_FIRST_PIPE_INSTANCE refuses a name that is taken; Wine does not, so a client's
    // open tells first whether any instance of that name exists.
    HANDLE probe =
        CreateFileA(kControlPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD why = GetLastError();
    if (probe != INVALID_HANDLE_VALUE) CloseHandle(probe);
    if (probe != INVALID_HANDLE_VALUE || why != ERROR_FILE_NOT_FOUND)
        return error = std::string("the control pipe ") + kControlPipe + kTaken, false;
    for (unsigned i = 0; i < kControlInstances; ++i) {
        // Commands come from this machine only.
        HANDLE pipe = CreateNamedPipeA(
            kControlPipe,
            PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (i == 0 ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, kControlInstances,
            8192, 8192, 0, security.Attributes());
        if (pipe == INVALID_HANDLE_VALUE)
            return error = std::string("the control pipe ") + kControlPipe + kTaken, false;
        pipes_.push_back(pipe);
    }
    for (HANDLE pipe : pipes_) threads_.emplace_back(&ControlServer::Serve, this, pipe);
    return true;
}

void ControlServer::Serve(HANDLE pipe) {
    OVERLAPPED io = {};
    io.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    while (WaitForSingleObject(ending_, 0) == WAIT_TIMEOUT) {
        DWORD count = 0;
        BOOL begun = ConnectNamedPipe(pipe, &io);
        bool connected = (!begun && GetLastError() == ERROR_PIPE_CONNECTED) ||
                         Finish(pipe, io, begun, INFINITE, ending_, count);
        if (connected) Converse(pipe, io);
        DisconnectNamedPipe(pipe);
    }
    CloseHandle(io.hEvent);
}

// One command: a line in, within the time and line limits; the reply out, as "CODE TEXT" and a
// NUL. A client that sends nothing, or too much, or does not take its reply, is dropped.
void ControlServer::Converse(HANDLE pipe, OVERLAPPED &io) {
    std::string line;
    char chunk[256];
    DWORD count = 0, start = GetTickCount();
    while (line.find('\n') == std::string::npos && line.size() <= kControlLineMax) {
        if (!Finish(pipe, io, ReadFile(pipe, chunk, sizeof chunk, nullptr, &io),
                    Left(start, kControlClientMs), ending_, count) ||
            count == 0)
            return;
        line.append(chunk, count);
    }
    size_t end = line.find('\n');
    ControlReply reply = end < kControlLineMax
                             ? Run(line.substr(0, end != 0 && line[end - 1] == '\r' ? end - 1 : end))
                             : kTooLong;
    std::string bytes = std::to_string(reply.code) + " " + reply.text + '\0';
    start = GetTickCount();
    if (!Finish(pipe, io, WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), nullptr, &io),
                kControlClientMs, ending_, count))
        return;
    // Disconnecting would discard a reply the client has not read yet; it closes its end once
    // it has, and until then whatever else it sends is dropped.
    while (Finish(pipe, io, ReadFile(pipe, chunk, sizeof chunk, nullptr, &io), Left(start, kControlClientMs),
                  ending_, count) &&
           count != 0) {
    }
}

ControlReply ControlServer::Run(const std::string &line) {
    std::vector<std::string> words;
    Action action;
    std::string output, error;
    if (!SplitWords(line, words)) return {2, "a quote is left open\n"};
    if (!ParseAction(words, action, error)) return {2, error + "\n"};
    if (action.verb != Action::Verb::Await) {
        bool done = sim_.Run(action, "control: " + line, output, error);
        return done ? ControlReply{0, output} : ControlReply{2, error + "\n"};
    }
    // Asked again until it holds, for as long as the command allows; a drive that is not
    // there will not come.
    bool present = sim_.With([&](SimWorld &world) {
        return action.drive == 0 ||
               (world.Drive(action.drive) != nullptr && world.Drive(action.drive)->present);
    });
    if (!present) return {2, "drive " + DriveText(action.drive) + " is not present\n"};
    for (uint64_t waited = 0;; waited += 10) {
        if (sim_.With([&](SimWorld &world) { return ApplyAction(world, action, output, error); }))
            return {0, output};
        if (waited >= action.awaitFor || WaitForSingleObject(ending_, 10) != WAIT_TIMEOUT) break;
    }
    char waited[48];
    std::snprintf(waited, sizeof waited, " (waited %.1f s)\n", action.awaitFor / 1000.0);
    return {1, error + waited};
}

ControlReply SendControl(const std::string &line) {
    if (line.size() + 1 > kControlLineMax) return kTooLong;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    // Every instance busy: one frees within a client's time limit.
    for (DWORD start = GetTickCount(); pipe == INVALID_HANDLE_VALUE;) {
        pipe = CreateFileA(kControlPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (pipe != INVALID_HANDLE_VALUE) break;
        if (GetLastError() != ERROR_PIPE_BUSY) return {1, "no korsim serve runs (korsim serve starts one)\n"};
        if (Since(start) > 3 * kControlClientMs) return {1, "korsim serve is busy with other clients\n"};
        WaitNamedPipeA(kControlPipe, 500);
    }
    std::string sent = line + "\n", reply;
    DWORD count = 0;
    bool written = WriteFile(pipe, sent.data(), static_cast<DWORD>(sent.size()), &count, nullptr) != 0;
    char chunk[4096];
    while (written && reply.find('\0') == std::string::npos &&
           ReadFile(pipe, chunk, sizeof chunk, &count, nullptr) && count != 0)
        reply.append(chunk, count);
    CloseHandle(pipe);
    size_t end = reply.find('\0');
    if (end == std::string::npos || end < 2 || reply[1] != ' ' || reply[0] < '0' || reply[0] > '2')
        return {1, "korsim serve did not answer\n"};
    return {reply[0] - '0', reply.substr(2, end - 2)};
}

bool AwaitServing(std::string &error) {
    // A serve started just before may not be a process yet: for a second, none is no answer.
    const DWORD starting = 1000, most = 30000;
    for (DWORD start = GetTickCount();;) {
        HANDLE serving = OpenEventA(SYNCHRONIZE, FALSE, kServingEvent);
        if (serving != nullptr) {
            DWORD waited = WaitForSingleObject(serving, 100);
            CloseHandle(serving);
            if (waited == WAIT_OBJECT_0) return true;
        } else if (Since(start) > starting && !AnotherOfUsRuns()) {
            return error = "no korsim serve runs (korsim serve starts one)", false;
        } else {
            Sleep(20);
        }
        if (Since(start) > most)
            return error = "korsim serve did not begin to serve within 30 seconds", false;
    }
}

bool StopServing(std::string &error) {
    HANDLE stop = OpenEventA(EVENT_MODIFY_STATE, FALSE, kStopEvent);
    if (stop == nullptr) {
        return error = GetLastError() == ERROR_ACCESS_DENIED
                           ? std::string("the korsim serve that runs is another user's")
                           : std::string("no korsim serve runs"),
               false;
    }
    SetEvent(stop);
    CloseHandle(stop);
    for (DWORD start = GetTickCount(); Since(start) < 30000; Sleep(20)) {
        HANDLE still = OpenEventA(SYNCHRONIZE, FALSE, kStopEvent);
        if (still == nullptr) return true;
        CloseHandle(still);
    }
    return error = "korsim serve did not end within 30 seconds", false;
}

}  // namespace korsim

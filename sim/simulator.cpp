#include "simulator.h"

#include <algorithm>

#include "clock.h"
#include "protocol.h"

namespace korsim {

// One request on the overlapped control handle, waited for with `event` (a manual-reset event
// of the calling thread's, or null for one of its own). Nothing cancels it from this side: a
// cancellation that crosses the relay's completion of the same request is not safe under
// Wine, so the service ends by the relay's unserve, which completes what waits.
static bool Control(HANDLE handle, DWORD code, const void *in, DWORD inLength, void *out,
                    DWORD outLength, DWORD *returned, HANDLE event) {
    OVERLAPPED overlapped = {};
    overlapped.hEvent = event != nullptr ? event : CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD count = 0;
    bool done = (DeviceIoControl(handle, code, const_cast<void *>(in), inLength, out, outLength,
                                 nullptr, &overlapped) ||
                 GetLastError() == ERROR_IO_PENDING) &&
                GetOverlappedResult(handle, &overlapped, &count, TRUE);
    DWORD error = GetLastError();
    if (event == nullptr) CloseHandle(overlapped.hEvent);
    if (returned != nullptr) *returned = count;
    SetLastError(error);
    return done;
}

static KorRelayAnswer AnswerOf(uint32_t tag, const void *data, uint32_t length, bool failed) {
    KorRelayAnswer answer = {};
    answer.tag = tag;
    answer.length = length;
    answer.failed = failed ? 1 : 0;
    if (data != nullptr) std::memcpy(answer.data, data, length < sizeof answer.data ? length : sizeof answer.data);
    return answer;
}

static HANDLE OpenControl() {
    // Overlapped, so that several threads can have calls pending on the one handle; otherwise an
    // answer could wait behind another thread's pending fetch.
    return CreateFileA(KOR_RELAY_CONTROL_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

// Whether the relay that runs knows the exchange: one of an older build, still loaded until the
// prefix's server restarts, refuses its code, where this build's refuses a call without room
// for the answer.
static bool KnowsExchange(HANDLE control) {
    KorRelayAnswer none = {};
    return !Control(control, IOCTL_KOR_RELAY_EXCHANGE, &none, sizeof none, nullptr, 0, nullptr, nullptr) &&
           GetLastError() == ERROR_INVALID_PARAMETER;
}

// If the query itself fails, the process counts as not running under WOW64.
bool RunsUnderWow64() {
    BOOL wow64 = FALSE;
    return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

// A 64-bit Windows loads only a 64-bit driver, and a service that a 32-bit program makes runs
// in a 32-bit driver host, where the relay never starts: there a 32-bit korsim only starts the
// service that the 64-bit one made.
bool EnsureRelay() {
    const bool mayCreate = !RunsUnderWow64();
    for (int attempt = 0; attempt < 50; ++attempt) {
        // Opening the control device is the test for a running relay. This handle is only a probe;
        // Start opens its own.
        HANDLE control = OpenControl();
        if (control != INVALID_HANDLE_VALUE) {
            CloseHandle(control);
            return true;
        }
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (manager != nullptr) {
            SC_HANDLE service = OpenServiceA(manager, KOR_RELAY_SERVICE, SERVICE_ALL_ACCESS);
            if (service == nullptr && mayCreate) {
                service = CreateServiceA(
                    manager, KOR_RELAY_SERVICE, KOR_RELAY_SERVICE, SERVICE_ALL_ACCESS,
                    SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                    "C:\\windows\\system32\\drivers\\" KOR_RELAY_FILE, nullptr, nullptr, nullptr,
                    nullptr, nullptr);
            }
            if (service != nullptr) {
                // The result is not looked at, since the next attempt's OpenControl shows whether
                // the relay came up. With 50 attempts and 100 ms between them, the function gives
                // up after at least 5 seconds.
                StartServiceA(service, 0, nullptr);
                CloseServiceHandle(service);
            }
            CloseServiceHandle(manager);
        }
        // Right after the prefix is made the service database can still be locked.
        Sleep(100);
    }
    return false;
}

// The command table is complete before Start can create a thread. The process id is handed to the
// relay there; korsim serve passes 0.
Simulator::Simulator(uint32_t processId) : processId_(processId) {
    RegisterQueryCommands(commands_);
    RegisterSettingsCommands(commands_);
    RegisterOperationCommands(commands_);
    RegisterDirectCommands(commands_);
    RegisterCallbackCommands(commands_);
}

// Joins the serving threads; destroying a std::thread that is still joinable would end the
// program.
Simulator::~Simulator() { Stop(); }

bool Simulator::Start(unsigned threads) {
    std::lock_guard<std::mutex> guard(startStop_);
    if (control_ != INVALID_HANDLE_VALUE) return true;
    if (!EnsureRelay()) return false;
    HANDLE control = OpenControl();
    if (control == INVALID_HANDLE_VALUE) return false;
    KorRelayServe serve = {processId_};
    if (!KnowsExchange(control) || !Control(control, IOCTL_KOR_RELAY_SERVE, &serve, sizeof serve, nullptr, 0, nullptr, nullptr)) {
        CloseHandle(control);
        return false;
    }
    {
        std::lock_guard<std::recursive_mutex> world(lock_);
        control_ = control;
        world_.gone = false;
    }
    stopping_ = false;
    HANDLE serving = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // A new thread takes the loader lock to start; the library's load-time version exchange
    // (under that lock) must find the serving threads already running.
    for (unsigned i = 0; i < (threads != 0 ? threads : 1); ++i) {
        servers_.emplace_back(&Simulator::Serve, this, serving);
        WaitForSingleObject(serving, INFINITE);
    }
    CloseHandle(serving);
    return true;
}

void Simulator::Stop() {
    std::lock_guard<std::mutex> guard(startStop_);
    if (control_ == INVALID_HANDLE_VALUE) return;
    stopping_ = true;
    // The relay completes every exchange that waits and every request left for this
    // simulator; an exchange sent after it fails at once.
    Control(control_, IOCTL_KOR_RELAY_UNSERVE, nullptr, 0, nullptr, 0, nullptr, nullptr);
    for (std::thread &server : servers_) server.join();
    servers_.clear();
    std::lock_guard<std::recursive_mutex> world(lock_);
    CloseHandle(control_);
    control_ = INVALID_HANDLE_VALUE;
    deferred_.clear();
    closed_.clear();
    closedOrder_.clear();
}

bool Simulator::Serving() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return control_ != INVALID_HANDLE_VALUE;
}

// Each exchange with the relay carries the answer to the call this thread took last and
// brings the next call.
void Simulator::Serve(HANDLE serving) {
    // The thread's one event, reused for every control call it makes.
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetEvent(serving);
    KorRelayAnswer answer = {};  // tag 0: none to give
    while (!stopping_) {
        KorRelayCall call;
        DWORD returned = 0;
        bool taken = Control(control_, IOCTL_KOR_RELAY_EXCHANGE, &answer, sizeof answer, &call,
                             sizeof call, &returned, event);
        answer.tag = 0;
        if (taken && returned == sizeof call) Dispatch(call, answer);
        // Anything but a call withdrawn by its client (retry) or a stop ends this thread's
        // service, rather than asking again at once for ever.
        else if (!taken && GetLastError() != ERROR_RETRY && GetLastError() != ERROR_OPERATION_ABORTED) break;
    }
    if (answer.tag != 0) SendAnswer(answer, event);
    CloseHandle(event);
}

void Simulator::CatchUp() {
    uint64_t now = Now();
    while (nextEvent_ < timeline_.size() && timeline_[nextEvent_].at <= now) {
        const TimedAction &event = timeline_[nextEvent_++];
        world_.now = event.at;
        std::string output, error;
        ApplyAction(world_, event.action, output, error);
        if (event_) event_(event.at, event.text + (error.empty() ? "" : " (" + error + ")"));
    }
    Settle(world_, now);
}

// Answers a call in `answer`, to go out with the serving thread's next exchange, or leaves its
// tag 0 when the call is a cleanup or the request is kept to answer later.
void Simulator::Dispatch(const KorRelayCall &call, KorRelayAnswer &answer) {
    Pending pending = {call, {}, 0};
    QueryPerformanceCounter(&pending.arrived);
    std::unique_lock<std::recursive_mutex> guard(lock_);
    if (call.kind == KOR_RELAY_CLEANUP) {
        Cleanup(call);
        return;
    }
    // The request sees the world as of now.
    CatchUp();
    pending.time = world_.now;
    // A request that another serving thread took just before its handle's cleanup fails: its
    // caller has gone, and what it made would have nobody to release it.
    if (closed_.count(call.handle) != 0) {
        guard.unlock();
        Answer(pending, nullptr, 0, true, answer);
        return;
    }
    if (responder_ != nullptr) {
        KorRelayAnswer replayed = {};
        if (!responder_->Respond(*this, call, replayed)) {
            deferred_[call.tag] = pending;
            return;
        }
        guard.unlock();
        // What the answer lets fall due must follow it, so it goes out now rather than with
        // this thread's next exchange, which waits for a call that may depend on it.
        KorRelayAnswer now = {};
        Answer(pending, replayed.data, replayed.length, replayed.failed != 0, now);
        SendAnswer(now, nullptr);
        responder_->Answered(*this, call);
        return;
    }
    // A control code the driver does not know fails the call.
    if (call.controlCode != IOCTL_KOR_VERSION && call.controlCode != IOCTL_KOR_REQUEST) {
        guard.unlock();
        Answer(pending, nullptr, 0, true, answer);
        return;
    }
    SimClient &client = world_.clients[call.processId];
    client.clientBits = static_cast<uint8_t>(call.clientBits);
    client.handles.insert(call.handle);
    if (call.controlCode == IOCTL_KOR_VERSION) {
        ++versionExchanges_;
        uint32_t value = versionValue_, length = versionLength_;
        bool fails = versionFails_;
        guard.unlock();
        Answer(pending, &value, length, fails, answer);
        return;
    }
    KorRequest request = {};
    std::memcpy(&request, call.data, call.inputLength < sizeof request ? call.inputLength : sizeof request);
    if (keepLog_) log_.push_back({call.processId, request});

    Fault fault{Fault::Kind::StatusByte, 0, KOR_REQUEST_SIZE};
    bool faulted = TakeFault(world_, request, fault);
    if (faulted && fault.kind == Fault::Kind::CallFails) {
        guard.unlock();
        Answer(pending, nullptr, 0, true, answer);
        return;
    }
    Reply reply = faulted && fault.kind == Fault::Kind::Refuse ? Reply::Refuse : Handle(call, request);
    // What the request did (an operation over at its start, an abort) takes effect before the
    // next one.
    Settle(world_, world_.now);
    if (reply == Reply::Defer) {
        deferred_[call.tag] = pending;
        return;
    }
    guard.unlock();
    if (reply == Reply::Accept && request.status == 0) request.status = 1;
    if (reply == Reply::Refuse) request.status = 0;
    if (faulted && fault.kind == Fault::Kind::StatusByte) request.status = fault.status;
    uint32_t length = faulted && fault.kind == Fault::Kind::ShortAnswer ? fault.length : KOR_REQUEST_SIZE;
    Answer(pending, &request, length, false, answer);
}

// Runs the request's handler on the world. A registration or operation of another process is
// answered as an unknown handle would be, as a driver keeps what a client made to that client.
Reply Simulator::Handle(const KorRelayCall &call, KorRequest &request) {
    auto handler = commands_.find(request.command);
    if (handler == commands_.end()) return Reply::Refuse;
    uint32_t owner = world_.OwnerOfNamed(request);
    if (owner != 0 && owner != call.processId) {
        Note("refused for another owner: pid " + std::to_string(call.processId) + " " +
             FindCommand(request.command)->name + " " + DecodeRequest(request) + ", held by pid " +
             std::to_string(owner));
        return Reply::Refuse;
    }
    Call c{call.tag, call.processId, call.handle, request};
    return handler->second(*this, world_, c);
}

// A client's handle was cleaned up, and the relay has cancelled what it left pending: the waits
// sent on it are forgotten. Once the process has no handle left (it ended or closed the
// device), everything it made is released.
void Simulator::Cleanup(const KorRelayCall &call) {
    closed_.insert(call.handle);
    closedOrder_.push_back(call.handle);
    if (closedOrder_.size() > kClosedHandlesKept) {
        closed_.erase(closedOrder_.front());
        closedOrder_.pop_front();
    }
    auto found = world_.clients.find(call.processId);
    if (found == world_.clients.end()) return;
    SimClient &client = found->second;
    client.handles.erase(call.handle);
    // The relay may hand out requests of a handle that the process opened after this one
    // before this cleanup, to other serving threads: what they made stays with the process.
    const bool last = call.handlesLeft == 0;
    auto closed = [&](uint32_t handle) {
        return handle == call.handle || (last && client.handles.count(handle) == 0);
    };
    std::vector<uint32_t> registrations, operations;
    for (uint32_t handle : client.registrations) {
        SimRegistration &registration = world_.registrations.at(handle);
        if (last && closed(registration.madeOn)) registrations.push_back(handle);
        auto wait = registration.waiting ? deferred_.find(registration.waitTag) : deferred_.end();
        if (wait == deferred_.end() || !closed(wait->second.call.handle)) continue;
        registration.waiting = false;
        if (trace_) Trace(wait->second, nullptr, 0, true);
        deferred_.erase(wait);
    }
    if (!last) return;
    for (uint32_t handle : client.operations) {
        if (closed(world_.operations.at(handle).madeOn)) operations.push_back(handle);
    }
    // A wait still pending for one of them, on a handle that stays open, is refused.
    for (uint32_t handle : registrations) DropCallback(*this, handle);
    for (uint32_t handle : operations) world_.EraseOperation(handle);
    if (client.handles.empty() && client.registrations.empty() && client.operations.empty())
        world_.clients.erase(found);
    Note("cleanup pid " + std::to_string(call.processId) + ": " + std::to_string(registrations.size()) +
         (registrations.size() == 1 ? " registration, " : " registrations, ") + std::to_string(operations.size()) +
         (operations.size() == 1 ? " operation" : " operations"));
}

// A line of the trace beside the requests, as the timeline's events have.
void Simulator::Note(const std::string &text) {
    if (event_) event_(world_.now, text);
}

// The trace has its line before the client has its answer: a client's next request, which
// another serving thread may take at once, is then never traced before this one.
void Simulator::Answer(const Pending &pending, const void *data, uint32_t length, bool failed,
                       KorRelayAnswer &answer) {
    if (trace_) Trace(pending, data, length, failed);
    answer = AnswerOf(pending.call.tag, data, length, failed);
}

void Simulator::Trace(const Pending &pending, const void *data, uint32_t length, bool failed) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    kor::LogRequest record = {};
    kor::LogHeader &header = record.header;
    header.size = sizeof record;
    header.kind = kor::kLogRequest;
    header.processId = pending.call.processId;
    header.clientBits = static_cast<uint8_t>(pending.call.clientBits);
    header.controlCode = pending.call.controlCode;
    header.inputLength = pending.call.inputLength;
    header.time = pending.time;
    // Multiplied before dividing to keep the fraction: 25000 ticks at 10000000 per second are 2500
    // microseconds.
    header.serviceMicros =
        static_cast<uint32_t>((now.QuadPart - pending.arrived.QuadPart) * 1000000 / frequency.QuadPart);
    header.answerLength = failed ? 0 : length;
    header.failed = failed ? 1 : 0;
    std::memcpy(&record.request, pending.call.data,
                pending.call.inputLength < sizeof record.request ? pending.call.inputLength : sizeof record.request);
    // A shortened answer is recorded only as far as it was sent; the rest of the record stays
    // zero.
    if (data != nullptr) std::memcpy(&record.answer, data, length < sizeof record.answer ? length : sizeof record.answer);
    trace_(record);
}

bool Simulator::SendAnswer(const KorRelayAnswer &answer, HANDLE event) {
    return Control(control_, IOCTL_KOR_RELAY_ANSWER, &answer, sizeof answer, nullptr, 0, nullptr, event);
}

bool Simulator::Complete(uint32_t tag, const KorRequest &answer, bool accepted) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (control_ == INVALID_HANDLE_VALUE) return false;
    KorRequest reply = answer;
    reply.status = accepted ? (reply.status != 0 ? reply.status : 1) : 0;
    auto pending = deferred_.find(tag);
    if (pending == deferred_.end()) return SendAnswer(AnswerOf(tag, &reply, sizeof reply, false), nullptr);
    Pending taken = pending->second;
    deferred_.erase(pending);
    KorRelayAnswer sent;
    Answer(taken, &reply, sizeof reply, false, sent);
    SendAnswer(sent, nullptr);
    return true;
}

void Simulator::Script(uint16_t command, Fault fault, int times) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    auto &faults = world_.faults;
    for (auto f = faults.begin(); f != faults.end();) {
        // Replaces just an earlier fault for this one command with no drive and no end time;
        // faults on several commands, on a drive or with a time limit stay. The new fault goes in
        // front of them.
        bool alone = f->commands.size() == 1 && f->commands[0] == command && f->drive == 0 && f->until == UINT64_MAX;
        f = alone ? faults.erase(f) : f + 1;
    }
    SimFault scripted;
    scripted.fault = fault;
    scripted.commands = {command};
    scripted.remaining = times;
    faults.insert(faults.begin(), scripted);
}

void Simulator::ScriptVersion(uint32_t value, uint32_t length, bool fails) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    versionValue_ = value;
    versionLength_ = length;
    versionFails_ = fails;
}

void Simulator::Schedule(std::vector<TimedAction> timeline) {
    std::stable_sort(timeline.begin(), timeline.end(),
                     [](const TimedAction &a, const TimedAction &b) { return a.at < b.at; });
    std::lock_guard<std::recursive_mutex> guard(lock_);
    timeline_ = std::move(timeline);
    nextEvent_ = 0;
}

bool Simulator::Run(const Action &action, const std::string &text, std::string &output,
                    std::string &error) {
    bool done, gone;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        CatchUp();
        done = ApplyAction(world_, action, output, error);
        gone = world_.gone;
        bool query = action.verb == Action::Verb::Drives || action.verb == Action::Verb::Await;
        if (done && event_ && !query) event_(world_.now, text);
        // What the command changed fires its callbacks now, not at the clock's next turn; under
        // the lock, so that the clock cannot fire them a second time.
        Settle(world_, world_.now);
        for (uint32_t handle : Occurred(world_)) FireCallback(*this, handle);
    }
    if (gone) Stop();
    return done;
}

void Simulator::RespondWith(Responder *responder) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    responder_ = responder;
}

void Simulator::OnTrace(std::function<void(const kor::LogRequest &)> sink) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    trace_ = std::move(sink);
}

void Simulator::OnEvent(std::function<void(uint64_t, const std::string &)> sink) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    event_ = std::move(sink);
}

void Simulator::KeepLog(bool keep) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    keepLog_ = keep;
    // Switching the log off also drops what it holds.
    if (!keep) log_.clear();
}

std::vector<LoggedRequest> Simulator::Log() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Returns a copy, so that the caller can read it while requests go on arriving.
    return log_;
}

std::vector<KorRequest> Simulator::Requests(int command) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::vector<KorRequest> requests;
    for (const LoggedRequest &entry : log_) {
        // A negative command selects all requests.
        if (command < 0 || entry.request.command == command) requests.push_back(entry.request);
    }
    return requests;
}

void Simulator::ClearLog() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    log_.clear();
    // The count of version exchanges starts over with the log.
    versionExchanges_ = 0;
}

uint32_t Simulator::VersionExchanges() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return versionExchanges_;
}

}  // namespace korsim

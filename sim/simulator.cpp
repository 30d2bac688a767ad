#include "simulator.h"

#include "clock.h"

namespace korsim {

// One request on the overlapped control handle, waited for with its own event.
static bool Control(HANDLE handle, DWORD code, const void *in, DWORD inLength, void *out,
                    DWORD outLength, DWORD *returned, HANDLE stop = nullptr) {
    OVERLAPPED overlapped = {};
    overlapped.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD count = 0;
    bool done = DeviceIoControl(handle, code, const_cast<void *>(in), inLength, out, outLength,
                                nullptr, &overlapped) ||
                GetLastError() == ERROR_IO_PENDING;
    if (done && stop != nullptr) {
        HANDLE events[] = {overlapped.hEvent, stop};
        if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0) CancelIo(handle);
    }
    done = done && GetOverlappedResult(handle, &overlapped, &count, TRUE);
    CloseHandle(overlapped.hEvent);
    if (returned != nullptr) *returned = count;
    return done;
}

static HANDLE OpenControl() {
    return CreateFileA(KOR_RELAY_CONTROL_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
}

bool EnsureRelay() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        HANDLE control = OpenControl();
        if (control != INVALID_HANDLE_VALUE) {
            CloseHandle(control);
            return true;
        }
        SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (manager != nullptr) {
            SC_HANDLE service = OpenServiceA(manager, KOR_RELAY_SERVICE, SERVICE_ALL_ACCESS);
            if (service == nullptr) {
                service = CreateServiceA(
                    manager, KOR_RELAY_SERVICE, KOR_RELAY_SERVICE, SERVICE_ALL_ACCESS,
                    SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                    "C:\\windows\\system32\\drivers\\" KOR_RELAY_FILE, nullptr, nullptr, nullptr,
                    nullptr, nullptr);
            }
            if (service != nullptr) {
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

Simulator::Simulator(uint32_t processId) : processId_(processId) {
    RegisterQueryCommands(commands_);
    RegisterSettingsCommands(commands_);
    RegisterOperationCommands(commands_);
    RegisterDirectCommands(commands_);
    RegisterCallbackCommands(commands_);
}

Simulator::~Simulator() { Stop(); }

bool Simulator::Start() {
    if (control_ != INVALID_HANDLE_VALUE) return true;
    if (!EnsureRelay()) return false;
    control_ = OpenControl();
    if (control_ == INVALID_HANDLE_VALUE) return false;
    KorRelayServe serve = {processId_};
    if (!Control(control_, IOCTL_KOR_RELAY_SERVE, &serve, sizeof serve, nullptr, 0, nullptr)) {
        CloseHandle(control_);
        control_ = INVALID_HANDLE_VALUE;
        return false;
    }
    stop_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE serving = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    server_ = std::thread(&Simulator::Serve, this, serving);
    // A new thread takes the loader lock to start; the library's load-time version exchange
    // (under that lock) must find the serving thread already running.
    WaitForSingleObject(serving, INFINITE);
    CloseHandle(serving);
    return true;
}

void Simulator::Stop() {
    if (control_ == INVALID_HANDLE_VALUE) return;
    SetEvent(stop_);
    server_.join();
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Closing the control handle completes every request still pending for this process.
    CloseHandle(control_);
    control_ = INVALID_HANDLE_VALUE;
    CloseHandle(stop_);
    stop_ = nullptr;
}

void Simulator::Serve(HANDLE serving) {
    SetEvent(serving);
    while (WaitForSingleObject(stop_, 0) == WAIT_TIMEOUT) {
        KorRelayCall call;
        DWORD returned = 0;
        if (Control(control_, IOCTL_KOR_RELAY_NEXT, nullptr, 0, &call, sizeof call, &returned,
                    stop_) &&
            returned == sizeof call) {
            Dispatch(call);
        }
    }
}

void Simulator::Dispatch(const KorRelayCall &call) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (call.controlCode == IOCTL_KOR_VERSION) {
        ++versionExchanges_;
        SendAnswer(call.tag, &versionValue_, versionLength_, versionFails_);
        return;
    }
    if (call.controlCode != IOCTL_KOR_REQUEST) {
        SendAnswer(call.tag, nullptr, 0, true);
        return;
    }
    KorRequest request = {};
    std::memcpy(&request, call.data, call.inputLength < sizeof request ? call.inputLength : sizeof request);
    log_.push_back({call.processId, request});
    // The request sees the world as of now, and what it does (an operation over at its start,
    // an abort) takes effect before the next one.
    Settle(world_, Now());

    Fault fault{Fault::Kind::StatusByte, 0, KOR_REQUEST_SIZE};
    bool faulted = false;
    auto scripted = faults_.find(request.command);
    if (scripted != faults_.end()) {
        fault = scripted->second.first;
        faulted = true;
        if (scripted->second.second > 0 && --scripted->second.second == 0) faults_.erase(scripted);
    }
    if (faulted && fault.kind == Fault::Kind::CallFails) {
        SendAnswer(call.tag, nullptr, 0, true);
        return;
    }
    Reply reply = Reply::Refuse;
    if (!(faulted && fault.kind == Fault::Kind::Refuse)) {
        auto handler = commands_.find(request.command);
        if (handler != commands_.end()) {
            Call c{call.tag, call.processId, request};
            reply = handler->second(*this, world_, c);
        }
    }
    Settle(world_, world_.now);
    if (reply == Reply::Defer) return;
    if (reply == Reply::Accept && request.status == 0) request.status = 1;
    if (reply == Reply::Refuse) request.status = 0;
    if (faulted && fault.kind == Fault::Kind::StatusByte) request.status = fault.status;
    uint32_t length = faulted && fault.kind == Fault::Kind::ShortAnswer ? fault.length : KOR_REQUEST_SIZE;
    SendAnswer(call.tag, &request, length, false);
}

bool Simulator::SendAnswer(uint32_t tag, const void *data, uint32_t length, bool failed) {
    KorRelayAnswer answer = {};
    answer.tag = tag;
    answer.length = length;
    answer.failed = failed ? 1 : 0;
    if (data != nullptr) std::memcpy(answer.data, data, length < sizeof answer.data ? length : sizeof answer.data);
    return Control(control_, IOCTL_KOR_RELAY_ANSWER, &answer, sizeof answer, nullptr, 0, nullptr);
}

bool Simulator::Complete(uint32_t tag, const KorRequest &answer, bool accepted) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (control_ == INVALID_HANDLE_VALUE) return false;
    KorRequest reply = answer;
    reply.status = accepted ? (reply.status != 0 ? reply.status : 1) : 0;
    return SendAnswer(tag, &reply, sizeof reply, false);
}

void Simulator::Script(uint16_t command, Fault fault, int times) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    faults_[command] = {fault, times};
}

void Simulator::ScriptVersion(uint32_t value, uint32_t length, bool fails) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    versionValue_ = value;
    versionLength_ = length;
    versionFails_ = fails;
}

std::vector<LoggedRequest> Simulator::Log() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return log_;
}

std::vector<KorRequest> Simulator::Requests(int command) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    std::vector<KorRequest> requests;
    for (const LoggedRequest &entry : log_) {
        if (command < 0 || entry.request.command == command) requests.push_back(entry.request);
    }
    return requests;
}

void Simulator::ClearLog() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    log_.clear();
    versionExchanges_ = 0;
}

uint32_t Simulator::VersionExchanges() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    return versionExchanges_;
}

}  // namespace korsim

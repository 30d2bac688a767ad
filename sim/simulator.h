// The simulated driver: serves the requests that the relay driver hands out for one process
// (or for every process), answers them from a SimWorld, and logs every request byte for byte.
#ifndef KOR_SIM_SIMULATOR_H
#define KOR_SIM_SIMULATOR_H

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "driver/relay_protocol.h"
#include "kor_request.h"
#include "packet.h"
#include "world.h"

namespace korsim {

class Simulator;

// What a command handler did with a request.
enum class Reply {
    Accept,  // answered in place, status byte set to 1 unless the handler set one
    Refuse,  // answered with status byte 0
    Defer,   // kept; answered later through Simulator::Complete with the call's tag
};

struct Call {
    uint32_t tag;
    uint32_t processId;
    KorRequest &request;  // the input, to be answered in place
};

using Handler = std::function<Reply(Simulator &, SimWorld &, Call &)>;
using CommandTable = std::map<uint16_t, Handler>;

// A scripted departure from the model's answer for one command.
struct Fault {
    enum class Kind {
        Refuse,       // status byte 0, the handler is not run
        StatusByte,   // the handler runs, then the status byte is replaced
        ShortAnswer,  // the handler runs, then only `length` bytes come back
        CallFails,    // DeviceIoControl fails, nothing comes back
    } kind;
    int8_t status = 0;
    uint32_t length = KOR_REQUEST_SIZE;
};

struct LoggedRequest {
    uint32_t processId;
    KorRequest request;  // as received
};

// Makes sure the relay driver's service exists and runs. True when its control device opens.
bool EnsureRelay();

class Simulator {
public:
    // Serves the given process; 0 serves every process that has no simulator of its own.
    explicit Simulator(uint32_t processId = GetCurrentProcessId());
    ~Simulator();
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    bool Start();
    void Stop();

    // Runs f on the model under the simulator's lock.
    template <typename F> auto With(F f) {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        return f(world_);
    }

    // Applies a fault to the next `times` requests of a command (-1: all of them).
    void Script(uint16_t command, Fault fault, int times = -1);
    // Answers the version exchange with `value` in `length` bytes, or fails it.
    void ScriptVersion(uint32_t value, uint32_t length = 4, bool fails = false);

    std::vector<LoggedRequest> Log();
    std::vector<KorRequest> Requests(int command = -1);  // the logged requests of one command
    void ClearLog();
    uint32_t VersionExchanges();

    // Answers a deferred request; accepted sets the status byte to 1, refused to 0.
    bool Complete(uint32_t tag, const KorRequest &answer, bool accepted);

    // The simulator's time in milliseconds. It stands still unless Advance moves it or a
    // Clock lets it follow real time; every request sees the world brought up to it.
    uint64_t Now();
    // Moves time forward and lets the world catch up: operations progress and end, and the
    // registrations whose event has occurred fire.
    void Advance(uint64_t ms);

    // Adds or replaces handlers; each command family registers its own.
    CommandTable &Commands() { return commands_; }

private:
    friend class Clock;
    void FollowRealTime(bool follow);
    void Serve(HANDLE serving);
    void Dispatch(const KorRelayCall &call);
    bool SendAnswer(uint32_t tag, const void *data, uint32_t length, bool failed);

    std::recursive_mutex lock_;
    SimWorld world_;
    CommandTable commands_;
    std::map<uint16_t, std::pair<Fault, int>> faults_;
    uint32_t versionValue_ = KOR_INTERFACE_VERSION;
    uint32_t versionLength_ = 4;
    bool versionFails_ = false;
    uint32_t versionExchanges_ = 0;
    std::vector<LoggedRequest> log_;
    uint64_t time_ = 0;  // the time when real time is not followed, or when it began to be
    bool realTime_ = false;
    std::chrono::steady_clock::time_point realSince_;
    uint32_t processId_;
    HANDLE control_ = INVALID_HANDLE_VALUE;
    HANDLE stop_ = nullptr;
    std::thread server_;
};

// Handlers of each command family.
void RegisterQueryCommands(CommandTable &table);
void RegisterSettingsCommands(CommandTable &table);
void RegisterOperationCommands(CommandTable &table);
void RegisterDirectCommands(CommandTable &table);
void RegisterCallbackCommands(CommandTable &table);

// The event of a registration occurs: in direct delivery the simulator posts the record's
// message with `wParam` and the handle; in waiter delivery its wait is answered. False for an
// unknown handle.
bool FireCallback(Simulator &sim, uint32_t handle, uint32_t wParam = 0);
// The driver forgets a registration: a wait pending for it is refused.
bool DropCallback(Simulator &sim, uint32_t handle);

}  // namespace korsim

#endif

// The simulated driver: serves the requests that the relay driver hands out for one process
// (or for every process), answers them from a SimWorld, and logs every request byte for byte.
#ifndef KOR_SIM_SIMULATOR_H
#define KOR_SIM_SIMULATOR_H

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands.h"
#include "driver/relay_protocol.h"
#include "kor_request.h"
#include "packet.h"
#include "trace.h"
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
    uint32_t processId;   // of the client: what the request makes, that process holds
    uint32_t handle;      // the client's handle it came on, as the relay numbers them
    KorRequest &request;  // the input, to be answered in place
};

using Handler = std::function<Reply(Simulator &, SimWorld &, Call &)>;
using CommandTable = std::map<uint16_t, Handler>;

struct LoggedRequest {
    uint32_t processId;
    KorRequest request;  // as received
};

// What answers every call in place of the model and its command handlers: a replayed
// session (replay.h).
class Responder {
public:
    virtual ~Responder() = default;
    // Under the simulator's lock: fills the answer's length, failure and data and returns true
    // to answer the call now, or returns false to keep it, to be answered with Complete.
    virtual bool Respond(Simulator &sim, const KorRelayCall &call, KorRelayAnswer &answer) = 0;
    // Once the call's answer has gone out, without the lock.
    virtual void Answered(Simulator &sim, const KorRelayCall &call) = 0;
};

// Makes sure the relay driver's service exists and runs. True when its control device opens.
bool EnsureRelay();
// Whether this is a 32-bit process on a 64-bit Windows.
bool RunsUnderWow64();

// Serving threads by default: enough for several clients at the platform's pace.
const unsigned kDefaultServingThreads = 4;
// Client handles remembered as cleaned up, so that a request of one that another serving
// thread took just before its cleanup makes nothing: far more than there are serving threads.
const size_t kClosedHandlesKept = 1024;

class Simulator {
public:
    // Serves the given process; 0 serves every process that has no simulator of its own.
    explicit Simulator(uint32_t processId = GetCurrentProcessId());
    ~Simulator();
    Simulator(const Simulator &) = delete;
    Simulator &operator=(const Simulator &) = delete;

    // Serves with `threads` threads until Stop, or until the driver goes away (`stop`).
    bool Start(unsigned threads = kDefaultServingThreads);
    void Stop();
    bool Serving();

    // Runs f on the model under the simulator's lock.
    template <typename F> auto With(F f) {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        return f(world_);
    }

    // Applies a fault to the next `times` requests of a command (-1: all of them), in place
    // of any fault scripted for that command alone.
    void Script(uint16_t command, Fault fault, int times = -1);
    // Answers the version exchange with `value` in `length` bytes, or fails it.
    void ScriptVersion(uint32_t value, uint32_t length = 4, bool fails = false);

    // The requests received, kept for the tests that look at them; a simulator that serves
    // for as long as it is left (korsim serve) keeps none.
    void KeepLog(bool keep);
    std::vector<LoggedRequest> Log();
    std::vector<KorRequest> Requests(int command = -1);  // the logged requests of one command
    void ClearLog();
    uint32_t VersionExchanges();

    // Answers a deferred request; accepted sets the status byte to 1, refused to 0.
    bool Complete(uint32_t tag, const KorRequest &answer, bool accepted);

    // The simulator's time in milliseconds. It stands still unless Advance moves it or a
    // Clock lets it follow real time; every request sees the world brought up to it.
    uint64_t Now();
    // Moves time forward and lets the world catch up: timeline commands apply, operations
    // progress and end, and the registrations whose event has occurred fire.
    void Advance(uint64_t ms);

    // Commands to apply at their times, in order of time and then as given.
    void Schedule(std::vector<TimedAction> timeline);
    // Applies an action now; false, with the reason and nothing changed, when the world
    // cannot take it. `output` gets what the action shows; `text` names it to OnEvent.
    bool Run(const Action &action, const std::string &text, std::string &output, std::string &error);

    // Receives every answered request, on the thread that answered it.
    void OnTrace(std::function<void(const kor::LogRequest &)> sink);
    // Receives every action of the timeline or of Run as it applies, with its time.
    void OnEvent(std::function<void(uint64_t, const std::string &)> sink);

    // Adds or replaces handlers; each command family registers its own.
    CommandTable &Commands() { return commands_; }
    // Answers every call with `responder` instead (null: the model again); set before Start.
    void RespondWith(Responder *responder);

private:
    friend class Clock;
    // A request taken in to answer later, and what its trace record needs.
    struct Pending {
        KorRelayCall call;
        LARGE_INTEGER arrived;
        uint64_t time;
    };

    void FollowRealTime(bool follow);
    void CatchUp();
    void Serve(HANDLE serving);
    void Dispatch(const KorRelayCall &call, KorRelayAnswer &answer);
    Reply Handle(const KorRelayCall &call, KorRequest &request);
    void Cleanup(const KorRelayCall &call);
    void Note(const std::string &text);
    void Answer(const Pending &pending, const void *data, uint32_t length, bool failed, KorRelayAnswer &answer);
    void Trace(const Pending &pending, const void *data, uint32_t length, bool failed);
    bool SendAnswer(const KorRelayAnswer &answer, HANDLE event);

    std::recursive_mutex lock_;
    SimWorld world_;
    CommandTable commands_;
    Responder *responder_ = nullptr;
    uint32_t versionValue_ = KOR_INTERFACE_VERSION;
    uint32_t versionLength_ = 4;
    bool versionFails_ = false;
    uint32_t versionExchanges_ = 0;
    bool keepLog_ = true;
    std::vector<LoggedRequest> log_;
    std::map<uint32_t, Pending> deferred_;  // by tag
    std::set<uint32_t> closed_;              // client handles cleaned up lately
    std::deque<uint32_t> closedOrder_;       // the same, oldest first
    std::vector<TimedAction> timeline_;
    size_t nextEvent_ = 0;
    std::function<void(const kor::LogRequest &)> trace_;
    std::function<void(uint64_t, const std::string &)> event_;
    uint64_t time_ = 0;  // the time when real time is not followed, or when it began to be
    bool realTime_ = false;
    std::chrono::steady_clock::time_point realSince_;
    uint32_t processId_;
    std::mutex startStop_;
    HANDLE control_ = INVALID_HANDLE_VALUE;
    std::atomic<bool> stopping_{false};
    std::vector<std::thread> servers_;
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

// How other processes reach a running `korsim serve`, built as a service's control channel is:
// a named pipe that serve creates as its first instance, served on several instances, each
// client read and answered within a time limit and its command within a line limit; and two
// events in the session's namespace, set by serve once it serves and by `korsim stop`. Every
// one of them admits only the user who runs serve, and serve refuses to start when another
// process holds one of their names.
#ifndef KOR_SIM_CONTROL_H
#define KOR_SIM_CONTROL_H

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "simulator.h"
#include "user_only.h"

namespace korsim {

const char kControlPipe[] = "\\\\.\\pipe\\korsim-control";
const char kServingEvent[] = "Local\\korsim-serving";
const char kStopEvent[] = "Local\\korsim-stop";

// The longest command line a client may send, its newline included.
const size_t kControlLineMax = 1024;
// How long a client may take to send its line, and to take the answer.
const DWORD kControlClientMs = 5000;
// Clients served at once; one more waits for a free instance.
const unsigned kControlInstances = 4;

// An answer of the channel: an exit code of korsim (0 done, 1 failed, 2 a bad command) and
// what the command printed or why it failed.
struct ControlReply {
    int code;
    std::string text;
};

// serve's events: "serving", which `korsim ready` waits for, and "stop", which `korsim stop`
// sets. serve holds "stop" until it has stopped serving.
class ServeSignals {
public:
    ServeSignals() = default;
    ~ServeSignals();
    ServeSignals(const ServeSignals &) = delete;
    ServeSignals &operator=(const ServeSignals &) = delete;
    // False, with the reason, when either name is taken.
    bool Create(UserOnly &security, std::string &error);
    void Serving(bool serving);
    HANDLE Stop() const { return stop_; }

private:
    HANDLE serving_ = nullptr, stop_ = nullptr;
};

// serve's side of the pipe: answers control commands on kControlInstances threads until it
// is destroyed, which ends every instance whatever its client does.
class ControlServer {
public:
    explicit ControlServer(Simulator &sim);
    ~ControlServer();
    ControlServer(const ControlServer &) = delete;
    ControlServer &operator=(const ControlServer &) = delete;
    // Creates the instances and starts serving them. False, with the reason, when another
    // process holds the pipe's name.
    bool Start(UserOnly &security, std::string &error);

private:
    void Serve(HANDLE pipe);
    void Converse(HANDLE pipe, OVERLAPPED &io);
    ControlReply Run(const std::string &line);

    Simulator &sim_;
    HANDLE ending_;
    std::vector<HANDLE> pipes_;
    std::vector<std::thread> threads_;
};

// The client's side: sends one command line (without its newline) to the running serve.
ControlReply SendControl(const std::string &line);
// Waits up to 30 seconds until a korsim serve serves; fails at once when none runs.
bool AwaitServing(std::string &error);
// Stops the running korsim serve and waits until it has stopped serving.
bool StopServing(std::string &error);

}  // namespace korsim

#endif

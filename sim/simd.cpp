// korsim: the simulated driver as a program of its own, serving every process of the Wine
// prefix from a scenario, and the control command that changes the world it serves.
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clock.h"
#include "demo_scenario.h"
#include "scenario.h"
#include "simulator.h"

namespace {

const char kReadyEvent[] = "korsim-serving";
const char kStopEvent[] = "korsim-stop";
const char kControlPipe[] = "\\\\.\\pipe\\korsim-control";

enum Exit { kDone = 0, kFailed = 1, kUsage = 2 };

const char kUsageText[] =
    "korsim: the simulated driver of RUREVOV.DLL under Wine.\n"
    "\n"
    "  korsim install                 installs the relay driver beside korsim.exe into the Wine\n"
    "                                 prefix and starts it\n"
    "  korsim serve [options]         serves every process of the prefix until korsim stop\n"
    "      --scenario FILE            the world to serve (default: the demo's scenario)\n"
    "      --trace                    prints a line for each request as it is answered\n"
    "      --log FILE                 writes every request and answer to a packet log\n"
    "      --threads N                serving threads (default: the scenario's, else 4)\n"
    "  korsim ready                   waits up to 30 seconds until a korsim serve serves\n"
    "  korsim stop                    ends a korsim serve\n"
    "  korsim decode FILE             prints a packet log as --trace does\n"
    "\n"
    "Commands to a running korsim serve:\n"
    "  korsim drives                  lists the drives and the faults in force\n"
    "  korsim eject E:                takes the medium out\n"
    "  korsim insert E: LABEL [FORMAT]  puts a medium in (FORMAT: the last medium's)\n"
    "  korsim status E: [flags=N] [flags2=N] [flags3=N] [value=N]  sets status words\n"
    "  korsim protect E: on|off       sets or clears write protection\n"
    "  korsim notify CODE [DETAIL]    raises a user notification\n"
    "  korsim fault refuse|status=BYTE|short=LENGTH|fail COMMANDS [drive=E:] [next=N] [for=TIME]\n"
    "  korsim fault clear             ends every fault\n"
    "\n"
    "Exit codes: 0 done, 1 failed (no simulator serving, the relay does not start, a file that\n"
    "cannot be read or written), 2 a bad command line, command or scenario file.\n";

int Usage(const char *problem) {
    std::fprintf(stderr, "korsim: %s\n(korsim /? lists the commands)\n", problem);
    return kUsage;
}

bool IsHelp(const std::string &arg) { return arg == "/?" || arg == "-h" || arg == "--help" || arg == "-?"; }

struct ServeOptions {
    std::string scenario, log;
    bool trace = false;
    unsigned threads = 0;
};

bool ParseServeOptions(const std::vector<std::string> &args, ServeOptions &options, std::string &error) {
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string &arg = args[i];
        bool valued = arg == "--scenario" || arg == "--log" || arg == "--threads";
        if (valued && i + 1 == args.size()) return error = arg + " needs a value", false;
        if (arg == "--trace") {
            options.trace = true;
        } else if (arg == "--scenario") {
            options.scenario = args[++i];
        } else if (arg == "--log") {
            options.log = args[++i];
        } else if (arg == "--threads") {
            uint64_t threads = 0;
            if (!korsim::ParseNumber(args[++i], 64, threads) || threads == 0)
                return error = "'" + args[i] + "' is not a number of serving threads from 1 to 64", false;
            options.threads = static_cast<unsigned>(threads);
        } else {
            return error = "'" + arg + "' is not an option of serve", false;
        }
    }
    return true;
}

// The named pipe through which control commands reach the running world. One command per
// connection: a line of words in, a line with the exit code and the output back.
class ControlPipe {
public:
    explicit ControlPipe(korsim::Simulator &sim) : sim_(sim), thread_([this] { Serve(); }) {}
    ~ControlPipe() {
        ending_ = true;
        // A connection of our own wakes the thread from its wait.
        HANDLE wake = CreateFileA(kControlPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (wake != INVALID_HANDLE_VALUE) CloseHandle(wake);
        thread_.join();
    }

private:
    void Serve() {
        while (!ending_) {
            // Commands come from this machine only.
            HANDLE pipe = CreateNamedPipeA(kControlPipe, PIPE_ACCESS_DUPLEX,
                                           PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 4096,
                                           4096, 0, nullptr);
            if (pipe == INVALID_HANDLE_VALUE) return;
            bool connected = ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
            if (connected && !ending_) Answer(pipe);
            DisconnectNamedPipe(pipe);
            CloseHandle(pipe);
        }
    }

    void Answer(HANDLE pipe) {
        std::string line;
        char chunk[512];
        DWORD count = 0;
        while (line.find('\n') == std::string::npos && line.size() < 4096 &&
               ReadFile(pipe, chunk, sizeof chunk, &count, nullptr) && count != 0)
            line.append(chunk, count);
        line = line.substr(0, line.find('\n'));
        std::vector<std::string> words;
        korsim::Command command;
        std::string output, error;
        bool done = korsim::SplitWords(line, words) ? korsim::ParseCommand(words, command, error)
                                                    : (error = "a quote is left open", false);
        done = done && sim_.Run(command, "control: " + line, output, error);
        std::string reply = std::string(done ? "0 " : "2 ") + (done ? output : error + "\n");
        DWORD written = 0;
        WriteFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), &written, nullptr);
        FlushFileBuffers(pipe);
    }

    korsim::Simulator &sim_;
    volatile bool ending_ = false;
    std::thread thread_;
};

int Serve(const std::vector<std::string> &args) {
    ServeOptions options;
    std::string error;
    if (!ParseServeOptions(args, options, error)) return Usage(error.c_str());
    korsim::Scenario scenario;
    bool loaded = options.scenario.empty() ? korsim::ParseScenario(kDemoScenario, "demo.ini", scenario, error)
                                           : korsim::LoadScenario(options.scenario, scenario, error);
    if (!loaded) {
        std::fprintf(stderr, "korsim: %s\n", error.c_str());
        return error.find(": cannot be read") != std::string::npos ? kFailed : kUsage;
    }
    std::FILE *log = nullptr;
    if (!options.log.empty()) {
        log = std::fopen(options.log.c_str(), "wb");
        if (log == nullptr || std::fwrite(korsim::kLogMagic, sizeof korsim::kLogMagic, 1, log) != 1) {
            std::fprintf(stderr, "korsim: %s: cannot be written\n", options.log.c_str());
            if (log != nullptr) std::fclose(log);
            return kFailed;
        }
    }

    korsim::Simulator simulator(0);
    simulator.With([&](korsim::SimWorld &world) { world = scenario.world; });
    simulator.Schedule(scenario.timeline);
    std::mutex output;
    if (options.trace || log != nullptr) {
        simulator.OnTrace([&](const korsim::TraceRecord &record) {
            std::lock_guard<std::mutex> guard(output);
            if (options.trace) std::printf("%s\n", korsim::TraceLine(record).c_str());
            if (log != nullptr) std::fwrite(&record, sizeof record, 1, log), std::fflush(log);
            std::fflush(stdout);
        });
    }
    if (options.trace) {
        simulator.OnEvent([&](uint64_t at, const std::string &event) {
            std::lock_guard<std::mutex> guard(output);
            std::printf("%8.3f  event  %s\n", at / 1000.0, event.c_str());
            std::fflush(stdout);
        });
    }
    unsigned threads = options.threads != 0 ? options.threads
                       : scenario.threads != 0 ? scenario.threads
                                               : korsim::kDefaultServingThreads;
    if (!simulator.Start(threads)) {
        std::fprintf(stderr, "korsim: cannot serve: the relay driver does not start (korsim install)\n");
        if (log != nullptr) std::fclose(log);
        return kFailed;
    }
    std::string drives;
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        if (scenario.world[letter].present) drives += std::string(" ") + letter + ":";
    }
    std::printf("korsim: serving %s (drives%s) with %u thread%s; korsim stop ends\n",
                options.scenario.empty() ? "the demo's scenario" : options.scenario.c_str(),
                drives.empty() ? " none" : drives.c_str(), threads, threads == 1 ? "" : "s");
    if (options.trace) std::printf("%s\n", korsim::TraceHeading().c_str());
    std::fflush(stdout);

    HANDLE stop = CreateEventA(nullptr, TRUE, FALSE, kStopEvent);
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, kReadyEvent);
    bool gone = false;
    {
        korsim::Clock clock(simulator, 10);
        ControlPipe control(simulator);
        SetEvent(ready);
        while (WaitForSingleObject(stop, 100) == WAIT_TIMEOUT && !gone) gone = !simulator.Serving();
    }
    ResetEvent(ready);
    simulator.Stop();
    {
        std::lock_guard<std::mutex> guard(output);
        if (gone) std::printf("korsim: the driver went away at %.3f s\n", simulator.Now() / 1000.0);
        std::fflush(stdout);
    }
    CloseHandle(ready);
    CloseHandle(stop);
    if (log != nullptr) std::fclose(log);
    return kDone;
}

// Puts the relay driver that lies beside korsim.exe (as the SDK installs it) into the
// prefix's drivers folder, then makes sure its service exists and runs.
int Install() {
    char path[MAX_PATH], drivers[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    char *slash = std::strrchr(path, '\\');
    if (length != 0 && length < sizeof path && slash != nullptr &&
        static_cast<size_t>(slash + 1 - path) + sizeof KOR_RELAY_FILE <= sizeof path &&
        GetSystemDirectoryA(drivers, MAX_PATH - 32) != 0) {
        std::strcpy(slash + 1, KOR_RELAY_FILE);
        std::strcat(drivers, "\\drivers\\" KOR_RELAY_FILE);
        if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES && !CopyFileA(path, drivers, FALSE)) {
            std::fprintf(stderr, "korsim: %s cannot be copied to %s (error %lu)\n", path, drivers,
                         static_cast<unsigned long>(GetLastError()));
            return kFailed;
        }
    }
    if (korsim::EnsureRelay()) return kDone;
    std::fprintf(stderr, "korsim: the relay driver does not start (is %s in the drivers folder?)\n", KOR_RELAY_FILE);
    return kFailed;
}

int Signal(const char *name, bool wait) {
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, name);
    bool done = wait ? WaitForSingleObject(event, 30000) == WAIT_OBJECT_0 : SetEvent(event) != 0;
    CloseHandle(event);
    if (!done) std::fprintf(stderr, "korsim: no simulator is serving\n");
    return done ? kDone : kFailed;
}

// Sends a control command to the running korsim serve; it is checked here first, so that a
// bad one is refused without a simulator.
int Control(const std::vector<std::string> &words) {
    korsim::Command command;
    std::string error;
    if (!korsim::ParseCommand(words, command, error)) return Usage(error.c_str());
    HANDLE pipe = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 50 && pipe == INVALID_HANDLE_VALUE; ++attempt) {
        pipe = CreateFileA(kControlPipe, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        // The one instance is busy with another command: wait for the next.
        if (pipe == INVALID_HANDLE_VALUE && GetLastError() != ERROR_PIPE_BUSY) break;
        if (pipe == INVALID_HANDLE_VALUE) WaitNamedPipeA(kControlPipe, 100);
    }
    if (pipe == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "korsim: no simulator is serving (korsim serve)\n");
        return kFailed;
    }
    std::string line = korsim::JoinWords(words) + "\n", reply;
    DWORD count = 0;
    WriteFile(pipe, line.data(), static_cast<DWORD>(line.size()), &count, nullptr);
    char chunk[4096];
    while (ReadFile(pipe, chunk, sizeof chunk, &count, nullptr) && count != 0) reply.append(chunk, count);
    CloseHandle(pipe);
    if (reply.size() < 2 || (reply[0] != '0' && reply[0] != '2')) {
        std::fprintf(stderr, "korsim: the simulator did not answer\n");
        return kFailed;
    }
    if (reply[0] == '2') {
        std::fprintf(stderr, "korsim: %s", reply.c_str() + 2);
        return kUsage;
    }
    std::fputs(reply.c_str() + 2, stdout);
    return kDone;
}

int Decode(const std::vector<std::string> &args) {
    if (args.size() != 2) return Usage("usage: korsim decode FILE");
    std::FILE *log = std::fopen(args[1].c_str(), "rb");
    if (log == nullptr) {
        std::fprintf(stderr, "korsim: %s: cannot be read\n", args[1].c_str());
        return kFailed;
    }
    std::string error;
    bool done = korsim::DecodeLog(log, stdout, error);
    std::fclose(log);
    if (!done) std::fprintf(stderr, "korsim: %s: %s\n", args[1].c_str(), error.c_str());
    return done ? kDone : kUsage;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || IsHelp(args[0])) {
        std::fputs(kUsageText, args.empty() ? stderr : stdout);
        return args.empty() ? kUsage : kDone;
    }
    const std::string &command = args[0];
    if (command == "install" || command == "ready" || command == "stop") {
        if (args.size() != 1) return Usage(("usage: korsim " + command).c_str());
        if (command == "ready") return Signal(kReadyEvent, true);
        if (command == "stop") return Signal(kStopEvent, false);
        return Install();
    }
    if (command == "serve") return Serve(args);
    if (command == "decode") return Decode(args);
    return Control(args);
}

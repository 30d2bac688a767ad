// korsim: the simulated driver as a program of its own, serving every process of the Wine
// prefix from a scenario, and the control command that changes the world it serves.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "clock.h"
#include "control.h"
#include "protocol.h"
#include "replay.h"
#include "scenario.h"
#include "simulator.h"
#include "system_reason.h"

namespace {

enum Exit { kDone = 0, kFailed = 1, kUsage = 2, kDiverged = 3 };

const char kUsageText[] =
    "korsim: the simulated driver of RUREVOV.DLL under Wine.\n"
    "\n"
    "  korsim install                 installs the relay driver beside korsim.exe into the Wine\n"
    "                                 prefix and starts it\n"
    "  korsim serve [options]         serves every process of the prefix until korsim stop\n"
    "      --scenario FILE            the world to serve (default: the demo's scenario)\n"
    "      --replay FILE              a recorded session to serve instead: a packet log\n"
    "      --trace                    prints a line for each request and event as it happens\n"
    "      --log FILE                 writes every request, answer and event to a packet log\n"
    "      --threads N                serving threads (default: the scenario's, else 4)\n"
    "  korsim run [options] -- PROGRAM [ARGUMENTS]\n"
    "                                 serves as serve does while PROGRAM runs, then stops; its\n"
    "                                 own lines go to standard error\n"
    "  korsim ready                   waits up to 30 seconds until the korsim serve serves\n"
    "  korsim stop                    ends the korsim serve, once it has stopped serving\n"
    "  korsim decode FILE             prints a packet log as --trace printed it\n"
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
    "  korsim await drive-status|op-status|user-notification [E:] [for=TIME]\n"
    "                                 waits (30 s, or TIME, at most) until a callback of that\n"
    "                                 kind (and drive) is registered and waits for its event\n"
    "\n"
    "COMMANDS of a fault: a number, all, a family or a name, or a list of them with commas:\n";

const char kExitCodes[] =
    "\n"
    "Exit codes: 0 done, 1 failed (no simulator serving, the relay does not start, a file that\n"
    "cannot be read or written, a name of korsim serve taken, an await that waited in vain, a\n"
    "program that cannot be started), 2 a bad command line, command, scenario file or recording,\n"
    "3 a replay that diverged (its last line tells how often). korsim run exits with its\n"
    "program's exit code, or with 3 when the program exited with 0 and the replay diverged.\n";

// The simulator's guide beside this korsim.exe: in the SDK, bin\<arch>\korsim.exe with the guide
// in share\doc\rurevov; in the build of everything, <arch>\bin\korsim.exe with the reference's
// layout in reference\. Where neither holds it, the folder of the SDK that does.
std::string Guide() {
    char path[MAX_PATH], full[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    std::string folder(path, length < sizeof path ? length : 0);
    folder.erase(folder.rfind('\\') + 1);
    for (const char *relative : {"..\\..\\share\\doc\\rurevov\\SIMULATOR.md",
                                 "..\\..\\reference\\share\\doc\\rurevov\\SIMULATOR.md"}) {
        DWORD got = GetFullPathNameA((folder + relative).c_str(), sizeof full, full, nullptr);
        if (!folder.empty() && got != 0 && got < sizeof full && GetFileAttributesA(full) != INVALID_FILE_ATTRIBUTES)
            return full;
    }
    return "SIMULATOR.md in the SDK's share\\doc\\rurevov folder";
}

// The demo's scenario, built into this program (korsim.rc).
std::string DemoScenario() {
    HRSRC found = FindResourceA(nullptr, "DEMO_SCENARIO", RT_RCDATA);
    HGLOBAL loaded = found != nullptr ? LoadResource(nullptr, found) : nullptr;
    const char *text = loaded != nullptr ? static_cast<const char *>(LockResource(loaded)) : nullptr;
    return text != nullptr ? std::string(text, SizeofResource(nullptr, found)) : std::string();
}

// Returns the exit code, so that a caller can print the problem and leave in one statement.
int Usage(const char *problem) {
    std::fprintf(stderr, "korsim: %s\n(korsim /? lists the commands)\n", problem);
    return kUsage;
}

bool IsHelp(const std::string &arg) { return arg == "/?" || arg == "-h" || arg == "--help" || arg == "-?"; }

struct ServeOptions {
    std::string scenario, replay, log;
    bool trace = false;
    unsigned threads = 0;
};

bool ParseServeOptions(const std::vector<std::string> &args, ServeOptions &options, std::string &error) {
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string &arg = args[i];
        bool valued = arg == "--scenario" || arg == "--replay" || arg == "--log" || arg == "--threads";
        if (valued && i + 1 == args.size()) return error = arg + " needs a value", false;
        if (arg == "--trace") {
            options.trace = true;
        } else if (arg == "--scenario") {
            options.scenario = args[++i];
        } else if (arg == "--replay") {
            options.replay = args[++i];
        } else if (arg == "--log") {
            options.log = args[++i];
        } else if (arg == "--threads") {
            uint64_t threads = 0;
            if (!korsim::ParseNumber(args[++i], 64, threads) || threads == 0)
                return error = "'" + args[i] + "' is not a number of serving threads from 1 to 64", false;
            options.threads = static_cast<unsigned>(threads);
        } else {
            return error = "'" + arg + "' is not an option of " + args[0], false;
        }
    }
    if (!options.scenario.empty() && !options.replay.empty())
        return error = "--scenario and --replay exclude each other", false;
    return true;
}

// The counterpart of Usage for a command line that was right but could not be carried out: exit
// code 1 instead of 2.
int Failed(const std::string &problem) {
    std::fprintf(stderr, "korsim: %s\n", problem.c_str());
    return kFailed;
}

// The packet log's records, written as they happen.
class PacketLog {
public:
    ~PacketLog() {
        if (file_ != nullptr) std::fclose(file_);
    }
    // Truncates an existing file and starts it with the magic, ahead of any record. Serve gives up
    // when this returns false.
    bool Open(const std::string &path) {
        file_ = std::fopen(path.c_str(), "wb");
        return file_ != nullptr && Write(kor::kLogMagic, sizeof kor::kLogMagic);
    }
    // Tells whether a file is open. Request and Event need that, since Write hands file_ to the C
    // library unchecked; Serve asks before each of them.
    bool Written() const { return file_ != nullptr; }
    void Request(const kor::LogRequest &record) { Write(&record, sizeof record); }
    // The text as the trace shows it: cut to what a record holds.
    void Event(uint64_t time, const std::string &text) {
        kor::LogHeader header = {};
        std::string kept = text.substr(0, kor::kLogEventTextMax);
        header.kind = kor::kLogEvent;
        header.time = time;
        header.inputLength = static_cast<uint32_t>(kept.size());
        // The size covers header and text, inputLength the text alone: a 5-byte text gives
        // inputLength 5 and a size of sizeof header + 5. No terminator is written.
        header.size = static_cast<uint32_t>(sizeof header + kept.size());
        Write(&header, sizeof header);
        Write(kept.data(), kept.size());
    }

private:
    // Flushes after each write, so that what was logged has left the process's buffer even if
    // korsim is ended abruptly.
    bool Write(const void *data, size_t size) {
        return std::fwrite(data, 1, size, file_) == size && std::fflush(file_) == 0;
    }
    std::FILE *file_ = nullptr;
};

// An argument as the C runtime splits a command line back into its arguments: quoted when it
// is empty or holds a blank or a quote, the backslashes before a quote doubled.
std::string QuotedArgument(const std::string &arg) {
    if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
    std::string out = "\"";
    size_t backslashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
        backslashes = 0;
        out += c;
    }
    return out.append(2 * backslashes, '\\') + "\"";
}

// korsim run's program: a process of a job that ends it, and every process it starts, when
// korsim ends, however korsim ends. It has korsim's standard handles.
class Program {
public:
    ~Program() {
        if (process_ != nullptr) CloseHandle(process_);
        if (job_ != nullptr) CloseHandle(job_);
    }
    bool Start(const std::vector<std::string> &words, std::string &error) {
        std::string line;
        for (const std::string &word : words) line += (line.empty() ? "" : " ") + QuotedArgument(word);
        job_ = CreateJobObjectA(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (job_ != nullptr)
            SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = Inheritable(STD_INPUT_HANDLE);
        startup.hStdOutput = Inheritable(STD_OUTPUT_HANDLE);
        startup.hStdError = Inheritable(STD_ERROR_HANDLE);
        PROCESS_INFORMATION started;
        if (!CreateProcessA(nullptr, &line[0], nullptr, nullptr, TRUE, CREATE_SUSPENDED, nullptr, nullptr,
                            &startup, &started)) {
            error = korsim::Printable(words[0]) + " cannot be started: " + SystemReason(GetLastError());
            return false;
        }
        if (job_ != nullptr) AssignProcessToJobObject(job_, started.hProcess);
        ResumeThread(started.hThread);
        CloseHandle(started.hThread);
        process_ = started.hProcess;
        return true;
    }
    HANDLE Handle() const { return process_; }
    DWORD ExitCode() const {
        DWORD code = kFailed;
        GetExitCodeProcess(process_, &code);
        return code;
    }
    // Ends the program and whatever it started.
    void End() {
        if (job_ != nullptr) TerminateJobObject(job_, kFailed);
        TerminateProcess(process_, kFailed);
        WaitForSingleObject(process_, INFINITE);
    }

private:
    static HANDLE Inheritable(DWORD which) {
        HANDLE handle = GetStdHandle(which);
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        return handle;
    }
    HANDLE job_ = nullptr, process_ = nullptr;
};

// While korsim run's program runs, Ctrl+C and Ctrl+Break are the program's: korsim stops
// serving once the program has ended.
BOOL WINAPI LeaveInterruptsToTheProgram(DWORD event) {
    return event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT;
}

// korsim serve, and korsim run with its program's words: serves as the options say until
// korsim stop, or until the program has ended.
int Serve(const ServeOptions &options, const std::vector<std::string> &program) {
    std::FILE *out = program.empty() ? stdout : stderr;
    std::string error;
    korsim::Scenario scenario;
    korsim::Recording recording;
    if (!options.replay.empty()) {
        if (!korsim::LoadRecording(options.replay, recording, error)) {
            if (error.find(": cannot be read") != std::string::npos) return Failed(error);
            std::fprintf(stderr, "korsim: %s\n", error.c_str());
            return kUsage;
        }
    } else {
        bool loaded = options.scenario.empty() ? korsim::ParseScenario(DemoScenario(), "demo.ini", scenario, error)
                                               : korsim::LoadScenario(options.scenario, scenario, error);
        if (!loaded && error.find(": cannot be read") != std::string::npos) return Failed(error);
        if (!loaded) {
            std::fprintf(stderr, "korsim: %s (the scenario format: %s)\n", error.c_str(), Guide().c_str());
            return kUsage;
        }
    }
    PacketLog log;
    if (!options.log.empty() && !log.Open(options.log)) return Failed(options.log + ": cannot be written");

    UserOnly security;
    if (security.Attributes() == nullptr) return Failed("cannot serve: this process's user cannot be read");
    korsim::ServeSignals signals;
    if (!signals.Create(security, error)) return Failed("cannot serve: " + error);
    std::mutex output;
    // The replay answers in place of the world; it outlives the simulator that asks it.
    const bool replaying = !options.replay.empty();
    const size_t recorded = recording.requests;
    korsim::ReplayResponder replay(std::move(recording));
    korsim::Simulator simulator(0);
    // The trace and the packet log record the requests; nothing keeps them in memory.
    simulator.KeepLog(false);
    if (replaying) {
        simulator.RespondWith(&replay);
    } else {
        simulator.With([&](korsim::SimWorld &world) { world = scenario.world; });
        simulator.Schedule(scenario.timeline);
    }
    // The trace's heading comes before its first line, whichever thread prints that; the caller
    // holds `output`.
    bool headed = !options.trace;
    auto trace = [&](const std::string &line) {
        if (!headed) std::fprintf(out, "%s\n", korsim::TraceHeading().c_str());
        headed = true;
        if (!line.empty()) std::fprintf(out, "%s\n", line.c_str());
        std::fflush(out);
    };
    auto event = [&](uint64_t at, const std::string &text) {
        std::lock_guard<std::mutex> guard(output);
        if (options.trace) trace(korsim::EventLine(at, text));
        if (log.Written()) log.Event(at, text);
    };
    if (options.trace || log.Written()) {
        simulator.OnTrace([&](const kor::LogRequest &record) {
            std::lock_guard<std::mutex> guard(output);
            if (options.trace) trace(korsim::TraceLine(record));
            if (log.Written()) log.Request(record);
        });
        simulator.OnEvent(event);
    }
    // A divergence is told with or without the trace.
    replay.OnNote([&](uint64_t at, const std::string &text, bool divergence) {
        if (divergence && !options.trace) {
            std::lock_guard<std::mutex> guard(output);
            std::fprintf(out, "%s\n", korsim::EventLine(at, text).c_str());
            std::fflush(out);
        }
        event(at, text);
    });
    unsigned threads = options.threads != 0 ? options.threads
                       : scenario.threads != 0 ? scenario.threads
                                               : korsim::kDefaultServingThreads;
    std::string served;
    if (replaying) {
        served = "the recording " + options.replay + " (" + std::to_string(recorded) + " request" +
                 (recorded == 1 ? ")" : "s)");
    } else {
        std::string drives;
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            if (scenario.world[letter].present) drives += std::string(" ") + letter + ":";
        }
        served = (options.scenario.empty() ? std::string("the demo's scenario") : options.scenario) + " (drives" +
                 (drives.empty() ? " none" : drives) + ")";
    }
    bool gone = false, stopped = false;
    Program running;
    {
        korsim::ControlServer control(simulator);
        if (!control.Start(security, error)) return Failed("cannot serve: " + error);
        if (!simulator.Start(threads))
            return Failed("cannot serve: the relay driver does not start (korsim install), or the one that runs is "
                          "of another build (the prefix's server restarts it: wineserver -k)");
        {
            std::lock_guard<std::mutex> guard(output);
            std::fprintf(out, "korsim: serving %s with %u thread%s; %s\n", served.c_str(), threads,
                         threads == 1 ? "" : "s", program.empty() ? "korsim stop ends" : "until the program ends");
            trace("");
        }

        korsim::Clock clock(simulator, 10);
        signals.Serving(true);
        if (program.empty()) {
            while (WaitForSingleObject(signals.Stop(), 100) == WAIT_TIMEOUT && !gone) gone = !simulator.Serving();
        } else {
            SetConsoleCtrlHandler(LeaveInterruptsToTheProgram, TRUE);
            if (!running.Start(program, error)) {
                signals.Serving(false);
                return Failed(error);
            }
            // The driver going away (a scenario's stop) ends the serving, not the program.
            HANDLE ends[] = {running.Handle(), signals.Stop()};
            stopped = WaitForMultipleObjects(2, ends, FALSE, INFINITE) != WAIT_OBJECT_0;
            if (stopped) running.End();
            gone = !simulator.Serving();
        }
        signals.Serving(false);
    }
    simulator.Stop();
    std::lock_guard<std::mutex> guard(output);
    if (gone) std::fprintf(out, "korsim: the driver went away at %.3f s\n", simulator.Now() / 1000.0);
    int code = kDone;
    if (!program.empty()) {
        // The program by its file's name: its folder would only crowd the line.
        std::string name = korsim::Printable(program[0].substr(program[0].find_last_of("\\/") + 1));
        DWORD exit = running.ExitCode();
        code = stopped ? kFailed : static_cast<int>(exit);
        if (stopped) std::fprintf(out, "korsim: korsim stop ended %s\n", name.c_str());
        else std::fprintf(out, "korsim: %s exited with code %lu\n", name.c_str(), static_cast<unsigned long>(exit));
    }
    if (replaying) {
        size_t replayed = 0, divergences = 0;
        simulator.With([&](korsim::SimWorld &) {
            replayed = replay.Progress().Replayed();
            divergences = replay.Progress().Divergences();
        });
        std::fprintf(out, "korsim: replayed %zu of %zu recorded requests; %zu divergence%s\n", replayed, recorded,
                     divergences, divergences == 1 ? "" : "s");
        if (divergences != 0 && code == kDone) code = kDiverged;
    }
    std::fflush(out);
    return code;
}

int Serve(const std::vector<std::string> &args) {
    ServeOptions options;
    std::string error;
    if (!ParseServeOptions(args, options, error)) return Usage(error.c_str());
    return Serve(options, {});
}

int Run(const std::vector<std::string> &args) {
    auto dashes = std::find(args.begin(), args.end(), "--");
    if (dashes == args.end() || dashes + 1 == args.end())
        return Usage("usage: korsim run [options] -- PROGRAM [ARGUMENTS]");
    ServeOptions options;
    std::string error;
    if (!ParseServeOptions(std::vector<std::string>(args.begin(), dashes), options, error)) return Usage(error.c_str());
    return Serve(options, std::vector<std::string>(dashes + 1, args.end()));
}

// Puts the relay driver that lies beside korsim.exe (as the SDK installs it) into the
// prefix's drivers folder, then makes sure its service exists and runs. On a 64-bit Windows only
// the 64-bit korsim installs the relay; a 32-bit one starts the relay that it installed.
int Install() {
    // Under WOW64 nothing is copied: the relay must already have been installed by the 64-bit
    // program.
    if (korsim::RunsUnderWow64()) {
        if (korsim::EnsureRelay()) return kDone;
        return Failed("this Windows is 64-bit: its relay is installed by the 64-bit korsim "
                      "(bin\\x64\\korsim.exe install in the SDK)");
    }
    char path[MAX_PATH], drivers[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    char *slash = std::strrchr(path, '\\');
    // The file name is replaced in place, so the relay's name with its terminator, which sizeof
    // counts, must fit after the last backslash. The system directory gets 32 bytes less than its
    // buffer, to leave room for what strcat appends.
    if (length != 0 && length < sizeof path && slash != nullptr &&
        static_cast<size_t>(slash + 1 - path) + sizeof KOR_RELAY_FILE <= sizeof path &&
        GetSystemDirectoryA(drivers, MAX_PATH - 32) != 0) {
        std::strcpy(slash + 1, KOR_RELAY_FILE);
        std::strcat(drivers, "\\drivers\\" KOR_RELAY_FILE);
        // A relay file missing beside the program is no error: one already in the drivers folder
        // is started instead. An existing file there is overwritten.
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

// Sends a control command to the running korsim serve; it is checked here first, so that a
// bad one is refused without a simulator.
int Control(const std::vector<std::string> &words) {
    korsim::Action action;
    std::string error;
    if (!korsim::ParseAction(words, action, error)) return Usage(error.c_str());
    korsim::ControlReply reply = korsim::SendControl(korsim::JoinWords(words));
    std::fputs(reply.code == kDone ? "" : "korsim: ", reply.code == kDone ? stdout : stderr);
    std::fputs(reply.text.c_str(), reply.code == kDone ? stdout : stderr);
    return reply.code;
}

int Decode(const std::vector<std::string> &args) {
    // args[0] is the word decode, so exactly one file name makes two.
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
    // A file that opens but does not decode ends with 2, one that cannot be opened with 1.
    return done ? kDone : kUsage;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || IsHelp(args[0])) {
        std::FILE *out = args.empty() ? stderr : stdout;
        std::fprintf(out, "%s%s%s\nThe guide: %s\n", kUsageText, korsim::CommandList().c_str(), kExitCodes,
                     Guide().c_str());
        return args.empty() ? kUsage : kDone;
    }
    const std::string &command = args[0];
    if (command == "install" || command == "ready" || command == "stop") {
        if (args.size() != 1) return Usage(("usage: korsim " + command).c_str());
        std::string error;
        if (command == "ready") return korsim::AwaitServing(error) ? kDone : Failed(error);
        if (command == "stop") return korsim::StopServing(error) ? kDone : Failed(error);
        return Install();
    }
    if (command == "serve") return Serve(args);
    if (command == "run") return Run(args);
    if (command == "decode") return Decode(args);
    return Control(args);
}

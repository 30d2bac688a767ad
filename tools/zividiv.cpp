// ZIVIDIV: the command program. Commands and their words are case-insensitive, as KorCommand
// passes them upper-cased. Exit code 0 when done, 1 when refused or failed, 2 on a usage error,
// 3 when interrupted.
#include "zividiv.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "kor_request.h"
#include "launch_block.h"
#include "letters.h"

KorExports exports;

namespace {

// As maxArgs it sets no upper limit, since no count exceeds it.
const size_t kAny = SIZE_MAX;

// One row of the command table. The run function gets the command word as args[0], but minArgs and
// maxArgs do not count it: "ERASE E: /Y" has two arguments, and its drive is args[1].
struct Command {
    const char *name;
    const char *arguments;  // as the usage shows them
    bool takesDrive;        // its first argument is a drive
    size_t minArgs, maxArgs;
    int (*run)(int drive, const std::vector<std::string> &args);
    const char *summary;
    const char *details;  // what HELP command says
};

// Declared ahead because the table points to it and it reads the table in turn.
int HelpCommand(int, const std::vector<std::string> &);

// Lookup, argument checks and help texts all work from these rows, and the list is printed in
// their order. A range of counts leaves the finer check to the command: PROFILE admits 2 for SHOW
// with one file and 3 for SCRAMBLE with two. A row that takes a drive needs minArgs of at least 1,
// because Run then reads args[1].
const Command kCommands[] = {
    {"DRIVES", "", false, 0, 0, DrivesCommand, "every drive that answers, its medium and state",
     "Lists every drive from A: to Z: that answers the status query, with its name, its\n"
     "medium's label and whether it holds a medium, and of which format."},
    {"STATUS", "d:", true, 1, 1, StatusCommand, "status words, capabilities, medium, format",
     "Shows the drive's name, status words and capabilities, and its medium's label, value\n"
     "and format with the format's capabilities."},
    {"NAME", "d:", true, 1, 1, NameCommand, "the drive's name",
     "Shows the name that the library composes from the drive's configuration strings."},
    {"LABEL", "d: text", true, 2, kAny, LabelCommand, "sets the medium's label",
     "Sets the label of the medium in the drive to the text, of at most 79 characters."},
    {"CONFIG", "d: key [value]", true, 2, kAny, ConfigCommand,
     "shows or sets a configuration string",
     "Without a value shows the drive's configuration string named key; with one sets it.\n"
     "Keys hold at most 39 characters, values 63."},
    {"ERASE", "d: [/Y]", true, 1, 2, EraseCommand, "erases the medium, with a progress bar",
     "Erases the medium in the drive and shows the progress. Asks first unless /Y is given,\n"
     "and without /Y its input must be a console. Ctrl+C aborts the erase, waits until the\n"
     "driver has ended it and exits with 3."},
    {"WATCH", "d: [seconds]", true, 1, 2, WatchCommand, "prints each status change (Ctrl+C ends)",
     "Prints each change of the drive's status words for the seconds given (1 to 86400), or\n"
     "until Ctrl+C (exit code 3), then the number of changes seen."},
    {"FENCE", "d:", true, 1, 1, FenceCommand, "which client folder fences the drive, and why",
     "Shows the drive's name, each client folder that RIX\\RIX.INI lists with what its\n"
     "pconfig.rcf says about that name, and the client folder that the library finds."},
    {"PROFILE", "SCRAMBLE plain rcf | SHOW rcf", false, 2, 3, ProfileCommand,
     "scrambles a profile file, or shows one",
     "SCRAMBLE writes the stored, scrambled form of a plain profile file. SHOW prints the\n"
     "plain text of a scrambled one; it refuses a file that does not descramble to text."},
    {"COMMAND", "arguments", false, 1, kAny, LaunchCommand,
     "has the library start ZIVIDIV with them",
     "Has the library start its command program, RIX\\ZIVIDIV.EXE, with the arguments\n"
     "(KorCommand upper-cases them), waits until it is done and exits with its exit code."},
    {"REPORT", "", false, 0, 0, ReportCommand, "what a support request needs; changes nothing",
     "Shows the library's path and version, the installation folder, RIX\\RIX.INI with its\n"
     "client folders and whether each profile can be read, the driver's device and the\n"
     "interface version it answers, RUREVOV_LOG, and every drive that answers with its name,\n"
     "status words, medium and format. What is missing is named with the reason; the report\n"
     "is made all the same and exits with 0. It only reads, and changes nothing."},
    {"HELP", "[command]", false, 0, 1, HelpCommand, "this list, or what one command does",
     "Lists the commands, or tells what one of them does. /?, -h and --help do the same."},
};

// Null for an unknown word. Only whole names match, so "STAT" does not find STATUS.
const Command *FindCommand(const std::string &word) {
    for (const Command &command : kCommands) {
        if (SameWord(command.name, word.c_str())) return &command;
    }
    return nullptr;
}

// "E:" or "E", in either case; 0 for anything else.
int ParseDrive(const std::string &text) {
    // The length is tested before the characters are read, so an empty argument is refused here
    // and a path such as E:\X is too long.
    if (text.empty() || text.size() > 2 || (text.size() == 2 && text[1] != ':')) return 0;
    char letter = kor::UpperLetter(text[0]);
    return letter >= 'A' && letter <= 'Z' ? letter : 0;
}

void PrintUsage(FILE *to, const Command &command) {
    // The widest arguments text, PROFILE's, has 29 characters and fits its column of 30; a longer
    // one would push its summary out of line.
    std::fprintf(to, "  %-8s %-30s %s\n", command.name, command.arguments, command.summary);
}

void PrintList(FILE *to) {
    std::fprintf(to, "ZIVIDIV: operator commands for the drives of RUREVOV.DLL\n");
    for (const Command &command : kCommands) PrintUsage(to, command);
    std::fprintf(to,
                 "Drives are letters with a colon (E:); commands and words in any case.\n"
                 "Exit code 0: done; 1: refused or failed; 2: usage error; 3: interrupted.\n");
}

int PrintDetails(const Command &command) {
    std::printf("ZIVIDIV %s %s\n", command.name, command.arguments);
    // Prints the details line by line to indent each one. For "ab\ncd" the first pass prints 2
    // characters and moves on by 3, the second prints 2 and stops at the terminator.
    for (const char *line = command.details; *line != '\0';) {
        const char *end = std::strchr(line, '\n');
        size_t length = end != nullptr ? static_cast<size_t>(end - line) : std::strlen(line);
        std::printf("  %.*s\n", static_cast<int>(length), line);
        // The last line has no line feed to skip; stepping over one there would pass the
        // terminator.
        line += length + (end != nullptr ? 1 : 0);
    }
    return kSucceeded;
}

int HelpCommand(int, const std::vector<std::string> &args) {
    // args[0] is the word HELP itself, so a size of 1 means that no command was named.
    if (args.size() == 1) {
        PrintList(stdout);
        return kSucceeded;
    }
    const Command *command = FindCommand(args[1]);
    if (command == nullptr) return UsageError("HELP: there is no command '%s'", args[1].c_str());
    return PrintDetails(*command);
}

int Run(int argc, char **argv) {
    if (argc < 2) {
        UsageError("no command given");
        PrintList(stderr);
        return kUsage;
    }
    std::vector<std::string> args(argv + 1, argv + argc);
    // The help words are not in the table, so they are caught before the lookup and handled as a
    // plain HELP.
    if (IsHelpWord(args[0].c_str())) return HelpCommand(0, {"HELP"});
    const Command *command = FindCommand(args[0]);
    if (command == nullptr) {
        UsageError("unknown command '%s'", args[0].c_str());
        std::fprintf(stderr, "usage: ZIVIDIV command [arguments]  (ZIVIDIV HELP lists them)\n");
        return kUsage;
    }
    // Comes before the count and drive checks, so that "ERASE /?" prints the details instead of
    // refusing /? as a drive. A help word in any position therefore keeps the command from
    // running.
    for (size_t i = 1; i < args.size(); ++i) {
        if (IsHelpWord(args[i].c_str())) return PrintDetails(*command);
    }
    size_t count = args.size() - 1;
    if (count < command->minArgs || count > command->maxArgs) {
        UsageError("wrong number of arguments for %s; usage:", command->name);
        PrintUsage(stderr, *command);
        return kUsage;
    }
    // Stays 0 for commands that take no drive; ParseDrive also returns 0 for a bad one, which no
    // letter equals.
    int drive = 0;
    if (command->takesDrive) {
        drive = ParseDrive(args[1]);
        if (drive == 0) {
            return UsageError("'%s' is not a drive (a letter and a colon, e.g. E:)",
                              args[1].c_str());
        }
    }
    return command->run(drive, args);
}

// Set by the console control handler once a command has claimed the interruptions.
HANDLE interrupt;
// 0 until ClaimInterrupts sets it to 1. The handler runs on a thread of its own, hence the
// interlocked access.
volatile LONG claimed;

BOOL WINAPI OnConsoleEvent(DWORD event) {
    // Exchanging 0 for 0 changes nothing and serves as an atomic read.
    if (InterlockedCompareExchange(&claimed, 0, 0) == 0) ExitProcess(kInterrupted);
    SetEvent(interrupt);
    // Closing the console, logging off and shutting down end the process once this returns:
    // the main thread tidies up meanwhile, in the time that the system allows.
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) Sleep(5000);
    // Tells the system that the event is handled; otherwise the default handler would end the
    // process on Ctrl+C.
    return TRUE;
}

// The library and the reason why it did not load from `path`.
HMODULE LoadFrom(const std::string &path, std::string &problem) {
    // Its own imports come from its folder and the system's, never from the current folder.
    // Systems without these search flags (Vista, and 7 before KB2533623) refuse them; there the
    // search for its imports starts in its folder.
    HMODULE library = LoadLibraryExA(
        path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Only refused flags lead to the second try; after another failure, such as a missing file,
    // the first error is the one reported.
    if (library == nullptr && GetLastError() == ERROR_INVALID_PARAMETER)
        library = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (library == nullptr) problem = path + ": " + LastReason();
    return library;
}

}  // namespace

// Opens the driver's device and asks for its interface version. The reason is empty only when the
// driver answered; version and length mean something only then.
DriverCheck CheckDriver() {
    DriverCheck check = {false, false, 0, 0, ""};
    HANDLE device = CreateFileA(KOR_DEVICE_PATH, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (device == INVALID_HANDLE_VALUE) {
        check.reason = LastReason();
        return check;
    }
    check.opened = true;
    check.answered =
        DeviceIoControl(device, IOCTL_KOR_VERSION, &check.version, sizeof check.version,
                        &check.version, sizeof check.version, &check.length, nullptr) != 0;
    // Taken before CloseHandle, which may change the last error.
    if (!check.answered) check.reason = LastReason();
    CloseHandle(device);
    return check;
}

// Goes from the outermost cause inwards: device not opened, no answer, wrong version. It queries
// no drive itself, so the last text holds only if the caller has already found that none answers.
std::string DriverSilence() {
    DriverCheck check = CheckDriver();
    if (!check.opened) return "no driver is running (" KOR_DEVICE_PATH ": " + check.reason + ")";
    if (!check.answered)
        return "no driver is running (" KOR_DEVICE_PATH " does not answer: " + check.reason + ")";
    // The length is compared too, because a shorter answer would not have filled the whole version
    // field.
    if (check.length != sizeof check.version || check.version != KOR_INTERFACE_VERSION) {
        return "the driver speaks interface version " + std::to_string(check.version) +
               ", RUREVOV.DLL version " + std::to_string(KOR_INTERFACE_VERSION);
    }
    return "the driver answers for no drive";
}

// Nothing here takes the claim back, so the command must keep watching the event until it ends.
void ClaimInterrupts() { InterlockedExchange(&claimed, 1); }

HANDLE InterruptEvent() { return interrupt; }

// A wait of 0 only polls. The event is manual-reset, so the answer stays true after the first
// interruption, however often it is asked.
bool Interrupted() { return WaitForSingleObject(interrupt, 0) == WAIT_OBJECT_0; }

HMODULE BindLibraryExports(std::string &problem) {
    static HMODULE bound = nullptr;
    if (bound != nullptr) return bound;
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    if (length == 0 || length >= sizeof path) {
        problem = "cannot find this program's own folder: " + LastReason();
        return nullptr;
    }
    std::string own(path, std::strrchr(path, '\\') + 1);
    size_t up = own.find_last_of('\\', own.size() - 2);
    std::string aboveProblem = "no folder above " + own, ownProblem;
    HMODULE library = nullptr;
    if (up != std::string::npos)
        library = LoadFrom(own.substr(0, up + 1) + "RUREVOV.DLL", aboveProblem);
    if (library == nullptr) library = LoadFrom(own + "RUREVOV.DLL", ownProblem);
    if (library == nullptr) {
        problem = "cannot load RUREVOV.DLL from the folder above this program's (" + aboveProblem +
                  ") nor from its own (" + ownProblem + ")";
        return nullptr;
    }
#define ZIVIDIV_BIND(name)                                               \
    exports.name = reinterpret_cast<decltype(exports.name)>(             \
        reinterpret_cast<void *>(GetProcAddress(library, "Kor" #name))); \
    if (exports.name == nullptr) {                                       \
        problem = "RUREVOV.DLL does not export Kor" #name;               \
        return nullptr;                                                  \
    }
    ZIVIDIV_EXPORTS(ZIVIDIV_BIND)
#undef ZIVIDIV_BIND
    bound = library;
    return bound;
}

// Prints the reason itself, so a caller that gets false needs no message of its own.
bool LoadLibraryExports() {
    std::string problem;
    if (BindLibraryExports(problem) != nullptr) return true;
    Fail("%s", problem.c_str());
    return false;
}

bool DrivePresent(int drive) {
    if (!LoadLibraryExports()) return false;
    if (exports.GetDriveStatus2(drive, nullptr, nullptr, nullptr, nullptr) != 0) return true;
    for (int other = 'A'; other <= 'Z'; ++other) {
        if (other != drive &&
            exports.GetDriveStatus2(other, nullptr, nullptr, nullptr, nullptr) != 0) {
            Fail("drive %c: no such drive (the driver does not answer for it)", drive);
            return false;
        }
    }
    Fail("%s", DriverSilence().c_str());
    return false;
}

// Rebuilds a text that the command line split into words: LABEL E: my disk, joined from index 2,
// gives "my disk". Empty when first is past the end.
std::string Joined(const std::vector<std::string> &args, size_t first) {
    std::string text;
    for (size_t i = first; i < args.size(); ++i) text += (i > first ? " " : "") + args[i];
    return text;
}

int main(int argc, char **argv) {
    SetProgramName("zividiv");
    // Made before the handler is registered, because the handler sets it and may run from that
    // moment on.
    interrupt = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    // A ZIVIDIV started by the library for COMMAND hands the one that asked for it a handle to
    // itself, so that the launcher can take its exit code.
    ReportToLauncher();
    // Runs after the report to the launcher, which can thus wait on a command that ends quickly.
    int code = Run(argc, argv);
    std::fflush(stdout);
    return code;
}

// ZIVIDIV: the command program. Commands and their words are case-insensitive, as KorCommand
// passes them upper-cased. Exit code 0 on success, 1 when the drive or the library refuses,
// 2 on a usage error.
#include "zividiv.h"

#include <windows.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "letters.h"

KorExports dll;

namespace {

const size_t kAny = SIZE_MAX;

struct Command {
    const char *name;
    const char *arguments;  // as the usage shows them
    bool takesDrive;        // its first argument is a drive
    size_t minArgs, maxArgs;
    int (*run)(int drive, const std::vector<std::string> &args);
    const char *help;
};

int HelpCommand(int, const std::vector<std::string> &);

const Command kCommands[] = {
    {"STATUS", "d:", true, 1, 1, StatusCommand, "status words, capabilities, medium, format"},
    {"NAME", "d:", true, 1, 1, NameCommand, "the drive's name"},
    {"LABEL", "d: text", true, 2, kAny, LabelCommand, "sets the medium's label"},
    {"CONFIG", "d: key [value]", true, 2, kAny, ConfigCommand,
     "shows or sets a configuration string"},
    {"ERASE", "d:", true, 1, 1, EraseCommand, "erases the medium, with a progress bar"},
    {"WATCH", "d: [seconds]", true, 1, 2, WatchCommand, "prints each status change (Ctrl+C ends)"},
    {"FENCE", "d:", true, 1, 1, FenceCommand, "which client folder fences the drive, and why"},
    {"PROFILE", "SCRAMBLE plain rcf | SHOW rcf", false, 2, 3, ProfileCommand,
     "scrambles a profile file, or shows one"},
    {"COMMAND", "arguments", false, 1, kAny, LaunchCommand,
     "has the library start ZIVIDIV with them"},
    {"HELP", "", false, 0, 0, HelpCommand, "this list"},
};

// "E:" or "E", in either case; 0 for anything else.
int ParseDrive(const std::string &text) {
    if (text.empty() || text.size() > 2 || (text.size() == 2 && text[1] != ':')) return 0;
    char letter = kor::UpperLetter(text[0]);
    return letter >= 'A' && letter <= 'Z' ? letter : 0;
}

void PrintUsage(FILE *to, const Command &command) {
    std::fprintf(to, "  %-8s %-30s %s\n", command.name, command.arguments, command.help);
}

int HelpCommand(int, const std::vector<std::string> &) {
    std::printf("ZIVIDIV: operator commands for the drives of RUREVOV.DLL\n");
    for (const Command &command : kCommands) PrintUsage(stdout, command);
    std::printf("Drives are letters with a colon (E:). Exit code 0: done; 1: refused; 2: usage.\n");
    return kSucceeded;
}

int Usage(const char *problem) {
    std::fprintf(stderr,
                 "zividiv: %s\nusage: ZIVIDIV command [arguments]  (ZIVIDIV HELP lists them)\n",
                 problem);
    return kUsage;
}

int Run(int argc, char **argv) {
    if (argc < 2) return Usage("no command given");
    std::vector<std::string> args(argv + 1, argv + argc);
    for (const Command &command : kCommands) {
        if (!SameWord(command.name, args[0].c_str())) continue;
        size_t count = args.size() - 1;
        if (count < command.minArgs || count > command.maxArgs) {
            std::fprintf(stderr, "zividiv: wrong number of arguments for %s; usage:\n",
                         command.name);
            PrintUsage(stderr, command);
            return kUsage;
        }
        int drive = 0;
        if (command.takesDrive) {
            drive = ParseDrive(args[1]);
            if (drive == 0) {
                std::fprintf(stderr,
                             "zividiv: '%s' is not a drive (a letter and a colon, e.g. E:)\n",
                             args[1].c_str());
                return kUsage;
            }
        }
        if (command.run != HelpCommand && command.run != ProfileCommand && !LoadLibraryExports())
            return kFailed;
        return command.run(drive, args);
    }
    std::string problem = "unknown command '" + args[0] + "'";
    return Usage(problem.c_str());
}

}  // namespace

bool SameWord(const char *a, const char *b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        if (kor::UpperLetter(*a) != kor::UpperLetter(*b)) return false;
    }
    return *a == *b;
}

int Fail(const char *format, ...) {
    std::fflush(stdout);
    std::fputs("zividiv: ", stderr);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
    return kFailed;
}

bool LoadLibraryExports() {
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
    HMODULE library = nullptr;
    if (length != 0 && length < sizeof path) {
        std::string folder(path, length);
        folder.erase(folder.rfind('\\'));
        size_t up = folder.rfind('\\');
        if (up != std::string::npos) {
            library = LoadLibraryA((folder.substr(0, up + 1) + "RUREVOV.DLL").c_str());
        }
    }
    if (library == nullptr) library = LoadLibraryA("RUREVOV.DLL");
    if (library == nullptr) {
        Fail("cannot load RUREVOV.DLL (expected in the folder above RIX)");
        return false;
    }
#define ZIVIDIV_BIND(name)                                               \
    dll.name = reinterpret_cast<decltype(dll.name)>(                     \
        reinterpret_cast<void *>(GetProcAddress(library, "Kor" #name))); \
    if (dll.name == nullptr) {                                           \
        Fail("RUREVOV.DLL does not export Kor" #name);                   \
        return false;                                                    \
    }
    ZIVIDIV_EXPORTS(ZIVIDIV_BIND)
#undef ZIVIDIV_BIND
    return true;
}

bool DrivePresent(int drive) {
    if (dll.GetDriveStatus2(drive, nullptr, nullptr, nullptr, nullptr) != 0) return true;
    Fail("drive %c: does not answer (no such drive, or no driver)", drive);
    return false;
}

std::string Joined(const std::vector<std::string> &args, size_t first) {
    std::string text;
    for (size_t i = first; i < args.size(); ++i) text += (i > first ? " " : "") + args[i];
    return text;
}

int main(int argc, char **argv) {
    int code = Run(argc, argv);
    std::fflush(stdout);
    SignalLauncher();
    return code;
}

// korrcf: scrambles a plain profile file into the stored ".rcf" form, or shows a ".rcf" file as
// plain text. Commands in any case; /?, -h, --help or HELP print the usage.
#include <cstdio>

#include "console.h"
#include "rcf.h"

namespace {

void PrintUsage(FILE *to) {
    std::fprintf(to,
                 "usage: korrcf scramble PLAIN-FILE RCF-FILE   writes the scrambled form\n"
                 "       korrcf show RCF-FILE                  prints the plain text\n"
                 "Exit code 0: done; 1: failed; 2: usage error.\n");
}

int Usage(int code) {
    PrintUsage(stderr);
    return code;
}

}  // namespace

int main(int argc, char **argv) {
    SetProgramName("korrcf");
    for (int i = 1; i < argc; ++i) {
        if (IsHelpWord(argv[i]) || (i == 1 && SameWord(argv[i], "help"))) {
            PrintUsage(stdout);
            return kSucceeded;
        }
    }
    if (argc < 2) return Usage(UsageError("no command given"));
    const char *verb = argv[1];
    if (SameWord(verb, "scramble")) {
        if (argc == 4) return ScrambleCommand(argv[2], argv[3]);
        return Usage(UsageError("scramble takes a plain file and an rcf file"));
    }
    if (SameWord(verb, "show")) {
        if (argc == 3) return ShowCommand(argv[2]);
        return Usage(UsageError("show takes one rcf file"));
    }
    return Usage(UsageError("unknown command '%s'", verb));
}

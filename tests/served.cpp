// served: runs a program served by a simulator of its own with the demo's drives, passes its
// output through and exits with its exit code (125 when it could not run); for the script
// tests of programs built outside this tree.
//   usage: served <command line>
#include <cstdio>

#include "served_child.h"

int main() {
    // The command line as given, past this program's own name.
    const char *line = GetCommandLineA();
    bool quoted = false;
    for (; *line != '\0' && (quoted || *line != ' '); ++line) quoted ^= *line == '"';
    while (*line == ' ') ++line;
    if (*line == '\0') {
        std::fprintf(stderr, "usage: served <command line>\n");
        return 2;
    }
    ServedRun run;
    run.commandLine = line;
    run.timeoutMs = 60000;
    Outcome outcome = RunServed(run);
    std::fputs(outcome.out.c_str(), stdout);
    std::fputs(outcome.err.c_str(), stderr);
    if (outcome.code == ~0u) std::fprintf(stderr, "served: %s did not run to its end\n", line);
    return outcome.code == ~0u ? 125 : int(outcome.code);
}

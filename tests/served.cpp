// served: runs a program served by a simulator of its own with the sample drives, passes its
// output through and exits with its exit code; for the script tests of programs built outside
// this tree.
//   usage: served <command line>
#include <cstdio>
#include <cstring>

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
    ChildOutcome outcome = RunServed({line, SampleWorld, {}, 60000});
    std::fputs(outcome.out.c_str(), stdout);
    std::fputs(outcome.err.c_str(), stderr);
    if (!outcome.started) std::fprintf(stderr, "served: cannot start %s\n", line);
    if (outcome.started && !outcome.ended) std::fprintf(stderr, "served: %s did not end\n", line);
    return outcome.started && outcome.ended ? int(outcome.code) : 125;
}

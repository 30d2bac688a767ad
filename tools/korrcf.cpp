// korrcf: scrambles a plain profile file into the stored ".rcf" form, or shows a ".rcf" file as
// plain text.
#include <cstdio>
#include <cstring>

#include "rcf.h"

int main(int argc, char **argv) {
    if (argc == 4 && std::strcmp(argv[1], "scramble") == 0) return ScrambleCommand(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "show") == 0) return ShowCommand(argv[2]);
    std::fprintf(stderr,
                 "usage: korrcf scramble PLAIN-FILE RCF-FILE   write the scrambled form\n"
                 "       korrcf show RCF-FILE                  print the plain text\n");
    return 2;
}

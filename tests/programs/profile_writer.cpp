// Sets a key of a profile file again and again until it is ended: the stand-in for a process
// that is killed in the middle of its rewrites.
#include <cstdio>

#include "profile.h"

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    for (unsigned n = 0;; ++n) {
        char value[16];
        std::snprintf(value, sizeof value, "v%u", n);
        ProfileSetString(argv[1], "S", "k", value);
    }
}

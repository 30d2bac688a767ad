// korsim: the simulated driver as a program of its own.
//   korsim install   makes sure the relay driver is installed and running
//   korsim serve     serves every process until the input ends or the program is stopped
#include <cstdio>
#include <cstring>

#include "simulator.h"

int main(int argc, char **argv) {
    if (argc == 2 && std::strcmp(argv[1], "install") == 0) {
        if (korsim::EnsureRelay()) return 0;
        std::fprintf(stderr, "korsim: the relay driver does not start\n");
        return 1;
    }
    if (argc == 2 && std::strcmp(argv[1], "serve") == 0) {
        korsim::Simulator simulator(0);
        if (!simulator.Start()) {
            std::fprintf(stderr, "korsim: cannot serve: the relay driver does not start\n");
            return 1;
        }
        while (std::getchar() != EOF) {
        }
        return 0;
    }
    std::fprintf(stderr, "usage: korsim install | serve\n");
    return 2;
}

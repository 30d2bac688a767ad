// A program run as a process of its own and served by a simulator of the test's process: it
// is created suspended, so that the simulator serves it before the library loads, and its
// output is captured.
#ifndef KOR_TEST_SERVED_CHILD_H
#define KOR_TEST_SERVED_CHILD_H

#include <windows.h>

#include <functional>
#include <string>

#include "simulator.h"

struct ChildOutcome {
    bool started = false;
    bool ended = false;  // within the time given; a child still running then is ended
    DWORD code = ~0u;
    std::string out, err;
};

struct ChildRun {
    std::string commandLine;
    std::function<void(korsim::SimWorld &)> world;
    // Runs while the child does, with its process; the outputs are drained meanwhile.
    std::function<void(korsim::Simulator &, const PROCESS_INFORMATION &)> during;
    DWORD timeoutMs = 30000;
};

ChildOutcome RunServed(const ChildRun &run);

// The world of the sample programs: D a named disk cartridge with a medium, E a named tape
// unit whose medium's format can be erased (an erase runs for a second), F an optical
// drive without a medium.
void SampleWorld(korsim::SimWorld &world);

#endif

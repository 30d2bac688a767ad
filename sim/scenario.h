// Scenario files: the drives, media, formats, operation times, timeline and faults of a
// simulated world, in an INI layout (see docs/SIMULATOR.md). Pure C++, no <windows.h>.
#ifndef KOR_SIM_SCENARIO_H
#define KOR_SIM_SCENARIO_H

#include <cstddef>
#include <string>
#include <vector>

#include "commands.h"
#include "world.h"

namespace korsim {

struct Scenario {
    SimWorld world;
    std::vector<TimedAction> timeline;
    unsigned threads = 0;  // serving threads; 0 for the default
};

// The most bytes a scenario file may hold: a world takes far fewer, and a file beyond this is
// not one (it would cost its size several times over in memory).
const size_t kScenarioMaxBytes = 1048576;

// Reads a scenario from its text; `name` names it in messages. On failure `error` is one line:
// "NAME(LINE): what was expected", or "NAME: ..." for a text over kScenarioMaxBytes.
bool ParseScenario(const std::string &text, const std::string &name, Scenario &scenario,
                   std::string &error);
// Reads a scenario file.
bool LoadScenario(const std::string &path, Scenario &scenario, std::string &error);

}  // namespace korsim

#endif

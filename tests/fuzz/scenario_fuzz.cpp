// Arbitrary texts as scenario files and as control commands: either refused with one short,
// printable line that names the file and a line of it, or taken, its drives listed in printable
// lines; a command that is taken applies to a world with its drives, and one that is refused
// changes nothing.
#include <cstdlib>
#include <string>
#include <vector>

#include "commands.h"
#include "scenario.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    korsim::Scenario scenario;
    std::string error;
    if (!korsim::ParseScenario(text, "f.ini", scenario, error)) {
        Check(error.compare(0, 6, "f.ini(") == 0 || error.compare(0, 7, "f.ini: ") == 0);
        // One short line, whatever bytes the file held.
        Check(error.size() < 400);
        for (unsigned char c : error) Check(c >= 0x20 && c < 0x7F);
    } else {
        // The world it gives is listed in printable lines.
        for (unsigned char c : korsim::DescribeDrives(scenario.world)) Check(c == '\n' || (c >= 0x20 && c < 0x7F));
    }

    std::vector<std::string> words;
    korsim::Action action;
    std::string output;
    if (!korsim::SplitWords(text, words) || !korsim::ParseAction(words, action, error)) return 0;
    // Joined and split again, the words are the same command.
    std::vector<std::string> again;
    Check(korsim::SplitWords(korsim::JoinWords(words), again) && again == words);
    korsim::SimWorld world;
    world['E'].present = true;
    std::string before = korsim::DescribeDrives(world);
    if (!korsim::ApplyAction(world, action, output, error)) Check(korsim::DescribeDrives(world) == before);
    return 0;
}

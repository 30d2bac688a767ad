// Actions on a running simulated world, in one small language shared by the control command
// (`korsim eject E:`) and the timeline of a scenario file (`2.5s = eject E:`). The words of a
// command are parsed into an Action and checked whole before anything changes; the driver's
// commands, which clients send, are another thing (protocol.h). Pure C++, no <windows.h>.
#ifndef KOR_SIM_COMMANDS_H
#define KOR_SIM_COMMANDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "world.h"

namespace korsim {

// Status bits the simulator gives a meaning of its own, in statusFlags.
const uint64_t kDriveReady = 0x1;
const uint64_t kMediumPresent = 0x2;
const uint64_t kWriteProtected = 0x4;

struct Action {
    enum class Verb { Drives, Eject, Insert, Status, Protect, Notify, Fault, ClearFaults, Stop, Await };
    Verb verb = Verb::Drives;
    uint16_t drive = 0;
    std::string label, format;  // insert; an empty format keeps the drive's last one
    bool hasFormat = false;
    // status: the words given
    bool setFlags = false, setFlags2 = false, setFlags3 = false, setValue = false;
    uint64_t flags = 0;
    uint32_t flags2 = 0, flags3 = 0, value = 0;
    bool protect = false;
    int16_t code = 0, detail = 0;
    SimFault fault;
    uint64_t faultFor = 0;  // fault: milliseconds it lasts from when it is set; 0 for ever
    uint32_t callbackKind = 0;   // await: KOR_CALLBACK_DRIVE_STATUS and the others
    uint64_t awaitFor = 30000;   // await: milliseconds at most
};

// An action of a scenario's timeline, applied when the simulator's time reaches it.
struct TimedAction {
    uint64_t at;  // milliseconds
    Action action;
    std::string text;  // as written, for the trace
};

// The words of a line: blanks separate them, double quotes keep blanks inside one ("MY LABEL").
// False when a quote is left open.
bool SplitWords(const std::string &line, std::vector<std::string> &words);
// A line of words that SplitWords gives back, quoting the words that need it.
std::string JoinWords(const std::vector<std::string> &words);

// Parses the words of a command; on failure `error` says what was expected.
bool ParseAction(const std::vector<std::string> &words, Action &action, std::string &error);
// A time such as "2.5s", "250ms" or "2" (seconds); false for anything else.
bool ParseTime(const std::string &text, uint64_t &ms);
// A number in decimal or 0x hex that fits `max`; false for anything else.
bool ParseNumber(const std::string &text, uint64_t max, uint64_t &value);
// A drive such as "E:" or "e".
bool ParseDrive(const std::string &text, uint16_t &drive);

// Applies an action to the world at its time. False, with the reason and nothing changed,
// when the world cannot take it (an unknown drive). `output` gets what `drives` lists.
// `await` changes nothing: it holds once a callback of its kind (and drive) is registered and
// waits for its event, and whoever runs it asks again until then.
bool ApplyAction(SimWorld &world, const Action &action, std::string &output,
                 std::string &error);

// The drives of the world, one line each.
std::string DescribeDrives(const SimWorld &world);

// The fault that applies to a request at the world's time, counted as used; false for none.
bool TakeFault(SimWorld &world, const KorRequest &request, Fault &fault);

}  // namespace korsim

#endif

// The simulated driver's model of drives, media and formats. Plain data: the simulator
// guards it with its lock, and tests change it through Simulator::With.
#ifndef KOR_SIM_WORLD_H
#define KOR_SIM_WORLD_H

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kor_request.h"
#include "letters.h"
#include "rurevov.h"

namespace korsim {

struct SimDrive {
    bool present = false;
    uint64_t statusFlags = 0;
    uint32_t statusFlags2 = 0;
    uint32_t statusFlags3 = 0;
    uint32_t statusValue = 0;
    uint32_t driveCaps = 0;
    uint32_t mediaValue = 0;
    std::string mediaLabel;
    std::string formatName;
    std::array<uint32_t, 16> stats{};
    std::array<uint32_t, 8> progress{};
    uint32_t appendAddress = 0;
    uint32_t filemarkAddress = 0;

    // Switches, properties and configuration entries.
    bool autoMount = true;
    bool autoRewind = true;
    bool autoFlush = true;
    uint32_t autoMountAborts = 0;
    std::map<std::string, uint32_t> properties;
    std::map<std::string, std::string> configStrings;
    std::map<std::string, uint32_t> configValues;

    // How long an operation started here runs: the status polls it answers as running, and
    // the milliseconds of the simulator's time it takes. It is over once both are used up.
    uint32_t opPolls = 0;
    uint32_t opTime = 0;

    std::string lastFormat;  // the format of the medium last ejected, for the next one

    // Media metrics by selector (an unknown selector is refused), and the answer value of
    // direct reads and writes.
    std::map<uint32_t, KorMediaMetrics> metrics;
    uint32_t directAnswer = 0;
};

// A scripted departure from the model's answer.
struct Fault {
    enum class Kind {
        Refuse,       // status byte 0, the handler is not run
        StatusByte,   // the handler runs, then the status byte is replaced
        ShortAnswer,  // the handler runs, then only `length` bytes come back
        CallFails,    // DeviceIoControl fails, nothing comes back
    } kind;
    int8_t status = 0;
    uint32_t length = KOR_REQUEST_SIZE;
};

// A fault and the requests it applies to.
struct SimFault {
    Fault fault{Fault::Kind::Refuse};
    std::vector<uint16_t> commands;  // empty: every command
    uint16_t drive = 0;              // 0: requests for every drive or none
    int remaining = -1;              // requests it still applies to; -1: no limit
    uint64_t until = UINT64_MAX;     // the simulator's time at which it ends
};

// An operation started with command 68, held until its handle is released.
struct SimOperation {
    KorRequest start;  // the start request as received
    uint64_t startedAt = 0;  // the simulator's time of the start, in milliseconds
    uint32_t duration = 0;   // milliseconds it runs
    uint32_t pollsLeft = 0;
    uint32_t polls = 0;
    bool aborted = false;
    bool settled = false;  // what the operation's end does to its drive has been applied
    std::array<uint8_t, 38> details{};  // the status answer behind the state
    // Whether the operation still runs at time `now`.
    bool Running(uint64_t now) const {
        return !aborted && (pollsLeft > 0 || now < startedAt + duration);
    }
};

// How the driver answers a registration in one delivery mode.
enum class SimDelivery {
    Accept,      // a new handle; in direct delivery the simulator posts the event itself
    Refuse,      // status byte 0
    HandleZero,  // accepted with handle 0
};

// A callback registration, kept by handle until its release.
struct SimRegistration {
    KorCallbackRecord record;  // as registered, mode included
    uint32_t notifications = 0;  // user notifications raised before it was registered
    bool fired = false;
    bool waiting = false;  // a wait (command 15) is deferred, answered through waitTag
    uint32_t waitTag = 0;
};

struct SimWorld {
    uint64_t now = 0;  // the simulator's time in milliseconds, as the world was last brought to
    std::array<SimDrive, 26> drives;
    std::map<std::string, uint32_t> formatCaps;  // by format name
    int16_t notificationCode = 0;
    int16_t notificationDetail = 0;
    uint32_t notifications = 0;  // user notifications raised so far
    std::map<uint32_t, SimOperation> operations;  // by handle, until released
    uint32_t nextOpHandle = 0x100;
    std::map<uint32_t, SimRegistration> registrations;  // by handle
    uint32_t nextRegistration = 0xC000;
    SimDelivery directDelivery = SimDelivery::Accept;
    SimDelivery waiterDelivery = SimDelivery::Accept;
    std::vector<SimFault> faults;  // the newest first applies
    bool gone = false;             // the driver has gone away: the simulator ends its service

    // The drive named by a letter of either case; null for anything else.
    SimDrive *Drive(uint16_t letter) {
        letter = kor::UpperLetter(letter);
        return letter >= 'A' && letter <= 'Z' ? &drives[letter - 'A'] : nullptr;
    }
    SimDrive &operator[](char letter) { return *Drive(static_cast<uint16_t>(letter)); }
};

}  // namespace korsim

#endif

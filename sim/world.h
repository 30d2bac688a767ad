// The simulated driver's model of drives, media and formats. Plain data: the simulator
// guards it with its lock, and tests change it through Simulator::With. Operations and
// registrations are made and ended through SimWorld's own functions, which keep them indexed
// by owner, drive and kind, so that a request touches only what it names or what is due.
#ifndef KOR_SIM_WORLD_H
#define KOR_SIM_WORLD_H

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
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
    uint32_t owner = 0;      // the process that started it; 0 for one the simulator made
    uint32_t madeOn = 0;     // the owner's handle that started it
    uint64_t startedAt = 0;  // the simulator's time of the start, in milliseconds
    uint32_t duration = 0;   // milliseconds it runs
    uint32_t pollsLeft = 0;
    uint32_t polls = 0;
    bool aborted = false;
    bool settled = false;  // what the operation's end does to its drive has been applied
    uint64_t dueAt = UINT64_MAX;  // when it may end, while its status polls are used up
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
    uint32_t owner = 0;        // the process that registered it; 0 for one the simulator made
    uint32_t madeOn = 0;       // the owner's handle that registered it
    uint32_t notifications = 0;  // user notifications raised before it was registered
    bool fired = false;
    bool waiting = false;  // a wait (command 15) is deferred, answered through waitTag
    uint32_t waitTag = 0;
};

// What a client process holds, until its last handle to the device is cleaned up.
struct SimClient {
    uint8_t clientBits = 0;  // 32 or 64
    std::set<uint32_t> registrations, operations;  // by handle
    std::set<uint32_t> handles;  // its handles to the device that have sent a request, still open
};

// The status words of a drive, as a drive-status registration compares them.
struct SimDriveWords {
    bool present = false;
    uint64_t flags = 0;
    uint32_t flags2 = 0, flags3 = 0;
    bool operator==(const SimDriveWords &other) const {
        return present == other.present && flags == other.flags && flags2 == other.flags2 && flags3 == other.flags3;
    }
};

// What lets the simulator's clock touch only what is due (sim/clock.cpp): the operations in
// order of the time they may end, and the registrations not yet fired by what their event
// depends on, with the state that they were last checked against.
struct SimSchedule {
    std::set<std::pair<uint64_t, uint32_t>> operationsDue;  // (dueAt, handle)
    std::array<std::set<uint32_t>, 26> unsettled;           // operations by drive
    std::array<std::set<uint32_t>, 26> statusWatchers;      // drive-status registrations by drive
    std::set<uint32_t> notificationWatchers;
    std::map<uint32_t, std::set<uint32_t>> operationWatchers;  // op-status ones by operation
    std::set<uint32_t> unchecked;  // registrations not checked since they were made
    std::set<uint32_t> occurred;   // registrations whose event has occurred, to be fired
    std::array<SimDriveWords, 26> checkedWords;
    uint32_t checkedNotifications = 0;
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
    std::map<uint32_t, SimClient> clients;  // by process id
    SimSchedule schedule;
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

    // Keeps an operation and gives its handle; its drive is the start request's.
    uint32_t AddOperation(const SimOperation &operation);
    // Forgets a released operation; false for an unknown handle.
    bool EraseOperation(uint32_t handle);
    // The operation may end at `at`: its polls are used up, or it was aborted.
    void OperationDue(uint32_t handle, uint64_t at);
    // Keeps a registration and gives its handle.
    uint32_t AddRegistration(const SimRegistration &registration);
    // Forgets a released registration; false for an unknown handle.
    bool EraseRegistration(uint32_t handle);
    // A registration that fired is watched no more.
    void Unwatch(uint32_t handle);
    // The process that holds the registration or operation a request names (fetch, release,
    // wait; status, abort, free); 0 when it names none, an unknown one or the simulator's own.
    uint32_t OwnerOfNamed(const KorRequest &request) const;
};

}  // namespace korsim

#endif

#include "clock.h"

#include <chrono>
#include <cstring>
#include <vector>

#include "handlers.h"

namespace korsim {

using kor::GetAt;

namespace {

// Progress words 0 and 1: status polls answered, and polls in all.
void ShowProgress(SimWorld &world, SimOperation &op) {
    SimDrive *drive = world.Drive(GetAt<uint16_t>(op.start, 16));
    if (drive == nullptr || op.settled) return;
    drive->progress[0] = op.polls;
    drive->progress[1] = op.polls + op.pollsLeft;
    if (op.Running()) return;
    op.settled = true;
    // An erase (type 3) that ran to its end writes a blank medium of the format and with the
    // label that its start request names.
    if (GetAt<uint16_t>(op.start, 18) == 3 && !op.aborted) {
        drive->formatName = TextAt(op.start, 28, 16);
        drive->mediaLabel = TextAt(op.start, 44, 50);
        drive->statusFlags |= kBlankMedium;
    }
}

// A drive-status registration fires when a status word differs from the registered one in a
// bit its filter selects; an operation registration when the operation's state differs.
bool Occurred(SimWorld &world, const KorCallbackRecord &record) {
    if (record.kind == KOR_CALLBACK_DRIVE_STATUS) {
        SimDrive *drive = world.Drive(record.drive);
        if (drive == nullptr || !drive->present) return false;
        const auto &filter = record.areaA.status;
        const auto &seen = record.areaB.status;
        return ((drive->statusFlags ^ seen.statusFlags) & filter.filterFlags) != 0 ||
               ((drive->statusFlags2 ^ seen.statusFlags2) & filter.filterFlags2) != 0 ||
               ((drive->statusFlags3 ^ seen.statusFlags3) & filter.filterFlags3) != 0;
    }
    if (record.kind == KOR_CALLBACK_OP_STATUS) {
        auto op = world.operations.find(record.areaA.opHandle);
        uint16_t seen;  // the registered status's state, its first two bytes
        std::memcpy(&seen, record.areaB.opStatus, sizeof seen);
        return op != world.operations.end() && !op->second.released &&
               (op->second.Running() ? 1 : KOR_OP_STATE_OVER) != seen;
    }
    return false;
}

}  // namespace

void AdvanceWorld(Simulator &sim) {
    std::vector<uint32_t> due = sim.With([](SimWorld &world) {
        for (auto &op : world.operations) ShowProgress(world, op.second);
        std::vector<uint32_t> handles;
        for (auto &registration : world.registrations) {
            if (!registration.second.fired && Occurred(world, registration.second.record))
                handles.push_back(registration.first);
        }
        return handles;
    });
    for (uint32_t handle : due) FireCallback(sim, handle);
}

Clock::Clock(Simulator &sim, unsigned periodMs)
    : thread_([this, &sim, periodMs] {
          while (running_) {
              AdvanceWorld(sim);
              std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
          }
      }) {}

Clock::~Clock() {
    running_ = false;
    thread_.join();
}

}  // namespace korsim

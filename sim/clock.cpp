#include "clock.h"

#include <chrono>
#include <cstring>

#include "handlers.h"

namespace korsim {

namespace f = field;

namespace {

// Progress words 0 and 1: units done and units in all, in milliseconds for an operation that
// runs for a time, else in status polls. An aborted operation leaves them where they were.
void ShowProgress(SimWorld &world, SimOperation &op, uint64_t now) {
    SimDrive *drive = world.Drive(Get<uint16_t>(op.start, f::drive));
    if (drive == nullptr || op.settled) return;
    if (op.aborted) {
        op.settled = true;
        return;
    }
    if (op.duration != 0) {
        uint64_t done = now - op.startedAt;
        drive->progress[0] = static_cast<uint32_t>(done < op.duration ? done : op.duration);
        drive->progress[1] = op.duration;
    } else {
        drive->progress[0] = op.polls;
        drive->progress[1] = op.polls + op.pollsLeft;
    }
    if (op.Running(now)) return;
    op.settled = true;
    // An erase (type 3) that ran to its end writes a blank medium of the format and with the
    // label that its start request names.
    if (Get<uint16_t>(op.start, f::opType) == 3) {
        drive->formatName = GetText(op.start, f::opFormat);
        drive->mediaLabel = GetText(op.start, f::opLabel);
        drive->statusFlags |= kBlankMedium;
    }
}

// A drive-status registration fires when a status word differs from the registered one in a
// bit its filter selects; an operation registration when the operation's state differs; a
// user-notification registration when a notification was raised after it.
bool Occurred(SimWorld &world, const KorCallbackRecord &record, uint32_t notifications, uint64_t now) {
    if (record.kind == KOR_CALLBACK_DRIVE_STATUS) {
        SimDrive *drive = world.Drive(record.drive);
        if (drive == nullptr || !drive->present) return false;
        const auto &filter = record.watch.status;
        const auto &seen = record.seen.status;
        return ((drive->statusFlags ^ seen.statusFlags) & filter.filterFlags) != 0 ||
               ((drive->statusFlags2 ^ seen.statusFlags2) & filter.filterFlags2) != 0 ||
               ((drive->statusFlags3 ^ seen.statusFlags3) & filter.filterFlags3) != 0;
    }
    if (record.kind == KOR_CALLBACK_USER_NOTIFICATION) return world.notifications != notifications;
    if (record.kind == KOR_CALLBACK_OP_STATUS) {
        auto op = world.operations.find(record.watch.opHandle);
        uint16_t seen;  // the registered status's state, its first two bytes
        std::memcpy(&seen, record.seen.opStatus, sizeof seen);
        return op != world.operations.end() && (op->second.Running(now) ? 1 : KOR_OP_STATE_OVER) != seen;
    }
    return false;
}

}  // namespace

std::vector<uint32_t> Settle(SimWorld &world, uint64_t now) {
    world.now = now;
    for (auto &op : world.operations) ShowProgress(world, op.second, now);
    std::vector<uint32_t> due;
    for (auto &registration : world.registrations) {
        if (!registration.second.fired && Occurred(world, registration.second.record, registration.second.notifications, now))
            due.push_back(registration.first);
    }
    return due;
}

uint64_t Simulator::Now() {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!realTime_) return time_;
    auto passed = std::chrono::steady_clock::now() - realSince_;
    return time_ + std::chrono::duration_cast<std::chrono::milliseconds>(passed).count();
}

void Simulator::FollowRealTime(bool follow) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    time_ = Now();
    realTime_ = follow;
    realSince_ = std::chrono::steady_clock::now();
}

void Simulator::Advance(uint64_t ms) {
    bool gone;
    {
        std::lock_guard<std::recursive_mutex> guard(lock_);
        time_ += ms;
        // Fired under the lock, so that a control command cannot fire them a second time.
        for (uint32_t handle : CatchUp()) FireCallback(*this, handle);
        gone = world_.gone;
    }
    // The driver going away: the service ends, and the relay completes what was pending.
    if (gone) Stop();
}

Clock::Clock(Simulator &sim, unsigned periodMs) : sim_(sim) {
    sim_.FollowRealTime(true);
    thread_ = std::thread([this, periodMs] {
        while (running_) {
            sim_.Advance(0);
            std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
        }
    });
}

Clock::~Clock() {
    running_ = false;
    thread_.join();
    sim_.FollowRealTime(false);
}

}  // namespace korsim

#include "clock.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "handlers.h"

namespace korsim {

namespace f = field;

namespace {

// Progress words 0 and 1: units done and units in all, in milliseconds for an operation that
// runs for a time, else in status polls.
void ShowProgress(SimDrive &drive, const SimOperation &op, uint64_t now) {
    if (op.duration != 0) {
        uint64_t done = now - op.startedAt;
        drive.progress[0] = static_cast<uint32_t>(done < op.duration ? done : op.duration);
        drive.progress[1] = op.duration;
    } else {
        drive.progress[0] = op.polls;
        drive.progress[1] = op.polls + op.pollsLeft;
    }
}

// An operation is over: an erase (type 3) that ran to its end writes a blank medium of the
// format and with the label that its start request names. An aborted one changes nothing.
void End(SimDrive &drive, SimOperation &op) {
    op.settled = true;
    op.dueAt = UINT64_MAX;
    if (op.aborted || Get<uint16_t>(op.start, f::opType) != 3) return;
    drive.formatName = GetText(op.start, f::opFormat);
    drive.mediaLabel = GetText(op.start, f::opLabel);
    drive.statusFlags |= kBlankMedium;
}

// Ends the operations whose time has come, and shows on each drive the progress of its newest
// operation that still ran when this began (an aborted one shows none). Returns the ended ones.
std::vector<uint32_t> SettleOperations(SimWorld &world, uint64_t now) {
    SimSchedule &schedule = world.schedule;
    std::array<uint32_t, 26> shown{};
    for (size_t d = 0; d < shown.size(); ++d) {
        for (auto h = schedule.unsettled[d].rbegin(); h != schedule.unsettled[d].rend() && shown[d] == 0; ++h) {
            if (!world.operations.at(*h).aborted) shown[d] = *h;
        }
    }
    std::vector<uint32_t> ended;
    while (!schedule.operationsDue.empty() && schedule.operationsDue.begin()->first <= now) {
        uint32_t handle = schedule.operationsDue.begin()->second;
        schedule.operationsDue.erase(schedule.operationsDue.begin());
        SimOperation &op = world.operations.at(handle);
        op.dueAt = UINT64_MAX;
        // One that still has polls to answer ends at the poll that uses them up.
        if (!op.Running(now)) ended.push_back(handle);
    }
    std::sort(ended.begin(), ended.end());
    for (uint32_t handle : ended) {
        SimOperation &op = world.operations.at(handle);
        SimDrive *drive = world.Drive(Get<uint16_t>(op.start, f::drive));
        End(*drive, op);
        schedule.unsettled[drive - world.drives.data()].erase(handle);
    }
    for (size_t d = 0; d < shown.size(); ++d) {
        if (shown[d] != 0) ShowProgress(world.drives[d], world.operations.at(shown[d]), now);
    }
    return ended;
}

// A drive-status registration fires when a status word differs from the registered one in a
// bit its filter selects; an operation registration when the state of its process's operation
// differs; a user-notification registration when a notification was raised after it.
bool Occurred(SimWorld &world, const SimRegistration &registration, uint64_t now) {
    const KorCallbackRecord &record = registration.record;
    if (record.kind == KOR_CALLBACK_DRIVE_STATUS) {
        SimDrive *drive = world.Drive(record.drive);
        if (drive == nullptr || !drive->present) return false;
        const auto &filter = record.watch.status;
        const auto &seen = record.seen.status;
        return ((drive->statusFlags ^ seen.statusFlags) & filter.filterFlags) != 0 ||
               ((drive->statusFlags2 ^ seen.statusFlags2) & filter.filterFlags2) != 0 ||
               ((drive->statusFlags3 ^ seen.statusFlags3) & filter.filterFlags3) != 0;
    }
    if (record.kind == KOR_CALLBACK_USER_NOTIFICATION) return world.notifications != registration.notifications;
    if (record.kind == KOR_CALLBACK_OP_STATUS) {
        auto op = world.operations.find(record.watch.opHandle);
        if (op == world.operations.end()) return false;
        uint32_t owner = op->second.owner;
        if (owner != 0 && registration.owner != 0 && owner != registration.owner) return false;
        uint16_t seen;  // the registered status's state, its first two bytes
        std::memcpy(&seen, record.seen.opStatus, sizeof seen);
        return (op->second.Running(now) ? 1 : KOR_OP_STATE_OVER) != seen;
    }
    return false;
}

// Checks the registrations of a set again, as what their event depends on has changed.
void Check(SimWorld &world, const std::set<uint32_t> &handles, uint64_t now) {
    for (uint32_t handle : handles) {
        if (Occurred(world, world.registrations.at(handle), now)) world.schedule.occurred.insert(handle);
        else world.schedule.occurred.erase(handle);
    }
}

SimDriveWords WordsOf(const SimDrive &drive) {
    return {drive.present, drive.statusFlags, drive.statusFlags2, drive.statusFlags3};
}

}  // namespace

// Touches only what may have changed since the last time: the operations due by now, the
// registrations of a drive whose status words differ from those they were checked against, of
// a notification raised since, of an operation that ended, and those not yet checked.
void Settle(SimWorld &world, uint64_t now) {
    SimSchedule &schedule = world.schedule;
    world.now = now;
    for (uint32_t handle : SettleOperations(world, now)) {
        auto watchers = schedule.operationWatchers.find(handle);
        if (watchers != schedule.operationWatchers.end()) Check(world, watchers->second, now);
    }
    for (size_t d = 0; d < world.drives.size(); ++d) {
        SimDriveWords words = WordsOf(world.drives[d]);
        if (words == schedule.checkedWords[d]) continue;
        schedule.checkedWords[d] = words;
        Check(world, schedule.statusWatchers[d], now);
    }
    if (world.notifications != schedule.checkedNotifications) {
        schedule.checkedNotifications = world.notifications;
        Check(world, schedule.notificationWatchers, now);
    }
    Check(world, schedule.unchecked, now);
    schedule.unchecked.clear();
}

std::vector<uint32_t> Occurred(const SimWorld &world) {
    return std::vector<uint32_t>(world.schedule.occurred.begin(), world.schedule.occurred.end());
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
        CatchUp();
        for (uint32_t handle : Occurred(world_)) FireCallback(*this, handle);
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

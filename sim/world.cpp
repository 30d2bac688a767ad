#include "world.h"

#include "protocol.h"

namespace korsim {

namespace f = field;

namespace {

// The index of a drive letter of either case; -1 for anything else.
int DriveIndex(uint16_t letter) {
    letter = kor::UpperLetter(letter);
    return letter >= 'A' && letter <= 'Z' ? letter - 'A' : -1;
}

// The set of the schedule that watches a registration's event; null for a kind that has none.
std::set<uint32_t> *Watchers(SimSchedule &schedule, const SimRegistration &registration) {
    const KorCallbackRecord &record = registration.record;
    if (record.kind == KOR_CALLBACK_DRIVE_STATUS) {
        int drive = DriveIndex(record.drive);
        return drive >= 0 ? &schedule.statusWatchers[drive] : nullptr;
    }
    if (record.kind == KOR_CALLBACK_USER_NOTIFICATION) return &schedule.notificationWatchers;
    if (record.kind == KOR_CALLBACK_OP_STATUS) return &schedule.operationWatchers[record.watch.opHandle];
    return nullptr;
}

}  // namespace

uint32_t SimWorld::AddOperation(const SimOperation &operation) {
    uint32_t handle = nextOpHandle++;
    SimOperation &op = operations[handle] = operation;
    int drive = DriveIndex(Get<uint16_t>(op.start, f::drive));
    // An operation on no drive shows no progress and never ends.
    if (drive >= 0) schedule.unsettled[drive].insert(handle);
    if (drive >= 0 && op.pollsLeft == 0) OperationDue(handle, op.startedAt + op.duration);
    if (op.owner != 0) clients[op.owner].operations.insert(handle);
    return handle;
}

bool SimWorld::EraseOperation(uint32_t handle) {
    auto found = operations.find(handle);
    if (found == operations.end()) return false;
    const SimOperation &op = found->second;
    int drive = DriveIndex(Get<uint16_t>(op.start, f::drive));
    if (drive >= 0) schedule.unsettled[drive].erase(handle);
    schedule.operationsDue.erase({op.dueAt, handle});
    // Its registrations can occur no more: handles are not given twice.
    auto watchers = schedule.operationWatchers.find(handle);
    if (watchers != schedule.operationWatchers.end()) {
        for (uint32_t registration : watchers->second) schedule.occurred.erase(registration);
        schedule.operationWatchers.erase(watchers);
    }
    auto client = clients.find(op.owner);
    if (client != clients.end()) client->second.operations.erase(handle);
    operations.erase(found);
    return true;
}

void SimWorld::OperationDue(uint32_t handle, uint64_t at) {
    auto found = operations.find(handle);
    if (found == operations.end() || found->second.settled ||
        DriveIndex(Get<uint16_t>(found->second.start, f::drive)) < 0)
        return;
    schedule.operationsDue.erase({found->second.dueAt, handle});
    found->second.dueAt = at;
    schedule.operationsDue.insert({at, handle});
}

uint32_t SimWorld::AddRegistration(const SimRegistration &registration) {
    uint32_t handle = nextRegistration++;
    registrations[handle] = registration;
    if (std::set<uint32_t> *watchers = Watchers(schedule, registration)) {
        watchers->insert(handle);
        schedule.unchecked.insert(handle);
    }
    if (registration.owner != 0) clients[registration.owner].registrations.insert(handle);
    return handle;
}

bool SimWorld::EraseRegistration(uint32_t handle) {
    auto found = registrations.find(handle);
    if (found == registrations.end()) return false;
    Unwatch(handle);
    auto client = clients.find(found->second.owner);
    if (client != clients.end()) client->second.registrations.erase(handle);
    registrations.erase(found);
    return true;
}

void SimWorld::Unwatch(uint32_t handle) {
    auto found = registrations.find(handle);
    if (found == registrations.end()) return;
    std::set<uint32_t> *watchers = Watchers(schedule, found->second);
    if (watchers != nullptr) watchers->erase(handle);
    if (found->second.record.kind == KOR_CALLBACK_OP_STATUS && watchers != nullptr && watchers->empty())
        schedule.operationWatchers.erase(found->second.record.watch.opHandle);
    schedule.unchecked.erase(handle);
    schedule.occurred.erase(handle);
}

uint32_t SimWorld::OwnerOfNamed(const KorRequest &request) const {
    switch (request.command) {
    case KOR_CMD_FETCH_CALLBACK:
    case KOR_CMD_RELEASE_CALLBACK:
    case KOR_CMD_WAIT_CALLBACK: {
        auto found = registrations.find(Get<uint32_t>(request, f::registration));
        return found != registrations.end() ? found->second.owner : 0;
    }
    case KOR_CMD_OP_STATUS:
    case KOR_CMD_ABORT_OP:
    case KOR_CMD_FREE_OP: {
        auto found = operations.find(Get<uint32_t>(request, f::opHandle));
        return found != operations.end() ? found->second.owner : 0;
    }
    default:
        return 0;
    }
}

}  // namespace korsim

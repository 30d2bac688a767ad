// Callback registrations of the simulated driver: kept by handle, delivered either by the
// simulator posting the record's message itself (direct delivery, from user mode) or by
// answering the registration's deferred wait (waiter delivery).
#include "handlers.h"
#include "window_field.h"

namespace korsim {

namespace f = field;

namespace {

uint32_t HandleOf(const KorRequest &request) { return Get<uint32_t>(request, f::registration); }

// Answers the deferred wait of a registration, if one is pending.
void AnswerWait(Simulator &sim, uint32_t handle, SimRegistration &registration, bool accepted) {
    if (!registration.waiting) return;
    // Cleared before the answer goes out, so one wait is completed once; a later fire or release
    // of the same handle finds nothing pending.
    registration.waiting = false;
    KorRequest answer = {};
    answer.version = KOR_REQUEST_VERSION;
    answer.command = KOR_CMD_WAIT_CALLBACK;
    Put(answer, f::registration, handle);
    sim.Complete(registration.waitTag, answer, accepted);
}

// Ends a registration; false for an unknown handle.
bool Forget(Simulator &sim, SimWorld &world, uint32_t handle) {
    auto found = world.registrations.find(handle);
    if (found == world.registrations.end()) return false;
    AnswerWait(sim, handle, found->second, false);
    return world.EraseRegistration(handle);
}

void Post(const KorCallbackRecord &record, uint32_t handle) {
    if (record.window == 0) return;  // a record without a window reaches nobody
    PostMessageA(static_cast<HWND>(kor::WindowOfField(record.window)), record.message,
                 record.wParam, static_cast<LPARAM>(handle));
}

Reply Register(SimWorld &world, Call &call) {
    SimRegistration registration;
    static_assert(sizeof registration.record == f::record.size, "the record field holds a record");
    std::memcpy(&registration.record, kor::Bytes(call.request) + f::record.offset, sizeof registration.record);
    registration.owner = call.processId;
    registration.madeOn = call.handle;
    registration.notifications = world.notifications;
    SimDelivery answer =
        registration.record.mode == KOR_DELIVERY_DIRECT ? world.directDelivery : world.waiterDelivery;
    if (answer == SimDelivery::Refuse) return Reply::Refuse;
    uint32_t handle = answer == SimDelivery::Accept ? world.AddRegistration(registration) : 0;
    Put(call.request, f::registration, handle);
    return Reply::Accept;
}

}  // namespace

void RegisterCallbackCommands(CommandTable &table) {
    table[KOR_CMD_REGISTER_CALLBACK] = [](Simulator &, SimWorld &world, Call &call) {
        return Register(world, call);
    };
    table[KOR_CMD_FETCH_CALLBACK] = [](Simulator &, SimWorld &world, Call &call) {
        auto found = world.registrations.find(HandleOf(call.request));
        if (found == world.registrations.end()) return Reply::Refuse;
        PutBlock(call.request, f::record, &found->second.record);
        return Reply::Accept;
    };
    table[KOR_CMD_RELEASE_CALLBACK] = [](Simulator &sim, SimWorld &world, Call &call) {
        return Forget(sim, world, HandleOf(call.request)) ? Reply::Accept : Reply::Refuse;
    };
    table[KOR_CMD_WAIT_CALLBACK] = [](Simulator &, SimWorld &world, Call &call) {
        auto found = world.registrations.find(HandleOf(call.request));
        if (found == world.registrations.end() || found->second.waiting) return Reply::Refuse;
        if (found->second.fired) return Reply::Accept;
        found->second.waiting = true;
        found->second.waitTag = call.tag;
        return Reply::Defer;
    };
}

bool FireCallback(Simulator &sim, uint32_t handle, uint32_t wParam) {
    return sim.With([&](SimWorld &world) {
        auto found = world.registrations.find(handle);
        if (found == world.registrations.end()) return false;
        SimRegistration &registration = found->second;
        registration.fired = true;
        registration.record.wParam = wParam;
        world.Unwatch(handle);
        if (registration.record.mode == KOR_DELIVERY_DIRECT) Post(registration.record, handle);
        AnswerWait(sim, handle, registration, true);
        return true;
    });
}

// Ends a registration from the simulator's side just as the release command does: a pending wait
// completes as refused, and an unknown handle gives false.
bool DropCallback(Simulator &sim, uint32_t handle) {
    return sim.With([&](SimWorld &world) { return Forget(sim, world, handle); });
}

}  // namespace korsim

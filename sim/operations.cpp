// Asynchronous operations of the simulated driver: started on a present drive, running for
// the drive's scripted number of status polls and time (or until aborted), then over.
#include "handlers.h"

namespace korsim {

namespace f = field;

namespace {

const uint16_t kRunning = 1;

// Runs f on the operation that the request's handle names; other handles are refused.
template <typename F> Handler OnOperation(F f) {
    return [f](Simulator &, SimWorld &world, Call &call) {
        uint32_t handle = Get<uint32_t>(call.request, f::opHandle);
        auto op = world.operations.find(handle);
        if (op == world.operations.end()) return Reply::Refuse;
        return f(world, handle, op->second, call.request);
    };
}

}  // namespace

void RegisterOperationCommands(CommandTable &table) {
    table[KOR_CMD_START_OP] = [](Simulator &, SimWorld &w, Call &call) {
        SimDrive *d = w.Drive(Get<uint16_t>(call.request, f::drive));
        if (d == nullptr || !d->present) return Reply::Refuse;
        SimOperation op;
        op.start = call.request;
        op.owner = call.processId;
        op.madeOn = call.handle;
        op.startedAt = w.now;
        op.duration = d->opTime;
        op.pollsLeft = d->opPolls;
        uint32_t handle = w.AddOperation(op);
        std::array<uint8_t, 38> &details = w.operations.at(handle).details;
        for (size_t i = 0; i < details.size(); ++i) details[i] = static_cast<uint8_t>(handle + i);
        Put(call.request, f::opHandle, handle);
        return Reply::Accept;
    };
    table[KOR_CMD_OP_STATUS] = OnOperation([](SimWorld &w, uint32_t handle, SimOperation &op, KorRequest &r) {
        ++op.polls;
        bool running = op.Running(w.now);
        // The poll that uses up the polls lets the operation end once its time has passed.
        if (op.pollsLeft > 0 && running && --op.pollsLeft == 0) w.OperationDue(handle, op.startedAt + op.duration);
        Put<uint16_t>(r, f::opState, running ? kRunning : KOR_OP_STATE_OVER);
        PutBlock(r, f::opDetails, op.details.data());
        return Reply::Accept;
    });
    table[KOR_CMD_ABORT_OP] = OnOperation([](SimWorld &w, uint32_t handle, SimOperation &op, KorRequest &) {
        op.aborted = true;
        w.OperationDue(handle, w.now);
        return Reply::Accept;
    });
    // A released operation is gone: nothing walks it again, and its handle is refused.
    table[KOR_CMD_FREE_OP] = [](Simulator &, SimWorld &world, Call &call) {
        return world.EraseOperation(Get<uint32_t>(call.request, f::opHandle)) ? Reply::Accept : Reply::Refuse;
    };
}

}  // namespace korsim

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
        auto op = world.operations.find(Get<uint32_t>(call.request, f::opHandle));
        if (op == world.operations.end()) return Reply::Refuse;
        return f(op->second, world.now, call.request);
    };
}

}  // namespace

void RegisterOperationCommands(CommandTable &table) {
    table[KOR_CMD_START_OP] = OnDrive([](SimDrive &d, SimWorld &w, KorRequest &r) {
        uint32_t handle = w.nextOpHandle++;
        SimOperation &op = w.operations[handle];
        op.start = r;
        op.startedAt = w.now;
        op.duration = d.opTime;
        op.pollsLeft = d.opPolls;
        for (size_t i = 0; i < op.details.size(); ++i) {
            op.details[i] = static_cast<uint8_t>(handle + i);
        }
        Put(r, f::opHandle, handle);
        return Reply::Accept;
    });
    table[KOR_CMD_OP_STATUS] = OnOperation([](SimOperation &op, uint64_t now, KorRequest &r) {
        ++op.polls;
        bool running = op.Running(now);
        if (op.pollsLeft > 0 && running) --op.pollsLeft;
        Put<uint16_t>(r, f::opState, running ? kRunning : KOR_OP_STATE_OVER);
        PutBlock(r, f::opDetails, op.details.data());
        return Reply::Accept;
    });
    table[KOR_CMD_ABORT_OP] = OnOperation([](SimOperation &op, uint64_t, KorRequest &) {
        op.aborted = true;
        return Reply::Accept;
    });
    // A released operation is gone: nothing walks it again, and its handle is refused.
    table[KOR_CMD_FREE_OP] = [](Simulator &, SimWorld &world, Call &call) {
        return world.operations.erase(Get<uint32_t>(call.request, f::opHandle)) != 0 ? Reply::Accept : Reply::Refuse;
    };
}

}  // namespace korsim

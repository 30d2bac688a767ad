// Building blocks of the command handlers of the simulated driver.
#ifndef KOR_SIM_HANDLERS_H
#define KOR_SIM_HANDLERS_H

#include <cstring>
#include <string>

#include "protocol.h"
#include "simulator.h"

namespace korsim {

// Runs f on the present drive the request names; absent or unknown drives are refused.
template <typename F> Handler OnDrive(F f) {
    return [f](Simulator &, SimWorld &world, Call &call) {
        SimDrive *drive = world.Drive(Get<uint16_t>(call.request, field::drive));
        if (drive == nullptr || !drive->present) return Reply::Refuse;
        return f(*drive, world, call.request);
    };
}

// Answers a block field with `size` bytes of data.
inline void PutBlock(KorRequest &request, const Field &field, const void *data) {
    std::memcpy(kor::Bytes(request) + field.offset, data, field.size);
}

}  // namespace korsim

#endif

// What the simulated driver does on its own as time passes: a running operation's progress
// shows in its drive's progress words, an operation that is over takes effect (an erase leaves
// a fresh medium behind), and a registration whose event has occurred fires.
#ifndef KOR_SIM_CLOCK_H
#define KOR_SIM_CLOCK_H

#include <atomic>
#include <thread>
#include <vector>

#include "simulator.h"

namespace korsim {

// The status bit that an erase's end sets in its drive's statusFlags.
const uint64_t kBlankMedium = 0x100;

// Brings the world up to time `now`: operations end, and registrations whose event has
// occurred are found.
void Settle(SimWorld &world, uint64_t now);
// The registrations whose event has occurred and that have not fired yet.
std::vector<uint32_t> Occurred(const SimWorld &world);

// While it lives, the simulator's time follows real time, and the world catches up every
// `periodMs` milliseconds on a thread of its own, so that callbacks fire with nobody asking.
class Clock {
public:
    Clock(Simulator &sim, unsigned periodMs);
    ~Clock();
    Clock(const Clock &) = delete;
    Clock &operator=(const Clock &) = delete;

private:
    Simulator &sim_;
    std::atomic<bool> running_{true};
    std::thread thread_;
};

}  // namespace korsim

#endif

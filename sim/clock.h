// What the simulated driver does on its own as time passes: a running operation's progress
// shows in its drive's progress words, an erase that is over leaves a fresh medium behind, and
// a registration whose event has occurred fires.
#ifndef KOR_SIM_CLOCK_H
#define KOR_SIM_CLOCK_H

#include <atomic>
#include <thread>

#include "simulator.h"

namespace korsim {

// The status bit that an erase's end sets in its drive's statusFlags.
const uint64_t kBlankMedium = 0x100;

// One step of the world.
void AdvanceWorld(Simulator &sim);

// Advances the world every `periodMs` milliseconds on a thread of its own while it lives.
class Clock {
public:
    Clock(Simulator &sim, unsigned periodMs);
    ~Clock();
    Clock(const Clock &) = delete;
    Clock &operator=(const Clock &) = delete;

private:
    std::atomic<bool> running_{true};
    std::thread thread_;
};

}  // namespace korsim

#endif

// korsim serve --replay: a recorded session served in place of a scenario. Every call gets its
// recorded answer (recording.h); the waits that the recording shows answered at their event are
// answered at their turn, and the messages that the driver posted itself for direct delivery
// are posted to this run's windows.
#ifndef KOR_SIM_REPLAY_H
#define KOR_SIM_REPLAY_H

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "recording.h"
#include "simulator.h"

namespace korsim {

class ReplayResponder : public Responder {
public:
    explicit ReplayResponder(Recording recording) : replay_(std::move(recording)) {}

    // Receives each divergence and each recorded event as it comes, with the simulator's time
    // and whether it is a divergence.
    using NoteSink = std::function<void(uint64_t, const std::string &, bool)>;
    void OnNote(NoteSink sink) { note_ = std::move(sink); }

    bool Respond(Simulator &sim, const KorRelayCall &call, KorRelayAnswer &answer) override;
    void Answered(Simulator &sim, const KorRelayCall &call) override;

    // Under the simulator's lock, as everything of the replay.
    const Replay &Progress() const { return replay_; }

private:
    void Perform(Simulator &sim, const std::vector<ReplayAction> &actions);

    Replay replay_;
    NoteSink note_;
    std::map<uint32_t, std::string> divergences_;  // by the call's tag, until it is answered
};

}  // namespace korsim

#endif

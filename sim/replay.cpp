#include "replay.h"

#include <cstring>

#include "window_field.h"

namespace korsim {

bool ReplayResponder::Respond(Simulator &sim, const KorRelayCall &call, KorRelayAnswer &answer) {
    std::vector<ReplayAction> before;
    ReplayAnswer replayed = replay_.Answer(call.tag, {call.controlCode, call.inputLength, call.data}, before);
    Perform(sim, before);
    if (!replayed.divergence.empty()) divergences_[call.tag] = replayed.divergence;
    answer.length = replayed.length;
    answer.failed = replayed.failed ? 1 : 0;
    std::memcpy(answer.data, &replayed.data, sizeof replayed.data);
    return replayed.now;
}

// The divergence comes after the call's own line; then whatever the answer let fall due.
void ReplayResponder::Answered(Simulator &sim, const KorRelayCall &call) {
    sim.With([&](SimWorld &) {
        auto divergence = divergences_.find(call.tag);
        if (divergence != divergences_.end()) {
            if (note_) note_(sim.Now(), divergence->second, true);
            divergences_.erase(divergence);
        }
        Perform(sim, replay_.Due());
    });
}

void ReplayResponder::Perform(Simulator &sim, const std::vector<ReplayAction> &actions) {
    for (const ReplayAction &action : actions) {
        switch (action.kind) {
        case ReplayAction::Kind::Complete:
            sim.Complete(action.tag, action.answer, action.answer.status != 0);
            break;
        case ReplayAction::Kind::Post:
            PostMessageA(static_cast<HWND>(kor::WindowOfField(action.window)), action.message, action.wParam,
                         static_cast<LPARAM>(action.lParam));
            break;
        case ReplayAction::Kind::Event:
            if (note_) note_(sim.Now(), action.text, false);
            break;
        }
    }
}

}  // namespace korsim

// A recorded session, read from a packet log (the library's RUREVOV_LOG or korsim serve --log),
// and how the calls of a new run meet it. Each call takes the first recorded call of its kind
// whose bytes agree, apart from what differs from run to run, and gets that call's recorded
// answer. What the driver did on its own falls due where the recording shows it, once every
// record before it has been answered or gone past: a wait is answered, a message of direct
// delivery is posted (the log shows only the window's fetch that followed it), a recorded event
// is told. A call that matches nothing is a divergence. Pure C++, no <windows.h>.
#ifndef KOR_SIM_RECORDING_H
#define KOR_SIM_RECORDING_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "kor_request.h"
#include "trace.h"

namespace korsim {

// The most bytes a recording may hold, some 220,000 requests: its records are kept in memory
// while it is served.
const long kRecordingMaxBytes = 64L << 20;

struct Recording {
    std::vector<LogEntry> entries;
    size_t requests = 0;  // of the entries
};

// Reads a packet log whole. On failure `error` is one line that names the file and, for a log
// that is cut or damaged, the record ("rec.log: the log ends inside record 12"), or says that
// the file cannot be read, is larger than kRecordingMaxBytes or holds no request.
bool LoadRecording(const std::string &path, Recording &recording, std::string &error);

// A call as the driver receives it.
struct ReplayCall {
    uint32_t controlCode;
    uint32_t inputLength;
    const uint8_t *data;  // its first bytes, up to KOR_REQUEST_SIZE
};

// What becomes of a call: answered now, or kept until a ReplayAction completes it.
struct ReplayAnswer {
    bool now = true;
    bool failed = false;
    uint32_t length = 0;
    KorRequest data = {};
    std::string divergence;  // for a call that matched nothing: what the trace tells of it
};

// Something the driver does on its own, at its turn.
struct ReplayAction {
    enum class Kind {
        Complete,  // answers the kept call `tag` with `answer`
        Post,      // posts `message` with `wParam` and `lParam` to `window`
        Event,     // tells `text`
    } kind;
    explicit ReplayAction(Kind kind) : kind(kind) {}
    uint32_t tag = 0;
    KorRequest answer = {};
    uint32_t window = 0, message = 0, wParam = 0, lParam = 0;
    std::string text;
};

class Replay {
public:
    explicit Replay(Recording recording);

    // Matches a call. `before` gets what must happen before its answer goes out: the refused
    // answer of a wait that this call, a release, ended. A call that matches nothing is
    // answered as refused.
    ReplayAnswer Answer(uint32_t tag, const ReplayCall &call, std::vector<ReplayAction> &before);
    // What has fallen due since the last call's answer, in the recording's order.
    std::vector<ReplayAction> Due();

    size_t Recorded() const { return recording_.requests; }
    size_t Replayed() const { return replayed_; }
    size_t Divergences() const { return divergences_; }

private:
    static const size_t kNone = SIZE_MAX;
    struct Turn {
        bool claimed = false;  // a call took it, or a divergence stood for it
        bool done = false;     // answered, or told
        bool kept = false;     // a wait, kept with `tag` until its turn
        bool posted = false;
        uint32_t tag = 0;
        size_t endedBy = kNone;  // a refused wait: the release that ended it
    };

    size_t Match(const ReplayCall &call);
    ReplayAnswer Diverge(const ReplayCall &call);
    ReplayAnswer RecordedAnswer(size_t index, const ReplayCall &call) const;
    void Follow(const ReplayCall &call, const ReplayAnswer &answer);
    bool InTurn(size_t index);

    // The recorded calls alike in all that a call must agree with, in the recording's order,
    // and how many of them calls have taken.
    struct Alike {
        std::vector<size_t> entries;
        size_t taken = 0;
    };

    Recording recording_;
    std::vector<Turn> turns_;
    std::map<std::string, Alike> byKey_;
    // Each kind's groups (a control code and, for a request, its command), for the nearest.
    std::map<std::string, std::vector<const Alike *>> byKind_;
    size_t next_ = 0;        // every entry before it is done
    uint64_t latestSent_ = 0;  // the latest that a taken call went out in the recording, in us
    // The registrations of this run that hold, by the handle the recording gave them.
    std::map<uint32_t, KorCallbackRecord> registrations_;
    size_t replayed_ = 0, divergences_ = 0;
};

}  // namespace korsim

#endif

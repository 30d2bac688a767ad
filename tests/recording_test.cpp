// How the calls of a run meet a recorded session, in-process: which recorded call each takes
// and what it answers, when the driver's own doings fall due (waits answered at their event,
// refused by their release, messages of direct delivery posted), and what a divergence tells.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "protocol.h"
#include "recording.h"

using korsim::Recording;
using korsim::Replay;
using korsim::ReplayAction;
using korsim::ReplayAnswer;
namespace f = korsim::field;

namespace {

KorRequest Packet(uint16_t command) {
    KorRequest packet = {};
    packet.version = KOR_REQUEST_VERSION;
    packet.command = command;
    return packet;
}

KorRequest WithHandle(uint16_t command, uint32_t handle) {
    KorRequest packet = Packet(command);
    korsim::Put(packet, f::registration, handle);
    return packet;
}

KorRequest WithLabel(const char *label) {
    KorRequest packet = Packet(KOR_CMD_SET_MEDIA_INFO);
    korsim::Put<uint16_t>(packet, f::drive, 'E');
    korsim::PutText(packet, f::mediaLabel, label);
    return packet;
}

// A drive-status registration for E: of a window, a callback and a context of one run.
KorRequest Registration(uint16_t mode, uint32_t window, uint32_t callback, uint32_t context) {
    KorCallbackRecord record = {};
    record.drive = 'E';
    record.mode = mode;
    record.kind = KOR_CALLBACK_DRIVE_STATUS;
    record.window = window;
    record.message = 0x464;
    record.callback = callback;
    record.context = context;
    record.seen.status.statusFlags = 0x3;
    KorRequest packet = Packet(KOR_CMD_REGISTER_CALLBACK);
    std::memcpy(kor::Bytes(packet) + f::record.offset, &record, sizeof record);
    return packet;
}

KorCallbackRecord RecordOf(const KorRequest &packet) {
    KorCallbackRecord record;
    std::memcpy(&record, kor::Bytes(packet) + f::record.offset, sizeof record);
    return record;
}

// A request and its full answer with a status byte, as a log records them.
korsim::LogEntry Exchange(const KorRequest &request, KorRequest answer, int8_t status = 1) {
    korsim::LogEntry entry = {0, false, {}, {}, 0};
    kor::LogHeader &header = entry.request.header;
    header.controlCode = IOCTL_KOR_REQUEST;
    header.inputLength = header.answerLength = KOR_REQUEST_SIZE;
    entry.request.request = request;
    answer.status = status;
    entry.request.answer = answer;
    return entry;
}
korsim::LogEntry Exchange(const KorRequest &request, int8_t status = 1) { return Exchange(request, request, status); }
korsim::LogEntry Answered(const KorRequest &request, uint32_t handle) {
    KorRequest answer = request;
    korsim::Put<uint32_t>(answer, f::registration, handle);
    return Exchange(request, answer);
}
korsim::LogEntry Event(const std::string &text) { return {0, true, {}, text, 0}; }

Recording Of(std::initializer_list<korsim::LogEntry> entries) {
    Recording recording;
    for (korsim::LogEntry entry : entries) {
        entry.number = recording.entries.size() + 1;
        if (!entry.event) ++recording.requests;
        recording.entries.push_back(entry);
    }
    return recording;
}

// One call of this run, answered or kept; `before` must stay empty unless it is asked for.
ReplayAnswer Call(Replay &replay, const KorRequest &packet, uint32_t tag = 1) {
    std::vector<ReplayAction> before;
    ReplayAnswer answer = replay.Answer(tag, {IOCTL_KOR_REQUEST, KOR_REQUEST_SIZE, kor::Bytes(packet)}, before);
    EXPECT_TRUE(before.empty()) << "something fell due before the answer";
    return answer;
}

const uint16_t kDirect = KOR_DELIVERY_DIRECT, kWaiter = KOR_DELIVERY_WAITER;

}  // namespace

// Polls alike in their bytes take the recorded ones in the recording's order; one for another
// operation takes its own, wherever it lies.
TEST(Recording, ACallTakesTheFirstRecordedCallThatAgreesWithItsBytes) {
    KorRequest poll100 = Packet(KOR_CMD_OP_STATUS), poll101 = poll100;
    korsim::Put<uint32_t>(poll100, f::opHandle, 0x100);
    korsim::Put<uint32_t>(poll101, f::opHandle, 0x101);
    auto state = [](KorRequest answer, uint16_t value) {
        korsim::Put<uint16_t>(answer, f::opState, value);
        return answer;
    };
    Replay replay(Of({Exchange(poll100, state(poll100, 1)), Exchange(poll100, state(poll100, 3)),
                      Exchange(poll101, state(poll101, 1))}));
    for (auto expected : {std::make_pair(poll101, 1), {poll100, 1}, {poll100, 3}}) {
        ReplayAnswer answer = Call(replay, expected.first);
        EXPECT_TRUE(answer.now);
        EXPECT_EQ(KOR_REQUEST_SIZE, answer.length);
        EXPECT_EQ(expected.second, korsim::Get<uint16_t>(answer.data, f::opState));
    }
    EXPECT_EQ(3u, replay.Replayed());
    EXPECT_EQ(0u, replay.Divergences());
}

// The window, the callback and the context are the registering process's and differ from run
// to run; the rest of a registration must agree. The record fetched back carries this run's,
// since the library calls the callback it fetches (in a 64-bit process an id of its load).
TEST(Recording, RegistrationsAgreeApartFromWindowCallbackAndContextAndFetchesCarryThisRunsOwn) {
    KorRequest recorded = Registration(kDirect, 0x10038, 0x401000, 7);
    KorRequest fetched = WithHandle(KOR_CMD_FETCH_CALLBACK, 0xC000);
    std::memcpy(kor::Bytes(fetched) + f::record.offset, kor::Bytes(recorded) + f::record.offset, f::record.size);
    Replay replay(Of({Answered(recorded, 0xC000), Exchange(WithHandle(KOR_CMD_FETCH_CALLBACK, 0xC000), fetched)}));

    ReplayAnswer registered = Call(replay, Registration(kDirect, 0x20044, 0xA0000001, 9));
    EXPECT_EQ(1, registered.data.status);
    EXPECT_EQ(0xC000u, korsim::Get<uint32_t>(registered.data, f::registration));
    ReplayAnswer answer = Call(replay, WithHandle(KOR_CMD_FETCH_CALLBACK, 0xC000));
    KorCallbackRecord record = RecordOf(answer.data);
    EXPECT_EQ(0x20044u, record.window);
    EXPECT_EQ(0xA0000001u, record.callback);
    EXPECT_EQ(9u, record.context);
    EXPECT_EQ('E', record.drive) << "the rest as recorded";
    EXPECT_EQ(0x3u, record.seen.status.statusFlags);
    EXPECT_EQ(0u, replay.Divergences());
}

// In direct delivery the driver posted the message itself, and the log shows only the fetch
// that followed: the message goes to this run's window once every record before that fetch
// has been answered. In waiter delivery the waiter thread posts it, after its wait.
TEST(Recording, DirectDeliveryIsPostedToThisRunsWindowAtTheFetchesTurn) {
    for (uint16_t mode : {kDirect, kWaiter}) {
        SCOPED_TRACE(mode == kDirect ? "direct" : "waiter");
        KorRequest status = Packet(KOR_CMD_DRIVE_STATUS);
        Replay replay(Of({Answered(Registration(mode, 0x10038, 1, 0), 0xC000), Exchange(status),
                          Exchange(WithHandle(KOR_CMD_FETCH_CALLBACK, 0xC000), Registration(mode, 0x10038, 1, 0))}));
        Call(replay, Registration(mode, 0x30050, 2, 0));
        EXPECT_TRUE(replay.Due().empty()) << "a record before the fetch is still to come";
        Call(replay, status);
        std::vector<ReplayAction> due = replay.Due();
        if (mode == kWaiter) {
            EXPECT_TRUE(due.empty());
            continue;
        }
        ASSERT_EQ(1u, due.size());
        EXPECT_EQ(ReplayAction::Kind::Post, due[0].kind);
        EXPECT_EQ(0x30050u, due[0].window);
        EXPECT_EQ(0x464u, due[0].message);
        EXPECT_EQ(0xC000u, due[0].lParam);
        EXPECT_TRUE(replay.Due().empty()) << "posted once";
    }
}

// A wait is answered where the recording shows its answer: after what was answered before it
// there, or, refused because its registration was released, once that release has come (the
// refusal is recorded before the release, whose own answer followed it). A wait that the
// recording never saw answered stays with the driver, as it did there.
TEST(Recording, WaitsAreAnsweredAtTheirTurn) {
    KorRequest wait = WithHandle(KOR_CMD_WAIT_CALLBACK, 0xC000);
    KorRequest release = WithHandle(KOR_CMD_RELEASE_CALLBACK, 0xC000);
    KorRequest status = Packet(KOR_CMD_DRIVE_STATUS);
    KorRequest registration = Registration(kWaiter, 0x10038, 1, 0);
    {
        SCOPED_TRACE("answered at its event");
        Replay replay(Of({Answered(registration, 0xC000), Exchange(status), Exchange(wait)}));
        Call(replay, registration);
        EXPECT_FALSE(Call(replay, wait, 7).now);
        EXPECT_TRUE(replay.Due().empty());
        Call(replay, status);
        std::vector<ReplayAction> due = replay.Due();
        ASSERT_EQ(1u, due.size());
        EXPECT_EQ(ReplayAction::Kind::Complete, due[0].kind);
        EXPECT_EQ(7u, due[0].tag);
        EXPECT_EQ(1, due[0].answer.status);
    }
    {
        SCOPED_TRACE("refused by its release");
        Replay replay(Of({Answered(registration, 0xC000), Exchange(wait, 0), Exchange(release)}));
        Call(replay, registration);
        EXPECT_FALSE(Call(replay, wait, 7).now);
        EXPECT_TRUE(replay.Due().empty()) << "not before the release";
        std::vector<ReplayAction> before;
        ReplayAnswer released = replay.Answer(2, {IOCTL_KOR_REQUEST, KOR_REQUEST_SIZE, kor::Bytes(release)}, before);
        ASSERT_EQ(1u, before.size()) << "the refusal goes out before the release's answer";
        EXPECT_EQ(7u, before[0].tag);
        EXPECT_EQ(0, before[0].answer.status);
        EXPECT_EQ(1, released.data.status);
    }
    {
        SCOPED_TRACE("never answered");
        Replay replay(Of({Answered(registration, 0xC000)}));
        Call(replay, registration);
        EXPECT_FALSE(Call(replay, wait).now);
        EXPECT_TRUE(replay.Due().empty());
        EXPECT_EQ(0u, replay.Divergences());
    }
}

// A call that matches nothing is refused and told with the nearest record and every field
// that differs.
TEST(Recording, ADivergenceNamesTheNearestRecordAndEachFieldThatDiffers) {
    Replay replay(Of({Exchange(WithLabel("NIGHTLY"))}));
    struct Case {
        const char *what;
        KorRequest packet;
        const char *told;  // empty: replayed
    } cases[] = {
        {"another label", WithLabel("OTHER"),
         "divergence 1  set-media-info: record 1 is the nearest; it differs in label=\"OTHER\" (recorded \"NIGHTLY\")"},
        {"the recorded label", WithLabel("NIGHTLY"), ""},
        {"once more", WithLabel("NIGHTLY"), "divergence 2  set-media-info: record 1 is the same, answered already"},
        {"unrecorded", Packet(KOR_CMD_DRIVE_CAPS), "divergence 3  drive-caps: the recording holds none of its kind"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ReplayAnswer answer = Call(replay, c.packet);
        EXPECT_EQ(c.told, answer.divergence);
        EXPECT_TRUE(answer.now);
        EXPECT_EQ(KOR_REQUEST_SIZE, answer.length);
        EXPECT_EQ(*c.told == '\0' ? 1 : 0, answer.data.status) << "refused when it diverges";
    }
    std::vector<ReplayAction> before;
    uint32_t version = 0;
    ReplayAnswer exchange = replay.Answer(1, {IOCTL_KOR_VERSION, 4, reinterpret_cast<uint8_t *>(&version)}, before);
    EXPECT_TRUE(exchange.failed) << "a version exchange has no status byte to refuse with";
    EXPECT_EQ(4u, replay.Divergences());
    EXPECT_EQ(1u, replay.Replayed());
}

// A recorded call that does not come, since the run diverged there, holds back what follows it
// only until the run sends a call that the recording shows sent after that one was answered.
TEST(Recording, ACallThatDoesNotComeHoldsBackOnlyWhatTheRunHasNotGonePast) {
    auto at = [](korsim::LogEntry entry, uint64_t ms) {
        entry.request.header.time = ms;
        entry.request.header.serviceMicros = 400;
        return entry;
    };
    KorRequest status = Packet(KOR_CMD_DRIVE_STATUS), caps = Packet(KOR_CMD_DRIVE_CAPS);
    Replay replay(Of({at(Exchange(WithLabel("NIGHTLY")), 10), at(Exchange(status), 10), Event("control: eject E:"),
                      at(Exchange(caps), 11)}));
    EXPECT_FALSE(Call(replay, WithLabel("OTHER")).divergence.empty());
    Call(replay, status);
    EXPECT_TRUE(replay.Due().empty()) << "sent before the label's answer";
    std::vector<ReplayAction> before;
    replay.Answer(1, {IOCTL_KOR_REQUEST, KOR_REQUEST_SIZE, kor::Bytes(caps)}, before);
    ASSERT_EQ(1u, before.size()) << "what lies between, before the call's answer";
    EXPECT_EQ("recorded: control: eject E:", before[0].text);
}

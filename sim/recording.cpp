#include "recording.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>
#include <tuple>

#include "packet.h"
#include "protocol.h"

namespace korsim {

namespace {

// The bytes of a registration record that differ from run to run: the registering process's
// window, callback and context. They are not compared, and a fetched record carries this
// run's.
struct Span {
    size_t offset, size;
};
constexpr Span kRunFields[] = {
    {field::record.offset + offsetof(KorCallbackRecord, window), 4},
    {field::record.offset + offsetof(KorCallbackRecord, callback), 4},
    {field::record.offset + offsetof(KorCallbackRecord, context), 4},
};
constexpr size_t kRunFieldsEnd = kRunFields[2].offset + kRunFields[2].size;

size_t Held(uint32_t length) { return length < KOR_REQUEST_SIZE ? length : KOR_REQUEST_SIZE; }

KorRequest Packet(const ReplayCall &call) {
    KorRequest packet = {};
    std::memcpy(&packet, call.data, Held(call.inputLength));
    return packet;
}

ReplayCall CallOf(const LogEntry &entry) {
    const kor::LogHeader &header = entry.request.header;
    return {header.controlCode, header.inputLength, kor::Bytes(entry.request.request)};
}

bool IsCommand(const ReplayCall &call, uint16_t command) {
    return call.controlCode == IOCTL_KOR_REQUEST && call.inputLength >= 4 && Packet(call).command == command;
}

bool IsCommand(const LogEntry &entry, uint16_t command) {
    return !entry.event && IsCommand(CallOf(entry), command);
}

uint32_t HandleOf(const KorRequest &packet) { return Get<uint32_t>(packet, field::registration); }

bool FullAnswer(const LogEntry &entry) {
    return !entry.request.header.failed && entry.request.header.answerLength == KOR_REQUEST_SIZE;
}

bool Accepted(const ReplayAnswer &answer) {
    return !answer.failed && answer.length == KOR_REQUEST_SIZE && answer.data.status != 0;
}

// Copies the run's fields of a registration record from one packet into another.
void CopyRunFields(KorRequest &to, const KorRequest &from) {
    for (const Span &span : kRunFields)
        std::memcpy(kor::Bytes(to) + span.offset, kor::Bytes(from) + span.offset, span.size);
}

// What a call must agree with: its control code, its length and its bytes, those of a
// registration's run fields aside.
std::string Key(const ReplayCall &call) {
    KorRequest packet = Packet(call);
    if (IsCommand(call, KOR_CMD_REGISTER_CALLBACK)) CopyRunFields(packet, KorRequest{});
    std::string key(reinterpret_cast<const char *>(&call.controlCode), sizeof call.controlCode);
    key.append(reinterpret_cast<const char *>(&call.inputLength), sizeof call.inputLength);
    return key.append(reinterpret_cast<const char *>(&packet), Held(call.inputLength));
}

// A call's kind as the trace names it.
std::string KindName(const ReplayCall &call) {
    if (call.controlCode == IOCTL_KOR_VERSION) return "version";
    if (call.controlCode != IOCTL_KOR_REQUEST) return Printf("control code 0x%" PRIx32, call.controlCode);
    uint16_t code = Packet(call).command;
    const CommandInfo *command = FindCommand(code);
    return command != nullptr ? command->name : Printf("command %u", code);
}

// A call's control code and, for a request, its command.
std::string Kind(const ReplayCall &call) {
    std::string kind(reinterpret_cast<const char *>(&call.controlCode), sizeof call.controlCode);
    if (call.controlCode != IOCTL_KOR_REQUEST) return kind;
    uint16_t command = call.inputLength >= 4 ? Packet(call).command : 0;
    return kind.append(reinterpret_cast<const char *>(&command), sizeof command);
}

// How a call differs from a recorded one of its kind: the count of parts that differ and, when
// `texts` is given, each as "name=VALUE (recorded VALUE)", named by the protocol's fields; bytes
// that no field covers as "bytes FROM-TO". The recorded run fields count as the call's.
size_t Compare(const ReplayCall &call, const ReplayCall &recorded, std::vector<std::string> *texts) {
    KorRequest sent = Packet(call), was = Packet(recorded);
    size_t count = 0;
    auto differ = [&](std::string text) {
        ++count;
        if (texts != nullptr) texts->push_back(std::move(text));
    };
    if (call.inputLength != recorded.inputLength)
        differ(Printf("length=%" PRIu32 " (recorded %" PRIu32 ")", call.inputLength, recorded.inputLength));
    bool covered[KOR_REQUEST_SIZE] = {};
    auto compare = [&](const Field &field) {
        for (size_t i = field.offset; i < field.offset + field.size; ++i) covered[i] = true;
        if (std::memcmp(kor::Bytes(sent) + field.offset, kor::Bytes(was) + field.offset, field.size) == 0) return;
        differ(texts == nullptr ? std::string()
                                : std::string(field.name) + "=" + FieldText(sent, field) + " (recorded " +
                                      FieldText(was, field) + ")");
    };
    if (call.controlCode == IOCTL_KOR_VERSION) {
        compare({"value", 0, 4, FieldType::U32});
    } else if (call.controlCode == IOCTL_KOR_REQUEST) {
        if (IsCommand(call, KOR_CMD_REGISTER_CALLBACK)) CopyRunFields(was, sent);
        compare({"version", offsetof(KorRequest, version), 2, FieldType::U16});
        compare({"status", offsetof(KorRequest, status), 1, FieldType::Bytes});
        compare({"reserved", offsetof(KorRequest, reserved), sizeof sent.reserved, FieldType::Bytes});
        const CommandInfo *command = FindCommand(sent.command);
        for (size_t i = 0; command != nullptr && i < kMaxFields && command->in[i] != nullptr; ++i)
            compare(*command->in[i]);
    }
    size_t first = KOR_REQUEST_SIZE, last = 0;
    for (size_t i = 0; i < KOR_REQUEST_SIZE; ++i) {
        if (covered[i] || kor::Bytes(sent)[i] == kor::Bytes(was)[i]) continue;
        if (first == KOR_REQUEST_SIZE) first = i;
        last = i;
    }
    if (first != KOR_REQUEST_SIZE) differ("bytes " + std::to_string(first) + "-" + std::to_string(last));
    return count;
}

}  // namespace

bool LoadRecording(const std::string &path, Recording &recording, std::string &error) {
    std::FILE *file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return error = path + ": cannot be read", false;
    long size = std::fseek(file, 0, SEEK_END) == 0 ? std::ftell(file) : -1;
    bool read = false;
    if (size < 0 || size > kRecordingMaxBytes) {
        error = path + ": holds more than " + std::to_string(kRecordingMaxBytes) + " bytes (" +
                std::to_string(kRecordingMaxBytes >> 20) + " MB), the most a recording may hold";
    } else {
        std::rewind(file);
        recording = Recording();
        // Where the library dropped records the session has gaps, which no replay can fill.
        uint64_t gap = 0;
        read = ReadLog(
            file,
            [&](const LogEntry &entry) {
                if (entry.dropped != 0 && gap == 0) gap = entry.number;
                recording.entries.push_back(entry);
                if (!entry.event) ++recording.requests;
            },
            error);
        if (!read) error = path + ": " + error;
        if (read && gap != 0) {
            error = path + ": record " + std::to_string(gap) +
                    " says that records were dropped while it was written; a recording with gaps cannot be replayed";
            read = false;
        }
        if (read && recording.requests == 0) {
            error = path + ": holds no request to replay";
            read = false;
        }
    }
    std::fclose(file);
    return read;
}

Replay::Replay(Recording recording) : recording_(std::move(recording)), turns_(recording_.entries.size()) {
    const std::vector<LogEntry> &entries = recording_.entries;
    std::map<uint32_t, std::vector<size_t>> releases;  // by handle
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].event) continue;
        Alike &alike = byKey_[Key(CallOf(entries[i]))];
        if (alike.entries.empty()) byKind_[Kind(CallOf(entries[i]))].push_back(&alike);
        alike.entries.push_back(i);
        if (IsCommand(entries[i], KOR_CMD_RELEASE_CALLBACK)) releases[HandleOf(entries[i].request.request)].push_back(i);
    }
    // A wait refused as its registration was released is recorded before the release, whose
    // answer came after it; its turn comes once that release has been sent.
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!IsCommand(entries[i], KOR_CMD_WAIT_CALLBACK) || !FullAnswer(entries[i]) ||
            entries[i].request.answer.status != 0)
            continue;
        auto later = releases.find(HandleOf(entries[i].request.request));
        if (later == releases.end()) continue;
        auto release = std::upper_bound(later->second.begin(), later->second.end(), i);
        if (release != later->second.end()) turns_[i].endedBy = *release;
    }
}

size_t Replay::Match(const ReplayCall &call) {
    auto found = byKey_.find(Key(call));
    if (found == byKey_.end() || found->second.taken == found->second.entries.size()) return kNone;
    return found->second.entries[found->second.taken++];
}

bool Replay::InTurn(size_t index) {
    while (next_ < turns_.size() && turns_[next_].done) ++next_;
    size_t endedBy = turns_[index].endedBy;
    return next_ == index && (endedBy == kNone || turns_[endedBy].claimed);
}

ReplayAnswer Replay::RecordedAnswer(size_t index, const ReplayCall &call) const {
    const kor::LogRequest &record = recording_.entries[index].request;
    ReplayAnswer answer;
    answer.failed = record.header.failed != 0;
    answer.length = answer.failed ? 0 : static_cast<uint32_t>(Held(record.header.answerLength));
    answer.data = record.answer;
    if (answer.length < kRunFieldsEnd || answer.data.status == 0) return answer;
    // A registration's record, echoed or fetched, carries this run's window, callback and
    // context: the library calls the callback of the record it fetches.
    if (IsCommand(call, KOR_CMD_REGISTER_CALLBACK)) CopyRunFields(answer.data, Packet(call));
    if (IsCommand(call, KOR_CMD_FETCH_CALLBACK)) {
        auto registration = registrations_.find(HandleOf(Packet(call)));
        if (registration != registrations_.end()) {
            KorRequest registered = {};
            std::memcpy(kor::Bytes(registered) + field::record.offset, &registration->second,
                        sizeof registration->second);
            CopyRunFields(answer.data, registered);
        }
    }
    return answer;
}

// Keeps the registrations of this run that hold, for the records they are fetched with and
// the messages posted to their windows.
void Replay::Follow(const ReplayCall &call, const ReplayAnswer &answer) {
    if (!Accepted(answer)) return;
    KorRequest packet = Packet(call);
    if (IsCommand(call, KOR_CMD_REGISTER_CALLBACK) && HandleOf(answer.data) != 0 &&
        call.inputLength >= field::record.offset + field::record.size) {
        std::memcpy(&registrations_[HandleOf(answer.data)], kor::Bytes(packet) + field::record.offset,
                    sizeof(KorCallbackRecord));
    }
    if (IsCommand(call, KOR_CMD_RELEASE_CALLBACK)) registrations_.erase(HandleOf(packet));
}

ReplayAnswer Replay::Answer(uint32_t tag, const ReplayCall &call, std::vector<ReplayAction> &before) {
    size_t index = Match(call);
    if (index == kNone) {
        // A wait that the recording never saw answered (its process ended first) stays with
        // the driver, as it did there.
        if (IsCommand(call, KOR_CMD_WAIT_CALLBACK) && registrations_.count(HandleOf(Packet(call))) != 0) {
            ReplayAnswer kept;
            kept.now = false;
            return kept;
        }
        return Diverge(call);
    }
    ++replayed_;
    Turn &turn = turns_[index];
    turn.claimed = true;
    uint64_t sent = recording_.entries[index].request.header.time * 1000;
    if (sent > latestSent_) latestSent_ = sent;
    if (IsCommand(call, KOR_CMD_WAIT_CALLBACK) && !InTurn(index)) {
        turn.kept = true;
        turn.tag = tag;
        ReplayAnswer kept;
        kept.now = false;
        return kept;
    }
    before = Due();
    ReplayAnswer answer = RecordedAnswer(index, call);
    Follow(call, answer);
    turn.done = true;
    return answer;
}

ReplayAnswer Replay::Diverge(const ReplayCall &call) {
    const std::vector<LogEntry> &entries = recording_.entries;
    // The nearest: the fewest parts that differ, then one not yet answered, then the first;
    // of calls alike, the first not yet answered stands for them all.
    std::tuple<size_t, bool, size_t> nearest{SIZE_MAX, true, kNone};
    auto kind = byKind_.find(Kind(call));
    for (size_t k = 0; kind != byKind_.end() && k < kind->second.size(); ++k) {
        const Alike &alike = *kind->second[k];
        bool answered = alike.taken == alike.entries.size();
        size_t candidate = alike.entries[answered ? 0 : alike.taken];
        nearest = std::min(nearest, std::make_tuple(Compare(call, CallOf(entries[candidate]), nullptr), answered,
                                                    candidate));
    }
    size_t index = std::get<2>(nearest);
    ReplayAnswer answer;
    answer.divergence = "divergence " + std::to_string(++divergences_) + "  " + KindName(call) + ": ";
    if (index == kNone) {
        answer.divergence += "the recording holds none of its kind";
    } else {
        std::vector<std::string> texts;
        Compare(call, CallOf(entries[index]), &texts);
        answer.divergence += "record " + std::to_string(entries[index].number) +
                             (texts.empty() ? " is the same" : " is the nearest");
        if (std::get<1>(nearest)) answer.divergence += ", answered already";
        for (size_t i = 0; i < texts.size(); ++i) answer.divergence += (i == 0 ? "; it differs in " : ", ") + texts[i];
    }
    // Refused: the status byte 0, or a failed call where there is none.
    answer.failed = call.controlCode != IOCTL_KOR_REQUEST;
    if (!answer.failed) {
        answer.length = KOR_REQUEST_SIZE;
        answer.data = Packet(call);
        answer.data.status = 0;
    }
    return answer;
}

std::vector<ReplayAction> Replay::Due() {
    std::vector<ReplayAction> due;
    const std::vector<LogEntry> &entries = recording_.entries;
    for (; next_ < entries.size(); ++next_) {
        const LogEntry &entry = entries[next_];
        Turn &turn = turns_[next_];
        if (turn.done) continue;
        if (entry.event) {
            ReplayAction told(ReplayAction::Kind::Event);
            told.text = "recorded: " + entry.text;
            due.push_back(told);
            turn.done = true;
            continue;
        }
        if (turn.kept) {
            if (turn.endedBy != kNone && !turns_[turn.endedBy].claimed) break;
            // A wait that failed there (the driver went away) stays with the relay here.
            if (FullAnswer(entry)) {
                ReplayAction answered(ReplayAction::Kind::Complete);
                answered.tag = turn.tag;
                answered.answer = entry.request.answer;
                due.push_back(answered);
            }
            turn.done = true;
            continue;
        }
        // The driver posted the message of direct delivery that this fetch followed.
        if (!turn.claimed && !turn.posted && IsCommand(entry, KOR_CMD_FETCH_CALLBACK)) {
            turn.posted = true;
            uint32_t handle = HandleOf(entry.request.request);
            auto registration = registrations_.find(handle);
            if (registration != registrations_.end() && registration->second.mode == KOR_DELIVERY_DIRECT &&
                registration->second.window != 0) {
                ReplayAction posted(ReplayAction::Kind::Post);
                posted.window = registration->second.window;
                posted.message = registration->second.message;
                posted.wParam = FullAnswer(entry) && entry.request.answer.status != 0
                                    ? kor::GetAt<uint32_t>(entry.request.answer,
                                                           field::record.offset + offsetof(KorCallbackRecord, wParam))
                                    : 0;
                posted.lParam = handle;
                due.push_back(posted);
            }
        }
        // A call of this run went out where the recording shows this one answered already: the
        // run has gone past it, and it does not hold back what follows it.
        const kor::LogHeader &header = entry.request.header;
        if (turn.claimed || header.time * 1000 + header.serviceMicros >= latestSent_) break;
        turn.done = true;
    }
    return due;
}

}  // namespace korsim

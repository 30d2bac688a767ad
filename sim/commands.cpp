#include "commands.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "letters.h"
#include "protocol.h"

namespace korsim {

// Quotes switch blank-keeping on and off anywhere in a word and are dropped themselves, so ab" c"d
// is the one word "ab cd" and "" is an empty word. There is no escape, so no word can contain a
// double quote. On failure `words` keeps the words before the open quote.
bool SplitWords(const std::string &line, std::vector<std::string> &words) {
    words.clear();
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ' || line[i] == '\t') {
            ++i;
            continue;
        }
        std::string word;
        bool quoted = false;
        for (; i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t')); ++i) {
            if (line[i] == '"') quoted = !quoted;
            else word += line[i];
        }
        if (quoted) return false;
        words.push_back(word);
    }
    return true;
}

// An empty word must be quoted too, or SplitWords would lose it. This also makes the test for an
// empty line a sound test for the first word, since even an empty word adds two quotes.
std::string JoinWords(const std::vector<std::string> &words) {
    std::string line;
    for (const std::string &word : words) {
        bool quote = word.empty() || word.find_first_of(" \t") != std::string::npos;
        line += (line.empty() ? "" : " ") + (quote ? "\"" + word + "\"" : word);
    }
    return line;
}

// strtoull skips leading blanks and accepts a sign, turning "-1" into a huge number, hence the
// look at the first character. `value` is written only on success.
bool ParseNumber(const std::string &text, uint64_t max, uint64_t &value) {
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
    // The base is chosen here and not by strtoull, so "010" is ten and not octal. A bare "0x" is
    // too short to count as hex; it is read as decimal, stops at the x and is refused.
    bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    char *end = nullptr;
    errno = 0;
    unsigned long long parsed = std::strtoull(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
    // On overflow strtoull returns the largest value, which would pass when `max` is UINT64_MAX;
    // only errno tells the two apart, and it had to be zeroed first because success leaves it as
    // it was.
    if (errno != 0 || *end != '\0' || end == text.c_str() + (hex ? 2 : 0) || parsed > max)
        return false;
    value = parsed;
    return true;
}

// A signed 16-bit number, in decimal or 0x hex (0xFFFF is -1).
static bool ParseInt16(const std::string &text, int16_t &value) {
    uint64_t magnitude;
    bool negative = !text.empty() && text[0] == '-';
    // The minus is taken off first because ParseNumber refuses signs. The negative side reaches
    // one further, so "-32768" passes with magnitude 0x8000, while the positive side goes up to
    // 0xFFFF to let hex spell the bits.
    if (!ParseNumber(negative ? text.substr(1) : text, negative ? 0x8000 : 0xFFFF, magnitude))
        return false;
    value = static_cast<int16_t>(negative ? -static_cast<int32_t>(magnitude) : static_cast<int32_t>(magnitude));
    // 0xFFFF has become -1 above and stays, but decimal 40000 would have become -25536 and is
    // refused. `value` is already overwritten then, so callers must not use it after false.
    if (!negative && magnitude > 0x7FFF && text.compare(0, 2, "0x") != 0 && text.compare(0, 2, "0X") != 0)
        return false;  // only hex may name the negative values by their bits
    return true;
}

// The text is cut at the first character that is neither digit nor dot, and the rest must be a
// known unit; a scale of 0 marks an unknown one. "2.5s" gives 2.5 * 1000 = 2500, and "-2s" fails
// because its number part is empty.
bool ParseTime(const std::string &text, uint64_t &ms) {
    size_t unit = text.find_first_not_of("0123456789.");
    std::string number = text.substr(0, unit), suffix = unit == std::string::npos ? "" : text.substr(unit);
    double scale = suffix == "ms" ? 1 : suffix == "s" || suffix.empty() ? 1000 : suffix == "min" ? 60000 : 0;
    if (number.empty() || scale == 0 || number.find('.') != number.rfind('.') || number == ".")
        return false;
    double value = std::strtod(number.c_str(), nullptr) * scale;
    // The cap keeps the conversion to an integer in range and leaves ample room for adding the
    // result to the world's time. Rounding is to the nearest millisecond, so "0.4ms" becomes 0,
    // which callers that need a real duration test for afterwards.
    if (value > 1e12) return false;
    ms = static_cast<uint64_t>(value + 0.5);
    return true;
}

// The result is the upper-case letter's character code, 'E' for "e" and "E:" alike. It is never 0,
// so a Command can use 0 for "no drive".
bool ParseDrive(const std::string &text, uint16_t &drive) {
    if (text.size() < 1 || text.size() > 2 || (text.size() == 2 && text[1] != ':')) return false;
    char letter = kor::UpperLetter(text[0]);
    if (letter < 'A' || letter > 'Z') return false;
    drive = static_cast<uint16_t>(letter);
    return true;
}

namespace {

// The words and error text of one ParseCommand call, held by reference, so a Parser must not
// outlive them. Its helpers return bool so that checks chain with && and ||, the first failure
// ending the chain with its message in place.
struct Parser {
    const std::vector<std::string> &words;
    std::string &error;

    bool Fail(const std::string &message) {
        error = message;
        return false;
    }
    // The command's own word counts, so "eject E:" is two words. This check must come before any
    // use of words[i], for Drive does not test its index.
    bool Count(size_t least, size_t most, const char *usage) {
        if (words.size() >= least && words.size() <= most) return true;
        return Fail(std::string("usage: ") + usage);
    }
    bool Drive(size_t i, uint16_t &drive) {
        return ParseDrive(words[i], drive) || Fail(Shown(words[i]) + " is not a drive such as E:");
    }
};

// "name=value" options of status and fault; `value` is empty when the word has no '='.
bool SplitOption(const std::string &word, std::string &name, std::string &value) {
    // Only the first '=' splits, so a value may contain more of them. Without one, substr up to
    // npos yields the whole word as the name.
    size_t equals = word.find('=');
    name = word.substr(0, equals);
    value = equals == std::string::npos ? "" : word.substr(equals + 1);
    return equals != std::string::npos;
}

bool ParseStatus(Parser &p, Action &c) {
    if (!p.Count(3, 6, "status E: [flags=N] [flags2=N] [flags3=N] [value=N]") || !p.Drive(1, c.drive))
        return false;
    for (size_t i = 2; i < p.words.size(); ++i) {
        std::string name, text;
        uint64_t number = 0;
        bool given = SplitOption(p.words[i], name, text);
        bool wide = name == "flags";
        if (!given || !(wide || name == "flags2" || name == "flags3" || name == "value"))
            return p.Fail(Shown(p.words[i]) + " is not one of flags=N, flags2=N, flags3=N, value=N");
        if (!ParseNumber(text, wide ? UINT64_MAX : UINT32_MAX, number))
            return p.Fail(Shown(text) + " is not a " + (wide ? "64" : "32") + "-bit number for " + name);
        if (name == "flags") c.setFlags = true, c.flags = number;
        if (name == "flags2") c.setFlags2 = true, c.flags2 = static_cast<uint32_t>(number);
        if (name == "flags3") c.setFlags3 = true, c.flags3 = static_cast<uint32_t>(number);
        if (name == "value") c.setValue = true, c.value = static_cast<uint32_t>(number);
    }
    return true;
}

const char kAwaitUsage[] = "await drive-status|op-status|user-notification [E:] [for=TIME]";

const char kFaultUsage[] =
    "fault refuse|status=BYTE|short=LENGTH|fail COMMANDS [drive=E:] [next=N] [for=TIME], or fault clear";

// Whether the word has an '=' is part of the match: "refuse=1" and a bare "short" both fall
// through to the final message.
bool ParseFaultKind(Parser &p, const std::string &word, Fault &fault) {
    std::string name, text;
    bool valued = SplitOption(word, name, text);
    uint64_t number = 0;
    if (!valued && name == "refuse") return fault = {Fault::Kind::Refuse}, true;
    if (!valued && name == "fail") return fault = {Fault::Kind::CallFails}, true;
    if (valued && name == "short") {
        // The limit is one less than a whole request, since an answer of full length would not be
        // short.
        if (!ParseNumber(text, KOR_REQUEST_SIZE - 1, number))
            return p.Fail(Shown(text) + " is not an answer length from 0 to 127");
        fault = {Fault::Kind::ShortAnswer, 1, static_cast<uint32_t>(number)};
        return true;
    }
    if (valued && name == "status") {
        int16_t byte = 0;
        bool hex = text.compare(0, 2, "0x") == 0 || text.compare(0, 2, "0X") == 0;
        // The conditional binds last, so the -128 to 127 test belongs to the decimal branch alone,
        // and hex is bounded by 0xFF. The cast below then maps 0xFF to -1, the same byte as
        // decimal "-1".
        if (hex ? !ParseNumber(text, 0xFF, number) : !ParseInt16(text, byte) || byte < -128 || byte > 127)
            return p.Fail(Shown(text) + " is not a status byte from -128 to 127 (or 0x00 to 0xFF)");
        fault = {Fault::Kind::StatusByte, static_cast<int8_t>(hex ? number : byte)};
        return true;
    }
    return p.Fail(Shown(word) + " is not a fault: refuse, status=BYTE, short=LENGTH or fail");
}

// "13", "media-info", "queries", "all", or a comma-separated list of them.
bool ParseFaultCommands(Parser &p, const std::string &word, std::vector<uint16_t> &commands) {
    size_t start = 0;
    // The comparison includes the end of the word, so the empty name after a trailing comma, as in
    // "13,", is still examined and not silently dropped.
    while (start <= word.size()) {
        size_t comma = word.find(',', start);
        std::string name = word.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        uint64_t code = 0;
        const CommandInfo *command = FindCommand(name);
        if (name == "all") {
            for (const CommandInfo *const *c = AllCommands(); *c != nullptr; ++c) commands.push_back((*c)->code);
        } else if (IsFamily(name)) {
            for (const CommandInfo *const *c = AllCommands(); *c != nullptr; ++c) {
                if (name == (*c)->family) commands.push_back((*c)->code);
            }
        } else if (command != nullptr) {
            commands.push_back(command->code);
        } else if (ParseNumber(name, 0xFFFF, code)) {
            // A number need not be in the command table, so a fault can be set on a code the
            // simulator does not know. Codes are appended without removing duplicates; TakeFault
            // only asks whether a code is listed, but DescribeDrives counts every entry.
            commands.push_back(static_cast<uint16_t>(code));
        } else {
            return p.Fail(Shown(name) +
                          " is not a command: a number, a name, a family or all (korsim /? lists them)");
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

bool ParseFault(Parser &p, Action &c) {
    if (p.words.size() == 2 && p.words[1] == "clear") {
        c.verb = Action::Verb::ClearFaults;
        return true;
    }
    if (!p.Count(3, 6, kFaultUsage)) return false;
    if (!ParseFaultKind(p, p.words[1], c.fault.fault)) return false;
    if (!ParseFaultCommands(p, p.words[2], c.fault.commands)) return false;
    for (size_t i = 3; i < p.words.size(); ++i) {
        std::string name, text;
        uint64_t number = 0;
        SplitOption(p.words[i], name, text);
        if (name == "drive") {
            if (!ParseDrive(text, c.fault.drive)) return p.Fail(Shown(text) + " is not a drive such as E:");
        } else if (name == "next") {
            if (!ParseNumber(text, 1000000, number) || number == 0)
                return p.Fail(Shown(text) + " is not a number of requests from 1 to 1000000");
            c.fault.remaining = static_cast<int>(number);
        } else if (name == "for") {
            if (!ParseTime(text, c.faultFor) || c.faultFor == 0)
                return p.Fail(Shown(text) + " is not a time such as 2s or 500ms");
        } else {
            return p.Fail(Shown(p.words[i]) + " is not one of drive=E:, next=N, for=TIME");
        }
    }
    return true;
}

const struct {
    const char *name;
    Action::Verb verb;
} kVerbs[] = {
    {"drives", Action::Verb::Drives}, {"eject", Action::Verb::Eject},
    {"insert", Action::Verb::Insert}, {"status", Action::Verb::Status},
    {"protect", Action::Verb::Protect}, {"notify", Action::Verb::Notify},
    {"fault", Action::Verb::Fault},   {"stop", Action::Verb::Stop},
    {"await", Action::Verb::Await},
};

// "await drive-status E: for=5s": the kind, then a drive and a time in any order.
bool ParseAwait(Parser &p, Action &c) {
    if (!p.Count(2, 4, kAwaitUsage)) return false;
    for (uint32_t kind = KOR_CALLBACK_DRIVE_STATUS; kind < 4; ++kind) {
        if (p.words[1] == kCallbackKinds[kind]) c.callbackKind = kind;
    }
    if (c.callbackKind == 0)
        return p.Fail(Shown(p.words[1]) + " is not a callback kind: drive-status, op-status or user-notification");
    for (size_t i = 2; i < p.words.size(); ++i) {
        std::string name, text;
        if (SplitOption(p.words[i], name, text) && name == "for") {
            if (!ParseTime(text, c.awaitFor) || c.awaitFor == 0)
                return p.Fail(Shown(text) + " is not a time such as 2s or 500ms");
        } else if (!p.Drive(i, c.drive)) {
            return false;
        } else if (c.callbackKind != KOR_CALLBACK_DRIVE_STATUS) {
            return p.Fail("only drive-status callbacks are of a drive");
        }
    }
    return true;
}

}  // namespace

bool ParseAction(const std::vector<std::string> &words, Action &action, std::string &error) {
    Parser p{words, error};
    action = Action();
    if (words.empty()) return p.Fail("no command given");
    bool known = false;
    for (const auto &verb : kVerbs) {
        if (words[0] == verb.name) known = true, action.verb = verb.verb;
    }
    if (!known) {
        return p.Fail(Shown(words[0]) +
                      " is not a command: drives, eject, insert, status, protect, notify, fault, stop or await");
    }
    switch (action.verb) {
    case Action::Verb::Drives:
        return p.Count(1, 1, "drives");
    case Action::Verb::Stop:
        return p.Count(1, 1, "stop");
    case Action::Verb::Eject:
        return p.Count(2, 2, "eject E:") && p.Drive(1, action.drive);
    case Action::Verb::Insert:
        if (!p.Count(3, 4, "insert E: LABEL [FORMAT]") || !p.Drive(1, action.drive)) return false;
        action.label = words[2];
        action.hasFormat = words.size() == 4;
        if (action.hasFormat) action.format = words[3];
        if (action.label.size() > 79) return p.Fail("a medium label has at most 79 characters");
        if (action.format.size() > 27) return p.Fail("a format name has at most 27 characters");
        return true;
    case Action::Verb::Status:
        return ParseStatus(p, action);
    case Action::Verb::Protect:
        if (!p.Count(3, 3, "protect E: on|off") || !p.Drive(1, action.drive)) return false;
        if (words[2] != "on" && words[2] != "off") return p.Fail(Shown(words[2]) + " is not on or off");
        action.protect = words[2] == "on";
        return true;
    case Action::Verb::Notify:
        if (!p.Count(2, 3, "notify CODE [DETAIL]")) return false;
        if (!ParseInt16(words[1], action.code))
            return p.Fail(Shown(words[1]) + " is not a notification code from -32768 to 32767");
        if (words.size() == 3 && !ParseInt16(words[2], action.detail))
            return p.Fail(Shown(words[2]) + " is not a detail from -32768 to 32767");
        return true;
    case Action::Verb::Fault:
    case Action::Verb::ClearFaults:
        return ParseFault(p, action);
    case Action::Verb::Await:
        return ParseAwait(p, action);
    }
    return false;
}

bool ApplyAction(SimWorld &world, const Action &c, std::string &output, std::string &error) {
    SimDrive *drive = c.drive != 0 ? world.Drive(c.drive) : nullptr;
    if (c.drive != 0 && (drive == nullptr || !drive->present)) {
        error = "drive " + DriveText(c.drive) + " is not present";
        return false;
    }
    switch (c.verb) {
    case Action::Verb::Drives:
        output = DescribeDrives(world);
        break;
    case Action::Verb::Eject:
        if (!drive->mediaLabel.empty() || !drive->formatName.empty()) drive->lastFormat = drive->formatName;
        drive->statusFlags &= ~(kMediumPresent | kWriteProtected);
        drive->mediaLabel.clear();
        drive->formatName.clear();
        drive->mediaValue = 0;
        break;
    case Action::Verb::Insert:
        drive->statusFlags |= kMediumPresent;
        drive->mediaLabel = c.label;
        drive->formatName = c.hasFormat ? c.format : drive->lastFormat;
        break;
    case Action::Verb::Status:
        if (c.setFlags) drive->statusFlags = c.flags;
        if (c.setFlags2) drive->statusFlags2 = c.flags2;
        if (c.setFlags3) drive->statusFlags3 = c.flags3;
        if (c.setValue) drive->statusValue = c.value;
        break;
    case Action::Verb::Protect:
        drive->statusFlags = c.protect ? drive->statusFlags | kWriteProtected : drive->statusFlags & ~kWriteProtected;
        break;
    case Action::Verb::Notify:
        world.notificationCode = c.code;
        world.notificationDetail = c.detail;
        ++world.notifications;
        break;
    case Action::Verb::Fault: {
        SimFault fault = c.fault;
        if (c.faultFor != 0) fault.until = world.now + c.faultFor;
        world.faults.insert(world.faults.begin(), fault);
        break;
    }
    case Action::Verb::ClearFaults:
        world.faults.clear();
        break;
    case Action::Verb::Stop:
        world.gone = true;
        break;
    case Action::Verb::Await:
        for (const auto &entry : world.registrations) {
            const SimRegistration &r = entry.second;
            if (!r.fired && r.record.kind == c.callbackKind && (c.drive == 0 || kor::UpperLetter(r.record.drive) == c.drive))
                return true;
        }
        error = std::string("no ") + kCallbackKinds[c.callbackKind] + " callback" +
                (c.drive != 0 ? " of " + DriveText(c.drive) : std::string()) + " waits for its event";
        return false;
    }
    return true;
}

namespace {

// Commands as a fault names them: all, a family whose every command is listed in the table's
// order, as its parsing lists it, a name, or the number of a command that the simulator does not
// know.
std::string CommandsText(const std::vector<uint16_t> &codes) {
    std::vector<uint16_t> every;
    for (const CommandInfo *const *c = AllCommands(); *c != nullptr; ++c) every.push_back((*c)->code);
    if (codes.empty() || codes == every) return "all";
    std::string text;
    for (size_t i = 0; i < codes.size();) {
        const CommandInfo *command = FindCommand(codes[i]);
        std::string name = command != nullptr ? command->name : std::to_string(codes[i]);
        size_t next = i + 1;
        if (command != nullptr) {
            std::vector<uint16_t> family;
            for (const CommandInfo *const *c = AllCommands(); *c != nullptr; ++c) {
                if (std::strcmp((*c)->family, command->family) == 0) family.push_back((*c)->code);
            }
            if (family.size() <= codes.size() - i && std::equal(family.begin(), family.end(), codes.begin() + i)) {
                name = command->family;
                next = i + family.size();
            }
        }
        text += (text.empty() ? "" : ",") + name;
        i = next;
    }
    return text;
}

}  // namespace

std::string DescribeDrives(const SimWorld &world) {
    std::string out;
    for (size_t i = 0; i < world.drives.size(); ++i) {
        const SimDrive &d = world.drives[i];
        if (!d.present) continue;
        auto desc = d.configStrings.find("DeviceDesc");
        std::string name = desc != d.configStrings.end() ? desc->second : "";
        if (name.empty()) {
            auto make = d.configStrings.find("MakeName"), model = d.configStrings.find("ModelName");
            name = (make != d.configStrings.end() ? make->second : "") + " " +
                   (model != d.configStrings.end() ? model->second : "");
            name = name == " " ? "" : name;
        }
        char line[256];
        std::snprintf(line, sizeof line,
                      "%c:  flags=0x%" PRIx64 " flags2=0x%" PRIx32 " flags3=0x%" PRIx32 " value=%" PRIu32,
                      static_cast<char>('A' + i), d.statusFlags, d.statusFlags2, d.statusFlags3, d.statusValue);
        out += line;
        // Names and labels come from scenario files and clients: shown printable.
        if (!name.empty()) out += "  name=\"" + Printable(name) + "\"";
        out += d.statusFlags & kMediumPresent
                   ? "  label=\"" + Printable(d.mediaLabel) + "\" format=\"" + Printable(d.formatName) + "\""
                                              : std::string("  no medium");
        out += "\n";
    }
    // Each fault as the fault command writes it: its kind, then the commands it applies to.
    for (const SimFault &fault : world.faults) {
        out += "fault ";
        switch (fault.fault.kind) {
        case Fault::Kind::Refuse: out += "refuse"; break;
        case Fault::Kind::StatusByte: out += "status=" + std::to_string(fault.fault.status); break;
        case Fault::Kind::ShortAnswer: out += "short=" + std::to_string(fault.fault.length); break;
        case Fault::Kind::CallFails: out += "fail"; break;
        }
        out += " " + CommandsText(fault.commands);
        if (fault.drive != 0) out += " for " + DriveText(fault.drive);
        if (fault.remaining > 0) out += ", " + std::to_string(fault.remaining) + " more";
        if (fault.until != UINT64_MAX) out += ", until " + std::to_string(fault.until) + " ms";
        out += "\n";
    }
    // What each client process holds until its last handle to the device is cleaned up.
    for (const auto &entry : world.clients) {
        const SimClient &client = entry.second;
        size_t registrations = client.registrations.size(), operations = client.operations.size(), waiting = 0;
        for (uint32_t handle : client.registrations) waiting += world.registrations.at(handle).waiting;
        const char *arch = client.clientBits == 64 ? "x64" : client.clientBits == 32 ? "x86" : "?";
        out += "pid " + std::to_string(entry.first) + " " + arch + ": " + std::to_string(registrations) +
               (registrations == 1 ? " registration" : " registrations") + " (" + std::to_string(waiting) +
               " waiting), " + std::to_string(operations) + (operations == 1 ? " operation" : " operations") + "\n";
    }
    return out;
}

// Walks the list from the front, dropping expired faults on the way, and stops at the first match.
// At most one fault is used per request, and a later one that also matches keeps its count.
bool TakeFault(SimWorld &world, const KorRequest &request, Fault &taken) {
    const CommandInfo *command = FindCommand(request.command);
    // The drive field means something only for commands whose first input is that field. For
    // others the value read below is ignored, and a fault limited to a drive never applies to
    // them.
    bool hasDrive = command != nullptr && command->in[0] == &field::drive;
    uint16_t drive = kor::UpperLetter(Get<uint16_t>(request, field::drive));
    for (auto fault = world.faults.begin(); fault != world.faults.end();) {
        // The end itself is excluded: a fault until 7000 still applies at 6999 and is gone at
        // 7000. erase returns the next entry, which is why the loop header does not advance.
        if (world.now >= fault->until) {
            fault = world.faults.erase(fault);
            continue;
        }
        // An empty list of commands stands for every command.
        bool listed = fault->commands.empty();
        for (uint16_t code : fault->commands) listed = listed || code == request.command;
        if (!listed || (fault->drive != 0 && (!hasDrive || drive != fault->drive))) {
            ++fault;
            continue;
        }
        // Copied out first, since the erase below destroys the entry. With next=2 the first use
        // leaves 1 and the second reaches 0 and removes the fault; a count that is not positive is
        // never lowered, so such a fault has no limit of uses.
        taken = fault->fault;
        if (fault->remaining > 0 && --fault->remaining == 0) world.faults.erase(fault);
        return true;
    }
    return false;
}

}  // namespace korsim

#include "scenario.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "letters.h"
#include "protocol.h"

namespace korsim {

namespace {

// Used for comparing keys, titles and keywords; names stored in the world keep the file's
// spelling.
std::string Upper(std::string text) {
    for (char &c : text) c = kor::UpperLetter(c);
    return text;
}

// A text of blanks only has to be caught first, since substr would throw on npos. For "  a b "
// first is 2 and the last non-blank is 4, so 3 characters remain.
std::string Trim(const std::string &text) {
    size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Carries the position for messages. The error is the caller's string, and line must be kept
// current by the parse loop. Fail is always false, so a check can report and give up in one return
// statement.
struct Reader {
    std::string name;
    int line = 0;
    std::string &error;

    // Names of keys and formats in the message come from the file too: nothing goes out raw.
    bool Fail(const std::string &message) {
        error = name + "(" + std::to_string(line) + "): " + Printable(message);
        return false;
    }
};

// A value check: the value, or false with a message through the reader.
bool Number(Reader &r, const std::string &key, const std::string &value, uint64_t max, uint64_t &out) {
    if (ParseNumber(value, max, out)) return true;
    // The wording knows just two widths, so max should be UINT64_MAX or UINT32_MAX; a narrower
    // range needs a message of its own, as Threads has.
    return r.Fail(std::string("expected a number for ") + key + (max == UINT64_MAX ? " (64-bit" : " (32-bit") +
                  ", decimal or 0x hex), found " + Shown(value));
}

// The number is parsed in 64 bits and limited to UINT32_MAX, so the cast loses nothing. On failure
// out keeps its value.
bool Word32(Reader &r, const std::string &key, const std::string &value, uint32_t &out) {
    uint64_t number = 0;
    if (!Number(r, key, value, UINT32_MAX, number)) return false;
    out = static_cast<uint32_t>(number);
    return true;
}

// The limit counts bytes without the NUL, so callers pass one less than the size of the field that
// will carry the text, such as 63 for the 64-byte configuration text.
bool Text(Reader &r, const std::string &key, const std::string &value, size_t most, std::string &out) {
    if (value.size() > most)
        return r.Fail(key + " holds at most " + std::to_string(most) + " characters, found " +
                      std::to_string(value.size()));
    out = value;
    return true;
}

bool Switch(Reader &r, const std::string &key, const std::string &value, bool &out) {
    std::string v = Upper(value);
    // The comma first stores the setting and then returns true for success, so "off" below stores
    // false and still returns true.
    if (v == "ON" || v == "YES" || v == "1") return out = true, true;
    if (v == "OFF" || v == "NO" || v == "0") return out = false, true;
    return r.Fail("expected on or off for " + key + ", found " + Shown(value));
}

bool Time(Reader &r, const std::string &key, const std::string &value, uint32_t &out) {
    uint64_t ms = 0;
    // The 64-bit result is checked before it is narrowed: the longest time is 4294967295 ms, a
    // little under 50 days.
    if (!ParseTime(value, ms) || ms > UINT32_MAX)
        return r.Fail("expected a time such as 2.5s or 400ms for " + key + ", found " + Shown(value));
    out = static_cast<uint32_t>(ms);
    return true;
}

// Up to `count` 32-bit words separated by blanks.
bool Words(Reader &r, const std::string &key, const std::string &value, uint32_t *out, size_t count) {
    std::vector<std::string> words;
    SplitWords(value, words);
    // Fewer words than count are fine and leave the rest of out untouched. A bad word stops the
    // loop with the earlier ones already stored, which does no harm as the whole parse then fails.
    if (words.size() > count)
        return r.Fail(key + " holds at most " + std::to_string(count) + " words, found " + std::to_string(words.size()));
    for (size_t i = 0; i < words.size(); ++i) {
        if (!Word32(r, key, words[i], out[i])) return false;
    }
    return true;
}

bool Delivery(Reader &r, const std::string &key, const std::string &value, SimDelivery &out) {
    std::string v = Upper(value);
    if (v == "ACCEPT") return out = SimDelivery::Accept, true;
    if (v == "REFUSE") return out = SimDelivery::Refuse, true;
    if (v == "ZERO") return out = SimDelivery::HandleZero, true;
    return r.Fail("expected accept, refuse or zero for " + key + ", found " + Shown(value));
}

// What a drive section may hold beyond its own keys.
struct DriveSection {
    // Borrowed from the scenario's world; it must stay valid while later sections are read,
    // because the defaults are filled in through it at the end.
    SimDrive *drive;
    // Whether the key appeared at all. The value cannot tell, since 0 is a legal setting that must
    // not be replaced by a default.
    bool statusGiven = false, timeGiven = false, pollsGiven = false;
};

// Dotted keys address the drive's named entries and are settled first; every plain key after that
// sets one fixed value.
bool DriveKey(Reader &r, DriveSection &section, const std::string &key, const std::string &value) {
    SimDrive &d = *section.drive;
    std::string k = Upper(key);
    size_t dot = key.find('.');
    // Split at the first dot only: "String.A.B" gives the prefix STRING and the name "A.B". Just
    // the prefix is put in upper case.
    std::string prefix = Upper(key.substr(0, dot)), rest = dot == std::string::npos ? "" : key.substr(dot + 1);
    if (dot != std::string::npos) {
        // 39 characters and a NUL fill the 40-byte name and key fields of the requests; a longer
        // name could not be asked for.
        if (rest.empty() || rest.size() > 39)
            return r.Fail("expected a name of 1 to 39 characters after " + Shown(prefix + "."));
        if (prefix == "STRING") return Text(r, key, value, 63, d.configStrings[rest]);
        if (prefix == "VALUE") return Word32(r, key, value, d.configValues[rest]);
        if (prefix == "PROPERTY") return Word32(r, key, value, d.properties[rest]);
        if (prefix == "METRICS") {
            uint64_t selector = 0;
            if (!Number(r, "the selector of " + key, rest, UINT32_MAX, selector)) return false;
            KorMediaMetrics metrics = {};
            // Zeroed first, so that a short list leaves the remaining words of the record at 0: "5
            // 6" sets two words and keeps eleven zeros.
            uint32_t words[13] = {};
            if (!Words(r, key, value, words, 13)) return false;
            static_assert(sizeof words == sizeof metrics, "13 words make a metrics record");
            std::memcpy(&metrics, words, sizeof metrics);
            d.metrics[static_cast<uint32_t>(selector)] = metrics;
            return true;
        }
        return r.Fail("expected String.KEY, Value.KEY, Property.NAME or Metrics.SELECTOR, found " + Shown(key));
    }
    if (k == "DEVICEDESC" || k == "MAKENAME" || k == "MODELNAME") {
        static const char *const names[] = {"DeviceDesc", "MakeName", "ModelName"};
        // These are short forms of String.KEY. The entry gets the fixed spelling whatever the file
        // uses, so "makename = X" is stored under "MakeName".
        const char *name = names[k == "DEVICEDESC" ? 0 : k == "MAKENAME" ? 1 : 2];
        return Text(r, key, value, 63, d.configStrings[name]);
    }
    // The section heading has already set this to true, so the key matters for switching it off.
    if (k == "PRESENT") return Switch(r, key, value, d.present);
    if (k == "STATUS") {
        uint64_t flags = 0;
        // Noted so that the final pass keeps this value: "Status = 0" really leaves all flags
        // clear instead of marking the drive ready.
        section.statusGiven = true;
        if (!Number(r, key, value, UINT64_MAX, flags)) return false;
        d.statusFlags = flags;
        return true;
    }
    if (k == "STATUS2") return Word32(r, key, value, d.statusFlags2);
    if (k == "STATUS3") return Word32(r, key, value, d.statusFlags3);
    if (k == "STATUSVALUE") return Word32(r, key, value, d.statusValue);
    if (k == "CAPS") return Word32(r, key, value, d.driveCaps);
    if (k == "LABEL") return Text(r, key, value, 79, d.mediaLabel);
    // 27 characters and a NUL fit the media info answer's 28-byte format field, the narrowest
    // answer that carries this name.
    if (k == "FORMAT") return Text(r, key, value, 27, d.formatName);
    if (k == "MEDIUMVALUE") return Word32(r, key, value, d.mediaValue);
    if (k == "STATS") return Words(r, key, value, d.stats.data(), d.stats.size());
    if (k == "PROGRESS") return Words(r, key, value, d.progress.data(), d.progress.size());
    if (k == "APPENDADDRESS") return Word32(r, key, value, d.appendAddress);
    if (k == "FILEMARKADDRESS") return Word32(r, key, value, d.filemarkAddress);
    if (k == "DIRECTANSWER") return Word32(r, key, value, d.directAnswer);
    // The comma marks the key as given and then returns the result of the check.
    if (k == "OPERATIONTIME") return section.timeGiven = true, Time(r, key, value, d.opTime);
    if (k == "OPERATIONPOLLS") return section.pollsGiven = true, Word32(r, key, value, d.opPolls);
    if (k == "AUTOMOUNT") return Switch(r, key, value, d.autoMount);
    if (k == "AUTOREWIND") return Switch(r, key, value, d.autoRewind);
    if (k == "AUTOFLUSH") return Switch(r, key, value, d.autoFlush);
    return r.Fail(Shown(key) + " is not a drive key");
}

// Held apart from the drives because [Simulator] may follow the drive sections that need these
// values.
struct Defaults {
    uint32_t opTime = 0, opPolls = 0;
};

bool SimulatorKey(Reader &r, Scenario &s, Defaults &defaults, const std::string &key, const std::string &value) {
    std::string k = Upper(key);
    if (k == "OPERATIONTIME") return Time(r, key, value, defaults.opTime);
    if (k == "OPERATIONPOLLS") return Word32(r, key, value, defaults.opPolls);
    if (k == "DIRECTDELIVERY") return Delivery(r, key, value, s.world.directDelivery);
    if (k == "WAITERDELIVERY") return Delivery(r, key, value, s.world.waiterDelivery);
    if (k == "THREADS") {
        uint64_t threads = 0;
        // ParseNumber sets only the upper bound, so 0 needs its own test.
        if (!ParseNumber(value, 64, threads) || threads == 0)
            return r.Fail("expected a number of serving threads from 1 to 64, found " + Shown(value));
        s.threads = static_cast<unsigned>(threads);
        return true;
    }
    return r.Fail(Shown(key) + " is not a key of [Simulator]: OperationTime, OperationPolls, Threads, "
                  "DirectDelivery or WaiterDelivery");
}

// Remembers where each timeline command stood, so that a wrong drive found after the last line can
// still be reported at its own line.
struct TimelineEntry {
    int line;
    uint16_t drive;
};

}  // namespace

bool ParseScenario(const std::string &text, const std::string &name, Scenario &scenario, std::string &error) {
    scenario = Scenario();
    if (text.size() > kScenarioMaxBytes) {
        error = name + ": holds more than " + std::to_string(kScenarioMaxBytes) +
                " bytes (1 MB), the most a scenario file may hold";
        return false;
    }
    Reader r{name, 0, error};
    enum class Section { None, Simulator, Formats, Drive, Timeline } section = Section::None;
    std::map<std::string, int> sectionsSeen, keysSeen;  // where each was first given
    std::map<uint16_t, DriveSection> drives;
    std::vector<TimelineEntry> entries;
    Defaults defaults;
    DriveSection *drive = nullptr;
    std::istringstream lines(text);
    std::string raw;
    while (std::getline(lines, raw)) {
        ++r.line;
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        std::string line = Trim(raw);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            if (line.back() != ']') return r.Fail("expected ']' at the end of the section name");
            std::string title = Trim(line.substr(1, line.size() - 2)), upper = Upper(title);
            keysSeen.clear();
            if (sectionsSeen.count(upper))
                return r.Fail(Shown("[" + title + "]") + " is given twice (first on line " +
                              std::to_string(sectionsSeen[upper]) + ")");
            sectionsSeen[upper] = r.line;
            if (upper == "SIMULATOR") {
                section = Section::Simulator;
            } else if (upper == "FORMATS") {
                section = Section::Formats;
            } else if (upper == "TIMELINE") {
                section = Section::Timeline;
            } else if (upper.compare(0, 6, "DRIVE ") == 0) {
                uint16_t letter = 0;
                if (!ParseDrive(Trim(title.substr(6)), letter))
                    return r.Fail("expected a drive letter such as [Drive E:], found " + Shown("[" + title + "]"));
                section = Section::Drive;
                drive = &drives[letter];
                drive->drive = scenario.world.Drive(letter);
                drive->drive->present = true;
            } else {
                return r.Fail("expected [Simulator], [Formats], [Drive E:] or [Timeline], found " +
                              Shown("[" + title + "]"));
            }
            continue;
        }
        size_t equals = line.find('=');
        if (equals == std::string::npos) return r.Fail("expected KEY = VALUE or a [Section], found " + Shown(line));
        std::string key = Trim(line.substr(0, equals)), value = Trim(line.substr(equals + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        if (key.empty()) return r.Fail("expected a key before '='");
        if (section == Section::None) return r.Fail("expected a [Section] before the first key");
        if (section != Section::Timeline) {
            if (keysSeen.count(Upper(key)))
                return r.Fail(Shown(key) + " is given twice in this section (first on line " +
                              std::to_string(keysSeen[Upper(key)]) + ")");
            keysSeen[Upper(key)] = r.line;
        }
        switch (section) {
        case Section::None:
            break;
        case Section::Simulator:
            if (!SimulatorKey(r, scenario, defaults, key, value)) return false;
            break;
        case Section::Formats: {
            if (key.size() > 15)
                return r.Fail("a format name has at most 15 characters (what the capability query carries), found " +
                              Shown(key));
            if (!Word32(r, "the capabilities of " + key, value, scenario.world.formatCaps[key])) return false;
            break;
        }
        case Section::Drive:
            if (!DriveKey(r, *drive, key, value)) return false;
            break;
        case Section::Timeline: {
            TimedAction timed;
            std::vector<std::string> words;
            std::string why;
            if (!ParseTime(key, timed.at)) return r.Fail("expected a time such as 2.5s or 400ms, found " + Shown(key));
            if (!SplitWords(value, words)) return r.Fail("a quote is left open");
            if (!ParseAction(words, timed.action, why)) return r.Fail(why);
            if (timed.action.verb == Action::Verb::Drives) return r.Fail("drives lists the drives; it is no event");
            if (timed.action.verb == Action::Verb::Await) return r.Fail("await waits for a callback; it is no event");
            timed.text = value;
            scenario.timeline.push_back(timed);
            entries.push_back({r.line, timed.action.drive});
            break;
        }
        }
    }
    for (auto &entry : drives) {
        SimDrive &d = *entry.second.drive;
        if (!entry.second.statusGiven)
            d.statusFlags = kDriveReady | (d.mediaLabel.empty() && d.formatName.empty() ? 0 : kMediumPresent);
        if (!entry.second.timeGiven) d.opTime = defaults.opTime;
        if (!entry.second.pollsGiven) d.opPolls = defaults.opPolls;
    }
    for (const TimelineEntry &entry : entries) {
        if (entry.drive == 0) continue;
        const SimDrive *d = scenario.world.Drive(entry.drive);
        if (!d->present) {
            r.line = entry.line;
            return r.Fail(std::string("drive ") + static_cast<char>(entry.drive) + ": has no [Drive " +
                          static_cast<char>(entry.drive) + ":] section");
        }
    }
    return true;
}

// Opened in binary so that the size limit counts the bytes of the file itself, unchanged by any
// line-end conversion.
bool LoadScenario(const std::string &path, Scenario &scenario, std::string &error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = path + ": cannot be read";
        return false;
    }
    // One byte beyond the limit is enough to refuse the file.
    std::string text(kScenarioMaxBytes + 1, '\0');
    file.read(&text[0], static_cast<std::streamsize>(text.size()));
    // A file below the limit ends before the buffer is full, which sets the stream's fail state
    // but is no error here; gcount tells how much was really read, 0 for an empty file.
    text.resize(static_cast<size_t>(file.gcount()));
    return ParseScenario(text, path, scenario, error);
}

}  // namespace korsim

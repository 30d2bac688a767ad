#include "protocol.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "letters.h"

namespace korsim {

namespace f = field;

// The string is built from an explicit length within the field rather than by reading up to a NUL.
std::string GetText(const KorRequest &request, const Field &field) {
    const char *text = reinterpret_cast<const char *>(kor::Bytes(request)) + field.offset;
    return std::string(text, kor::FieldTextLength(text, field.size));
}

// The field is zeroed first, so a short text leaves nothing of a longer one behind it. The text is
// passed as a C string and therefore ends at its first NUL.
void PutText(KorRequest &request, const Field &field, const std::string &text) {
    std::memset(kor::Bytes(request) + field.offset, 0, field.size);
    kor::PutText(request, field.offset, field.size, text.c_str());
}

namespace {

// Adds the null that ends each list; the loops over fields stop at it.
#define FIELDS(...) {__VA_ARGS__, nullptr}
#define NONE {nullptr}
#define DRIVE_ONLY FIELDS(&f::drive)

// The family must be spelled as in kFamilies, or CommandList leaves the command out. Row order is
// the order of listing within a family, and lookups return the first match, so codes and names
// must be unique.
constexpr CommandInfo kCommands[] = {
    {KOR_CMD_DRIVE_STATUS, "drive-status", "queries", DRIVE_ONLY,
     FIELDS(&f::statusFlags, &f::statusFlags2, &f::statusFlags3, &f::statusValue)},
    {KOR_CMD_FORMAT_NAME, "format-name", "queries", DRIVE_ONLY, FIELDS(&f::formatNameOut)},
    {KOR_CMD_FORMAT_CAPS, "format-caps", "queries", FIELDS(&f::drive, &f::formatNameIn),
     FIELDS(&f::formatCaps)},
    {KOR_CMD_OP_STATUS, "op-status", "operations", FIELDS(&f::opHandle),
     FIELDS(&f::opState, &f::opDetails)},
    {KOR_CMD_ABORT_OP, "abort-op", "operations", FIELDS(&f::opHandle), NONE},
    {KOR_CMD_FREE_OP, "free-op", "operations", FIELDS(&f::opHandle), NONE},
    {KOR_CMD_USER_NOTIFICATION, "user-notification", "queries", NONE,
     FIELDS(&f::code, &f::detail)},
    {KOR_CMD_MEDIA_STATS, "media-stats", "queries", DRIVE_ONLY, FIELDS(&f::stats)},
    {KOR_CMD_REGISTER_CALLBACK, "register-callback", "callbacks", FIELDS(&f::record),
     FIELDS(&f::registration)},
    {KOR_CMD_FETCH_CALLBACK, "fetch-callback", "callbacks", FIELDS(&f::registration),
     FIELDS(&f::record)},
    {KOR_CMD_RELEASE_CALLBACK, "release-callback", "callbacks", FIELDS(&f::registration), NONE},
    {KOR_CMD_GET_MEDIA_INFO, "media-info", "queries", DRIVE_ONLY,
     FIELDS(&f::mediaValue, &f::mediaLabel, &f::mediaFormat)},
    {KOR_CMD_SET_MEDIA_INFO, "set-media-info", "queries", FIELDS(&f::drive, &f::mediaLabel), NONE},
    {KOR_CMD_WAIT_CALLBACK, "wait-callback", "callbacks", FIELDS(&f::registration), NONE},
    {KOR_CMD_AUTO_MOUNT_OFF, "auto-mount-off", "settings", DRIVE_ONLY, NONE},
    {KOR_CMD_AUTO_MOUNT_ON, "auto-mount-on", "settings", DRIVE_ONLY, NONE},
    {KOR_CMD_AUTO_MOUNT_ABORT, "auto-mount-abort", "settings", DRIVE_ONLY, NONE},
    {KOR_CMD_AUTO_REWIND_OFF, "auto-rewind-off", "settings", DRIVE_ONLY, NONE},
    {KOR_CMD_AUTO_REWIND_ON, "auto-rewind-on", "settings", DRIVE_ONLY, NONE},
    {KOR_CMD_AUTO_FLUSH_OFF, "auto-flush-off", "settings", DRIVE_ONLY, NONE},
    {KOR_CMD_AUTO_FLUSH_ON, "auto-flush-on", "settings", DRIVE_ONLY, NONE},
    {KOR_CMD_GET_PROPERTY, "get-property", "settings", FIELDS(&f::drive, &f::propertyName),
     FIELDS(&f::answerValue)},
    {KOR_CMD_SET_PROPERTY, "set-property", "settings",
     FIELDS(&f::drive, &f::propertyNameSet, &f::propertyValue), NONE},
    {KOR_CMD_GET_CONFIG_STRING, "get-config-string", "settings", FIELDS(&f::drive, &f::configKey),
     FIELDS(&f::configText)},
    {KOR_CMD_SET_CONFIG_STRING, "set-config-string", "settings",
     FIELDS(&f::drive, &f::configKey, &f::configText), NONE},
    {KOR_CMD_GET_CONFIG_VALUE, "get-config-value", "settings",
     FIELDS(&f::drive, &f::configValueKey, &f::configDefault), FIELDS(&f::answerValue)},
    {KOR_CMD_SET_CONFIG_VALUE, "set-config-value", "settings",
     FIELDS(&f::drive, &f::configValueKey, &f::configValue), NONE},
    {KOR_CMD_DRIVE_CAPS, "drive-caps", "queries", DRIVE_ONLY, FIELDS(&f::driveCaps)},
    {KOR_CMD_MEDIA_METRICS, "media-metrics", "direct", FIELDS(&f::drive, &f::selector),
     FIELDS(&f::metrics)},
    {KOR_CMD_APPEND_ADDRESS, "append-address", "queries", FIELDS(&f::drive, &f::value1, &f::value2),
     FIELDS(&f::address)},
    {KOR_CMD_FIND_FILEMARK, "find-filemark", "queries",
     FIELDS(&f::drive, &f::value1, &f::value2, &f::value3, &f::value4), FIELDS(&f::address)},
    {KOR_CMD_DIRECT_READ, "direct-read", "direct",
     FIELDS(&f::drive, &f::selector, &f::directValue1, &f::directValue2, &f::directValue3,
            &f::word0, &f::word2, &f::directValue4),
     FIELDS(&f::directAnswer)},
    {KOR_CMD_DIRECT_WRITE, "direct-write", "direct",
     FIELDS(&f::drive, &f::selector, &f::directValue1, &f::directValue2, &f::directValue3,
            &f::word0, &f::word2, &f::directValue4),
     FIELDS(&f::directAnswer)},
    {KOR_CMD_DRIVE_PROGRESS, "drive-progress", "queries", DRIVE_ONLY, FIELDS(&f::progress)},
    {KOR_CMD_PNP_DEVICE, "pnp-device", "queries", DRIVE_ONLY, NONE},
    {KOR_CMD_START_OP, "start-op", "operations",
     FIELDS(&f::drive, &f::opType, &f::param, &f::options, &f::opFormat, &f::opLabel,
            &f::exValue1, &f::exValue2),
     FIELDS(&f::opHandle)},
};

const size_t kCommandCount = sizeof kCommands / sizeof kCommands[0];
// CommandList prints the families in this order.
const char *const kFamilies[] = {"queries", "settings", "operations", "direct", "callbacks"};

// The width of a type's values; 0 for the types of any width.
constexpr size_t TypeWidth(FieldType type) {
    switch (type) {
    case FieldType::Drive:
    case FieldType::U16:
    case FieldType::I16:
    case FieldType::Hex16: return 2;
    case FieldType::U32:
    case FieldType::Hex32: return 4;
    case FieldType::Hex64: return 8;
    case FieldType::Record: return KOR_CALLBACK_RECORD_SIZE;
    case FieldType::Words:
    case FieldType::Text:
    case FieldType::Bytes: return 0;
    }
    return 0;
}

// Fields lie inside the packet's argument block with the width their type prints, and each
// list ends with a null.
constexpr bool FieldsFit(const Field *const *list) {
    for (size_t i = 0; i < kMaxFields; ++i) {
        const Field *field = list[i];
        if (field == nullptr) return true;
        if (field->offset < KOR_ARGS_OFFSET || field->offset + field->size > KOR_REQUEST_SIZE)
            return false;
        size_t width = TypeWidth(field->type);
        if (width != 0 ? field->size != width
                       : field->type == FieldType::Words && field->size % 4 != 0)
            return false;
    }
    return false;
}
constexpr bool FieldsFit(const CommandInfo *begin, const CommandInfo *end) {
    for (const CommandInfo *c = begin; c != end; ++c) {
        if (!FieldsFit(c->in) || !FieldsFit(c->out)) return false;
    }
    return true;
}
static_assert(FieldsFit(kCommands, kCommands + kCommandCount), "every field fits the packet");

// One slot more than there are commands, for the null that lets callers walk the list without a
// count.
struct Pointers {
    const CommandInfo *all[kCommandCount + 1];
    Pointers() {
        for (size_t i = 0; i < kCommandCount; ++i) all[i] = &kCommands[i];
        all[kCommandCount] = nullptr;
    }
};

// A text in double quotes, with quotes and backslashes escaped as well.
std::string Quoted(const std::string &text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        // Escaped one character at a time, so that the backslashes Printable adds are not doubled.
        // A newline becomes \x0a, while a backslash in the text becomes two.
        out += Printable(std::string(1, c));
    }
    return out + "\"";
}

// Words of a block, trailing zero words left out ("1 2 3 ...0").
std::string WordList(const KorRequest &request, const Field &field) {
    size_t count = field.size / 4;
    while (count > 0 && kor::GetAt<uint32_t>(request, field.offset + 4 * (count - 1)) == 0) --count;
    std::string out;
    for (size_t i = 0; i < count; ++i)
        out += (i == 0 ? "" : ",") + Printf("%" PRIu32, kor::GetAt<uint32_t>(request, field.offset + 4 * i));
    // The words 5 0 7 0 give "5,0,7,0...": inner zeros are kept and the tail stands for the rest.
    // An all-zero block gives "0", and one whose last word is not zero has no tail.
    return count == field.size / 4 ? out : out + (count == 0 ? "0" : ",0...");
}

std::string RecordText(const KorRequest &request, const Field &field) {
    KorCallbackRecord r;
    std::memcpy(&r, kor::Bytes(request) + field.offset, sizeof r);
    std::string out = Printf("%s", r.kind < 4 ? kCallbackKinds[r.kind] : "kind?");
    if (r.kind >= 4) out += Printf("(%u)", r.kind);
    out += Printf(" %s", r.mode == KOR_DELIVERY_DIRECT ? "direct" : r.mode == KOR_DELIVERY_WAITER ? "waiter" : "mode?");
    if (r.kind == KOR_CALLBACK_DRIVE_STATUS) {
        out += " drive=" + DriveText(r.drive) +
               Printf(" seen=0x%" PRIx64 "/0x%" PRIx32 "/0x%" PRIx32 "/%" PRIu32, r.seen.status.statusFlags,
                      r.seen.status.statusFlags2, r.seen.status.statusFlags3,
                      r.seen.status.statusValue) +
               Printf(" filter=0x%" PRIx64 "/0x%" PRIx32 "/0x%" PRIx32, r.watch.status.filterFlags,
                      r.watch.status.filterFlags2, r.watch.status.filterFlags3);
    } else if (r.kind == KOR_CALLBACK_OP_STATUS) {
        uint16_t state;
        std::memcpy(&state, r.seen.opStatus, sizeof state);
        out += Printf(" op=0x%" PRIx32 " state=%u", r.watch.opHandle, state);
    }
    return out + Printf(" window=0x%" PRIx32 " context=0x%" PRIx32, r.window, r.context);
}

}  // namespace

std::string FieldText(const KorRequest &request, const Field &field) {
    switch (field.type) {
    case FieldType::Drive: return DriveText(Get<uint16_t>(request, field));
    case FieldType::U16: return Printf("%u", Get<uint16_t>(request, field));
    case FieldType::I16: return Printf("%d", Get<int16_t>(request, field));
    case FieldType::U32: return Printf("%" PRIu32, Get<uint32_t>(request, field));
    case FieldType::Hex16: return Printf("0x%x", Get<uint16_t>(request, field));
    case FieldType::Hex32: return Printf("0x%" PRIx32, Get<uint32_t>(request, field));
    case FieldType::Hex64: return Printf("0x%" PRIx64, Get<uint64_t>(request, field));
    case FieldType::Text: return Quoted(GetText(request, field));
    case FieldType::Words: return WordList(request, field);
    case FieldType::Bytes: {
        // The leading bytes tell one block from another; the rest would only crowd the line.
        const size_t shown = 8;
        std::string out;
        // A block of 112 bytes shows as 16 hex digits and "..."; one of 8 bytes or fewer is shown
        // whole.
        for (size_t i = 0; i < field.size && i < shown; ++i) out += Printf("%02x", kor::Bytes(request)[field.offset + i]);
        return field.size > shown ? out + "..." : out;
    }
    case FieldType::Record: return RecordText(request, field);
    }
    // Reached by a type that has no case above.
    return "?";
}

namespace {

// Joins name=value pairs with single spaces; an empty list gives an empty string.
std::string Fields(const KorRequest &request, const Field *const *fields) {
    std::string out;
    for (size_t i = 0; i < kMaxFields && fields[i] != nullptr; ++i)
        out += (out.empty() ? "" : " ") + std::string(fields[i]->name) + "=" + FieldText(request, *fields[i]);
    return out;
}

}  // namespace

// Indexed by a record's kind. RecordText compares with the literal 4, so a new kind needs a change
// there too.
const char *const kCallbackKinds[4] = {"kind0", "drive-status", "op-status", "user-notification"};

// Null for an unknown code, which a client can send, so callers must check.
const CommandInfo *FindCommand(uint16_t code) {
    for (const CommandInfo &c : kCommands) {
        if (c.code == code) return &c;
    }
    return nullptr;
}

// The name must match exactly, including case.
const CommandInfo *FindCommand(const std::string &name) {
    for (const CommandInfo &c : kCommands) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

const CommandInfo *const *AllCommands() {
    // Built once, on the first call, and kept until the program ends, so callers may hold on to
    // the returned pointer.
    static const Pointers pointers;
    return pointers.all;
}

bool IsFamily(const std::string &name) {
    for (const char *family : kFamilies) {
        if (name == family) return true;
    }
    return false;
}

std::string CommandList() {
    const size_t width = 92, indent = 14;
    std::string out;
    for (const char *family : kFamilies) {
        std::string line = std::string("  ") + family;
        // Pads the family to 14 columns. The longest, "operations", takes 12 with its margin;
        // resize would cut a name of more than 12 letters.
        line.resize(indent, ' ');
        size_t empty = line.size();
        for (const CommandInfo &c : kCommands) {
            if (std::strcmp(c.family, family) != 0) continue;
            std::string item = std::to_string(c.code) + " " + c.name;
            // The 2 is the gap between items: at column 80 an item of 10 characters just fits in
            // 92, and one of 11 starts a new line. A line's first item is never wrapped, so no
            // line is left empty.
            if (line.size() > empty && line.size() + 2 + item.size() > width) {
                out += line + "\n";
                line = std::string(indent, ' ');
            }
            line += (line.size() > empty ? "  " : "") + item;
        }
        out += line + "\n";
    }
    return out;
}

std::string Printable(const std::string &text) {
    std::string out;
    // Unsigned, so that bytes from 0x80 up compare as large values and are escaped. Backslashes
    // pass unchanged; Quoted deals with them itself.
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7F) out += Printf("\\x%02x", c);
        else out += static_cast<char>(c);
    }
    return out;
}

std::string Printf(const char *format, ...) {
    char text[96];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

std::string Shown(const std::string &word) {
    const size_t most = 40;
    // Cut before escaping, so the limit counts the word's own bytes: 40 control bytes still print
    // as 160 characters.
    return "'" + Printable(word.substr(0, most)) + (word.size() > most ? "...'" : "'");
}

std::string DriveText(uint16_t drive) {
    uint16_t upper = kor::UpperLetter(drive);
    // The upper-case form is used for the test, but the letter is printed as it was received.
    if (upper >= 'A' && upper <= 'Z') return Printf("%c:", static_cast<char>(drive));
    return Printf("0x%x", drive);
}

std::string DecodeRequest(const KorRequest &request) {
    const CommandInfo *command = FindCommand(request.command);
    if (command == nullptr) {
        // Unknown: the argument block's leading bytes, so that nothing is lost from view.
        const Field args{"args", KOR_ARGS_OFFSET, 112, FieldType::Bytes};
        // The field spans 112 bytes, of which FieldText prints the first 8.
        return FieldText(request, args);
    }
    return Fields(request, command->in);
}

// The command is taken from the request, not from the answer. An unknown command and one without
// answer fields both give an empty string.
std::string DecodeAnswer(const KorRequest &request, const KorRequest &answer) {
    const CommandInfo *command = FindCommand(request.command);
    return command != nullptr ? Fields(answer, command->out) : std::string();
}

}  // namespace korsim

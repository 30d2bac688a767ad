// The driver's commands as the simulator knows them: each command's name, family and its
// request and answer fields, named and typed for the trace over the library's own layout
// (fields.h). The command handlers read and write requests through these fields, and the trace
// and the log decoder print them, so behaviour, trace and library cannot drift. Pure C++, no
// <windows.h>.
#ifndef KOR_SIM_PROTOCOL_H
#define KOR_SIM_PROTOCOL_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "packet.h"

namespace korsim {

enum class FieldType : uint8_t {
    Drive,   // u16 drive letter
    U16,     // shown in decimal
    I16,
    U32,
    Hex16,   // u16 shown in hex (option words)
    Hex32,   // u32 shown in hex (bit sets, handles)
    Hex64,
    Text,    // a NUL-terminated text in a field of `size` bytes
    Words,   // `size` / 4 u32 words
    Bytes,   // `size` bytes
    Record,  // a callback registration record
};

// A field of fields.h with the name and the type the trace prints it by.
struct Field {
    const char *name;
    uint8_t offset;
    uint8_t size;
    FieldType type;

    constexpr Field(const char *name, uint8_t offset, uint8_t size, FieldType type)
        : name(name), offset(offset), size(size), type(type) {}
    template <typename At>
    constexpr Field(const char *name, At at, FieldType type)
        : Field(name, at.offset, at.size, type) {}
};

// Typed access to a request's field; T must have the field's width.
template <typename T> T Get(const KorRequest &request, const Field &field) {
    return kor::GetAt<T>(request, field.offset);
}
template <typename T> void Put(KorRequest &request, const Field &field, T value) {
    kor::PutAt<T>(request, field.offset, value);
}
// A text field: up to its NUL or the end of the field.
std::string GetText(const KorRequest &request, const Field &field);
// Answers a text field: the whole field cleared, then the text as the library copies texts in.
void PutText(KorRequest &request, const Field &field, const std::string &text);

namespace field {
// The drive of every drive-addressed command.
inline constexpr Field drive{"drive", kor::field::drive, FieldType::Drive};
// Handles of operations and registrations, and the answers that carry them.
inline constexpr Field opHandle{"op", kor::field::handle, FieldType::Hex32};
inline constexpr Field registration{"handle", kor::field::handle, FieldType::Hex32};
// Drive status
inline constexpr Field statusFlags{"flags", kor::field::statusFlags, FieldType::Hex64};
inline constexpr Field statusFlags2{"flags2", kor::field::statusFlags2, FieldType::Hex32};
inline constexpr Field statusFlags3{"flags3", kor::field::statusFlags3, FieldType::Hex32};
inline constexpr Field statusValue{"value", kor::field::statusValue, FieldType::U32};
// Formats and media
inline constexpr Field formatNameOut{"format", kor::field::formatNameOut, FieldType::Text};
inline constexpr Field formatNameIn{"format", kor::field::formatNameIn, FieldType::Text};
inline constexpr Field formatCaps{"caps", kor::field::formatCaps, FieldType::Hex32};
inline constexpr Field code{"code", kor::field::code, FieldType::I16};
inline constexpr Field detail{"detail", kor::field::detail, FieldType::I16};
inline constexpr Field stats{"stats", kor::field::stats, FieldType::Words};
inline constexpr Field mediaValue{"value", kor::field::mediaValue, FieldType::U32};
inline constexpr Field mediaLabel{"label", kor::field::mediaLabel, FieldType::Text};
inline constexpr Field mediaFormat{"format", kor::field::mediaFormat, FieldType::Text};
inline constexpr Field driveCaps{"caps", kor::field::driveCaps, FieldType::Hex32};
inline constexpr Field value1{"value1", kor::field::value1, FieldType::Hex32};
inline constexpr Field value2{"value2", kor::field::value2, FieldType::Hex32};
inline constexpr Field value3{"value3", kor::field::value3, FieldType::Hex32};
inline constexpr Field value4{"value4", kor::field::value4, FieldType::Hex32};
inline constexpr Field address{"address", kor::field::address, FieldType::Hex32};
inline constexpr Field progress{"progress", kor::field::progress, FieldType::Words};
// Operations
inline constexpr Field opState{"state", kor::field::opState, FieldType::U16};
inline constexpr Field opDetails{"details", kor::field::opDetails, FieldType::Bytes};
inline constexpr Field opType{"type", kor::field::opType, FieldType::U16};
inline constexpr Field param{"param", kor::field::param, FieldType::Hex32};
inline constexpr Field options{"options", kor::field::options, FieldType::Hex16};
inline constexpr Field opFormat{"format", kor::field::opFormat, FieldType::Text};
inline constexpr Field opLabel{"label", kor::field::opLabel, FieldType::Text};
inline constexpr Field exValue1{"ex1", kor::field::exValue1, FieldType::Hex32};
inline constexpr Field exValue2{"ex2", kor::field::exValue2, FieldType::Hex32};
// Callbacks
inline constexpr Field record{"record", kor::field::record, FieldType::Record};
// Properties and configuration entries
inline constexpr Field propertyName{"name", kor::field::propertyName, FieldType::Text};
inline constexpr Field propertyValue{"value", kor::field::namedValue, FieldType::U32};
inline constexpr Field propertyNameSet{"name", kor::field::valueName, FieldType::Text};
inline constexpr Field answerValue{"value", kor::field::answerValue, FieldType::U32};
inline constexpr Field configKey{"key", kor::field::configKey, FieldType::Text};
inline constexpr Field configText{"text", kor::field::configText, FieldType::Text};
inline constexpr Field configDefault{"default", kor::field::namedValue, FieldType::U32};
inline constexpr Field configValue{"value", kor::field::namedValue, FieldType::U32};
inline constexpr Field configValueKey{"key", kor::field::valueName, FieldType::Text};
// Media metrics and direct transfers
inline constexpr Field selector{"selector", kor::field::selector, FieldType::Hex32};
inline constexpr Field metrics{"metrics", kor::field::metrics, FieldType::Words};
inline constexpr Field directValue1{"value1", kor::field::directValue1, FieldType::Hex32};
inline constexpr Field directValue2{"value2", kor::field::directValue2, FieldType::Hex32};
inline constexpr Field directValue3{"value3", kor::field::directValue3, FieldType::Hex32};
inline constexpr Field word0{"word0", kor::field::word0, FieldType::Hex32};
inline constexpr Field word2{"word2", kor::field::word2, FieldType::Hex32};
inline constexpr Field directValue4{"value4", kor::field::directValue4, FieldType::Hex32};
inline constexpr Field directAnswer{"answer", kor::field::directAnswer, FieldType::Hex32};
}  // namespace field

const size_t kMaxFields = 10;

struct CommandInfo {
    uint16_t code;
    const char *name;    // as the trace and the fault commands write it
    const char *family;  // queries, settings, operations, direct, callbacks
    const Field *in[kMaxFields];   // the request's fields, null-terminated
    const Field *out[kMaxFields];  // the answer's fields
};

// The names of the callback kinds 1 to 3, by kind, as the trace writes them.
extern const char *const kCallbackKinds[4];

// The command of a code; null for a code the driver does not know.
const CommandInfo *FindCommand(uint16_t code);
// The command of a name; null for an unknown name.
const CommandInfo *FindCommand(const std::string &name);
// Every known command, in code order.
const CommandInfo *const *AllCommands();
// Whether a name is a family of commands.
bool IsFamily(const std::string &name);
// Every command by family, as `korsim /?` lists them: lines of "  FAMILY  CODE NAME  CODE NAME".
std::string CommandList();

// printf's text of the format, cut at 95 characters: for short parts of a line.
std::string Printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The text with every byte outside printable ASCII written as \xNN, so that nothing that came
// from a file or a client reaches a terminal raw.
std::string Printable(const std::string &text);
// A word from a file or a client as a message quotes it: in single quotes, printable, and cut
// with "..." after 40 bytes, so that the message stays one short line.
std::string Shown(const std::string &word);
// "E:" for a letter, else the value in hex.
std::string DriveText(uint16_t drive);
// A field's value as the trace shows it: "E:", "0x100", "\"ARCHIVE\"".
std::string FieldText(const KorRequest &request, const Field &field);
// The fields of a request as received ("drive=E: key=\"DeviceDesc\""), or of its answer.
std::string DecodeRequest(const KorRequest &request);
std::string DecodeAnswer(const KorRequest &request, const KorRequest &answer);

}  // namespace korsim

#endif

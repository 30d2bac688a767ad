// Where each command's request and answer fields lie in the packet: the one definition of
// every offset and size, which the library writes and reads by name (packet.h) and the
// simulator names, types and prints (sim/protocol.h). A value field's type gives its width;
// text and block sizes are those the public header promises its callers. Pure C++, no
// <windows.h>.
#ifndef KOR_FIELDS_H
#define KOR_FIELDS_H

#include <cstdint>

#include "kor_request.h"
#include "rurevov.h"

namespace kor {

// One value of type T, copied byte for byte.
template <typename T> struct ValueField {
    uint8_t offset;
    static constexpr uint8_t size = sizeof(T);
};

// A text of at most size - 1 characters and its NUL going in; up to size characters coming
// back, where the driver need not end it.
struct TextField {
    uint8_t offset;
    uint8_t size;
};

// Bytes that pass through whole, whose meaning is the driver's.
struct BlockField {
    uint8_t offset;
    uint8_t size;
};

namespace field {

// The drive of every drive-addressed command: the low 16 bits of the drive argument.
inline constexpr ValueField<uint16_t> drive{KOR_ARGS_OFFSET};
// The handle of commands 5, 6, 7 (an operation), 11, 12 and 15 (a registration), and the
// answer of commands 68 and 10 that hands it out.
inline constexpr ValueField<uint32_t> handle{KOR_ARGS_OFFSET};

// 1: drive status, answered.
inline constexpr ValueField<uint64_t> statusFlags{16};
inline constexpr ValueField<uint32_t> statusFlags2{24}, statusFlags3{28}, statusValue{32};
// 2: format name, answered.
inline constexpr TextField formatNameOut{16, KOR_FORMAT_NAME_SIZE};
// 3: format capabilities of a format named in the request.
inline constexpr TextField formatNameIn{20, KOR_FORMAT_FIELD_SIZE};
inline constexpr ValueField<uint32_t> formatCaps{16};
// 5: operation status, answered in place of the handle: the whole KorOpStatus, of which the
// simulator shows the state and the rest apart.
inline constexpr ValueField<KorOpStatus> opStatus{16};
inline constexpr ValueField<uint16_t> opState{16};
inline constexpr BlockField opDetails{18, KOR_OP_STATUS_SIZE - 2};
// 8: user notification, answered.
inline constexpr ValueField<int16_t> code{16}, detail{18};
// 9: media statistics, answered.
inline constexpr BlockField stats{16, 4 * KOR_MEDIA_STATS_WORDS};
// 10 and 11: a callback registration, sent and fetched back.
inline constexpr ValueField<KorCallbackRecord> record{KOR_ARGS_OFFSET};
// 13 answered, and 14 with the label only.
inline constexpr ValueField<uint32_t> mediaValue{16};
inline constexpr TextField mediaLabel{20, KOR_MEDIA_LABEL_SIZE};
inline constexpr TextField mediaFormat{100, KOR_MEDIA_FORMAT_NAME_SIZE};
// 40: a property by name; unlike every other named command the name follows the drive.
inline constexpr TextField propertyName{18, KOR_KEY_SIZE};
// 41, 44 and 45: a 32-bit value (the property's, the default, the entry's) and a name.
inline constexpr ValueField<uint32_t> namedValue{20};
inline constexpr TextField valueName{24, KOR_KEY_SIZE};
// The answer of 40 and 44.
inline constexpr ValueField<uint32_t> answerValue{16};
// 42 and 43: a configuration string.
inline constexpr TextField configKey{20, KOR_KEY_SIZE}, configText{60, KOR_CONFIG_STRING_SIZE};
// 46: drive capabilities, answered.
inline constexpr ValueField<uint32_t> driveCaps{16};
// 60: media metrics of a selector, answered.
inline constexpr ValueField<uint32_t> selector{20};
inline constexpr ValueField<KorMediaMetrics> metrics{16};
// 61 and 62: the values passed through, and the address answered.
inline constexpr ValueField<uint32_t> value1{20}, value2{24}, value3{28}, value4{32};
inline constexpr ValueField<uint32_t> address{16};
// 64 and 65: direct read and write, with the selector at 20 and the cached metrics words.
inline constexpr ValueField<uint32_t> directValue1{24}, directValue2{28}, directValue3{32};
inline constexpr ValueField<uint32_t> word0{36}, word2{40}, directValue4{44};
inline constexpr ValueField<uint32_t> directAnswer{16};
// 66: drive progress, answered.
inline constexpr BlockField progress{16, 4 * KOR_DRIVE_PROGRESS_WORDS};
// 68: start of an operation.
inline constexpr ValueField<uint16_t> opType{18}, options{24};
inline constexpr ValueField<uint32_t> param{20}, exValue1{96}, exValue2{100};
inline constexpr TextField opFormat{28, KOR_FORMAT_FIELD_SIZE}, opLabel{44, KOR_OP_LABEL_SIZE};

}  // namespace field

}  // namespace kor

#endif

#include "search.h"

#include <emmintrin.h>

#include <cstring>

#include "scan.h"

namespace {

unsigned Lowest(uint32_t bits) { return static_cast<unsigned>(__builtin_ctz(bits)); }
unsigned Highest(uint32_t bits) { return 31u - static_cast<unsigned>(__builtin_clz(bits)); }
uint32_t Below(unsigned bit) { return (1u << bit) - 1; }

__m128i Load16(const uint8_t *bytes) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(bytes));
}

uint32_t Mask16(__m128i test) { return static_cast<uint32_t>(_mm_movemask_epi8(test)); }

__m128i Is(__m128i bytes, char c) { return _mm_cmpeq_epi8(bytes, _mm_set1_epi8(c)); }

__m128i IsBlank16(__m128i bytes) {
    return _mm_or_si128(_mm_or_si128(Is(bytes, ' '), Is(bytes, '\t')), Is(bytes, '\r'));
}

// Comparison without regard to ASCII letter case, 16 bytes at a time: setting bit 5 turns a
// capital into its small letter and no other byte into a letter, so a letter of the wanted text
// compares with the image's byte once that bit is set in it, any other byte as it is.
struct NoCase {
    __m128i fold, lower;

    static bool Letter(uint8_t byte) { return (byte | 0x20) >= 'a' && (byte | 0x20) <= 'z'; }

    static NoCase Byte(uint8_t byte) {
        bool letter = Letter(byte);
        return {_mm_set1_epi8(static_cast<char>(letter ? 0x20 : 0)),
                _mm_set1_epi8(static_cast<char>(letter ? byte | 0x20 : byte))};
    }

    // The first min(length, 16) bytes of a text.
    static NoCase Text(const uint8_t *text, size_t length) {
        alignas(16) uint8_t folds[16] = {}, lowers[16] = {};
        for (size_t i = 0; i < length && i < 16; ++i) {
            folds[i] = Letter(text[i]) ? 0x20 : 0;
            lowers[i] = text[i] | folds[i];
        }
        return {_mm_load_si128(reinterpret_cast<const __m128i *>(folds)),
                _mm_load_si128(reinterpret_cast<const __m128i *>(lowers))};
    }

    __m128i Equal(__m128i bytes) const { return _mm_cmpeq_epi8(_mm_or_si128(bytes, fold), lower); }

    // Whether the `length` (at most 16) bytes at `at` equal the text; 16 bytes must be there.
    bool Begins(const uint8_t *at, size_t length) const {
        return (Mask16(Equal(Load16(at))) | ~Below(static_cast<unsigned>(length))) == ~0u;
    }
};

// 32 bytes of the image from `at`, bit i of a mask standing for the byte at at + i. Nothing is
// read past the image: its last bytes come from a copy, and `valid` marks the bytes it has.
struct Block {
    __m128i low, high;
    uint32_t valid;

    Block(const uint8_t *image, size_t size, size_t at) {
        const uint8_t *bytes = image + at;
        alignas(16) uint8_t tail[32];
        valid = ~0u;
        if (size - at < 32) {
            std::memset(tail, 0, sizeof tail);
            std::memcpy(tail, bytes, size - at);
            bytes = tail;
            valid = Below(static_cast<unsigned>(size - at));
        }
        low = Load16(bytes);
        high = Load16(bytes + 16);
    }

    uint32_t Bits(__m128i testLow, __m128i testHigh) const {
        return (Mask16(testLow) | Mask16(testHigh) << 16) & valid;
    }
    uint32_t Of(char c) const { return Bits(Is(low, c), Is(high, c)); }
    uint32_t Of(const NoCase &c) const { return Bits(c.Equal(low), c.Equal(high)); }

    // The line starts: the first content byte (neither blank nor LF) of each line. One
    // subtraction finds them all: with X the content and LF bytes and M the bits just after each
    // LF (and bit 0 when the block begins a line or continues one still without content), X - M
    // borrows, in every line, from the lowest bit of X at or above its M bit, so X & ~(X - M)
    // holds, per line, its first content byte, or its LF when it has none. `fresh` is that
    // state before the block, and after it on return.
    uint32_t LineStarts(bool &fresh) const {
        uint32_t feeds = Of('\n');
        uint32_t content = ~Bits(_mm_or_si128(IsBlank16(low), Is(low, '\n')),
                                 _mm_or_si128(IsBlank16(high), Is(high, '\n'))) &
                           valid;
        uint32_t marks = content | feeds;
        uint32_t starts = marks & ~(marks - (feeds << 1 | (fresh ? 1u : 0u))) & content;
        if (marks != 0) fresh = (feeds >> Highest(marks) & 1) != 0;
        return starts;
    }
};

// Moves `at` on, 64 bytes at a time, past bytes none of which passes `test`, while 64 bytes
// remain and the `reach` more that the test reads beyond them.
template <typename Test>
size_t SkipWithout(const uint8_t *image, size_t size, size_t at, size_t reach, Test test) {
    for (; size - at >= 64 && size - at - 64 >= reach; at += 64) {
        const uint8_t *bytes = image + at;
        __m128i any = _mm_or_si128(_mm_or_si128(test(bytes), test(bytes + 16)),
                                   _mm_or_si128(test(bytes + 32), test(bytes + 48)));
        if (Mask16(any) != 0) break;
    }
    return at;
}

// Moves index back over blanks, and over LFs too when `lines`, 16 bytes at a time.
size_t BackOverBlanks(const uint8_t *image, size_t index, bool lines) {
    __m128i lineFeed = _mm_set1_epi8(lines ? '\n' : ' ');
    for (; index >= 16; index -= 16) {
        __m128i bytes = Load16(image + index - 16);
        uint32_t other =
            ~Mask16(_mm_or_si128(IsBlank16(bytes), _mm_cmpeq_epi8(bytes, lineFeed))) & 0xFFFF;
        if (other != 0) return index - 16 + Highest(other) + 1;
    }
    while (index > 0 && (IsBlank(image[index - 1]) || (lines && image[index - 1] == '\n'))) --index;
    return index;
}

// Whether the line holding `index` has no content before it.
bool LineFresh(const uint8_t *image, size_t index) {
    index = BackOverBlanks(image, index, false);
    return index == 0 || image[index - 1] == '\n';
}

// Whether the byte at `index`, neither a blank nor LF, is the first of its line's content.
bool BeginsLine(const uint8_t *image, size_t index) {
    if (index == 0 || image[index - 1] == '\n') return true;
    return IsBlank(image[index - 1]) && LineFresh(image, index);
}

// The lowest of a block's bits from `at` whose byte begins its line, as a mask; 0 for none.
uint32_t FirstBeginningLine(const uint8_t *image, size_t at, uint32_t bits) {
    for (; bits != 0; bits &= bits - 1)
        if (BeginsLine(image, at + Lowest(bits))) return bits & (0u - bits);
    return 0;
}

// The line starts of blocks taken in ascending order: the state at a block's start carries
// over from the block before when that one was taken too.
class LineStartsFrom {
public:
    explicit LineStartsFrom(const uint8_t *image) : image_(image) {}

    uint32_t Of(const Block &block, size_t at) {
        if (at != next_) fresh_ = LineFresh(image_, at);
        next_ = at + 32;
        return block.LineStarts(fresh_);
    }

private:
    const uint8_t *image_;
    size_t next_ = static_cast<size_t>(-1);
    bool fresh_ = true;
};

// Just after the LF that ends the line holding `index`, or the image's end.
size_t LineEnd(const uint8_t *image, size_t size, size_t index) {
    return FindChar(image, size, index, '\n') ? index + 1 : size;
}

// Just after the last non-empty line that ends before `index`, or 0 when there is none.
size_t PreviousLineEnd(const uint8_t *image, size_t size, size_t index) {
    index = BackOverBlanks(image, index, true);
    return index == 0 ? 0 : LineEnd(image, size, index - 1);
}

// A text compared without regard to ASCII letter case, 16 bytes at once where it and the
// image allow.
struct NoCaseText {
    const uint8_t *bytes;
    size_t length;
    NoCase head;  // its first 16 bytes

    explicit NoCaseText(const char *text)
        : bytes(reinterpret_cast<const uint8_t *>(text)),
          length(text != nullptr ? std::strlen(text) : 0),
          head(NoCase::Text(bytes, length)) {}

    // Whether the image holds the text at `at`, which leaves room for it.
    bool At(const uint8_t *image, size_t size, size_t at) const {
        if (length <= 16 && size - at >= 16) return head.Begins(image + at, length);
        return EqualNoCase(image + at, bytes, length);
    }
};

// Bytes that a candidate line must hold at given distances from its start, tested for every
// candidate of a block at once before any is compared whole: for a name, its first and last
// bytes, which tell most names apart.
struct Filter {
    struct Test {
        size_t offset;
        NoCase byte;
    } tests[5] = {};
    int count = 0;

    void Add(size_t offset, uint8_t byte) { tests[count++] = {offset, NoCase::Byte(byte)}; }

    uint32_t Apply(const uint8_t *image, size_t size, size_t at, uint32_t candidates) const {
        for (int i = 0; i < count && candidates != 0; ++i) {
            if (size - at <= tests[i].offset) return 0;
            candidates &= Block(image, size, at + tests[i].offset).Of(tests[i].byte);
        }
        return candidates;
    }
};

// A header begins with "[" and names the section when the name runs up to its first "]". A
// name holding "]" or LF can never be named.
struct SectionProbe {
    NoCaseText name;
    bool never;
    Filter filter;

    explicit SectionProbe(const char *section)
        : name(section), never(std::strpbrk(section, "]\n") != nullptr) {
        filter.Add(1 + name.length, ']');
        for (size_t i = 0; i < name.length && i < 3; ++i) filter.Add(1 + i, name.bytes[i]);
        if (name.length > 3) filter.Add(name.length, name.bytes[name.length - 1]);
    }

    bool Names(const uint8_t *image, size_t size, size_t start) const {
        size_t close = start + 1 + name.length;
        return close < size && image[close] == ']' && name.At(image, size, start + 1);
    }
};

// The wanted key and what a line must begin with to hold it.
struct KeyProbe {
    NoCaseText key;
    bool anyLine;  // a null key: every key line matches
    bool never;    // no key line can have this key
    NoCase first;  // the byte a line that holds the key begins with
    Filter filter;

    explicit KeyProbe(const char *wanted)
        : key(wanted), anyLine(wanted == nullptr), never(false), first(NoCase::Byte('=')) {
        if (anyLine || key.length == 0) return;  // length 0: the key of a line beginning with "="
        // A line's key is trimmed and ends at its first "=", and a line that begins with ";"
        // or "[" holds no key.
        const uint8_t *bytes = key.bytes;
        size_t length = key.length;
        first = NoCase::Byte(bytes[0]);
        never = IsBlank(bytes[0]) || IsBlank(bytes[length - 1]) || bytes[0] == ';' ||
                bytes[0] == '[' || std::strpbrk(wanted, "=\n") != nullptr;
        if (length > 1) filter.Add(length - 1, bytes[length - 1]);  // its last byte
    }

    // The lines of the block that may hold the key: those beginning with its first byte.
    uint32_t Candidates(const Block &block) const {
        return anyLine ? block.valid : never ? 0 : block.Of(first);
    }

    // Of those, the ones whose byte at the filter's distance fits.
    uint32_t Filtered(const uint8_t *image, size_t size, size_t at, uint32_t candidates) const {
        return anyLine ? candidates : filter.Apply(image, size, at, candidates);
    }
};

// Whether the line starting at `start` (not with ";" or "[") is a key line that matches; if so,
// fills in the scan's key line fields.
bool MatchKeyLine(const uint8_t *image, size_t size, size_t start, const KeyProbe &probe,
                  const char *filter, ProfileScan &scan) {
    size_t equals = start;
    if (!probe.anyLine) {
        // The key, then blanks up to the line's first "=".
        size_t keyEnd = start + probe.key.length;
        if (keyEnd >= size || (image[keyEnd] != '=' && !IsBlank(image[keyEnd])) ||
            !probe.key.At(image, size, start))
            return false;
        equals = keyEnd;
        if (image[equals] != '=') {
            // A blank, then mostly "=" or some other byte at once.
            if (++equals < size && IsBlank(image[equals])) SkipBlanks(image, size, equals);
            if (equals == size || image[equals] != '=') return false;
        }
    }
    size_t lineFeed = equals;
    bool feed = FindChar(image, size, lineFeed, '\n');
    size_t end = lineFeed;
    TrimBlanksBack(image, start, end);
    if (probe.anyLine && !FindChar(image, end, equals, '=')) return false;
    size_t keyEnd = equals;
    TrimBlanksBack(image, start, keyEnd);
    if (!ContainsNoCase(image + keyEnd, end - keyEnd, filter)) return false;
    scan.found = true;
    scan.afterKeyLine = feed ? lineFeed + 1 : size;
    scan.insertPos = scan.afterKeyLine;
    scan.valueStart = equals + 1;
    SkipBlanks(image, end, scan.valueStart);
    scan.valueEnd = end;
    return true;
}

const size_t kNone = static_cast<size_t>(-1);

// The start of the first header naming the section, or kNone. Only blocks holding a "[" are
// looked at closely.
size_t FindHeader(const uint8_t *image, size_t size, const SectionProbe &section) {
    if (section.never) return kNone;
    LineStartsFrom lines(image);
    // A "[" with the name's last byte where it would end.
    size_t last = section.name.length;
    NoCase lastByte = NoCase::Byte(last > 0 ? section.name.bytes[last - 1] : '[');
    auto open = [last, &lastByte](const uint8_t *bytes) {
        return _mm_and_si128(Is(Load16(bytes), '['), lastByte.Equal(Load16(bytes + last)));
    };
    for (size_t at = 0; at < size; at += 32) {
        at = SkipWithout(image, size, at, last, open);
        if (at == size) break;
        Block block(image, size, at);
        uint32_t opens = block.Of('[');
        if (opens == 0) continue;
        opens = section.filter.Apply(image, size, at, opens);
        if (opens == 0) continue;
        for (uint32_t heads = lines.Of(block, at) & opens; heads != 0; heads &= heads - 1) {
            size_t start = at + Lowest(heads);
            if (section.Names(image, size, start)) return start;
        }
    }
    return kNone;
}

// From the line start `from`, the first key line that matches, filled into the scan; without
// one, the start of the line that ends the section (the first beginning with "["), or the
// image's size. Only blocks holding a "[" or the key's first and last bytes where a line would
// hold them are looked at closely.
size_t FindKeyLine(const uint8_t *image, size_t size, size_t from, const KeyProbe &key,
                   const char *filter, ProfileScan &scan) {
    LineStartsFrom lines(image);
    // A "[", or the key's first byte with its last one where it would end.
    size_t last = key.key.length > 0 ? key.key.length - 1 : 0;
    NoCase lastByte = NoCase::Byte(key.key.length > 0 ? key.key.bytes[last] : '=');
    auto openOrKey = [&key, last, &lastByte](const uint8_t *bytes) {
        __m128i here = Load16(bytes);
        return _mm_or_si128(Is(here, '['), _mm_and_si128(key.first.Equal(here),
                                                         lastByte.Equal(Load16(bytes + last))));
    };
    // After a block with candidates the next one likely has some too: skipping is tried again
    // only after a block without.
    bool skip = !key.anyLine;
    for (size_t at = from; at < size; at += 32) {
        if (skip) at = SkipWithout(image, size, at, last, openOrKey);
        if (at == size) break;
        Block block(image, size, at);
        uint32_t opens = block.Of('['), keys = key.Candidates(block);
        if (keys != 0) keys = key.Filtered(image, size, at, keys);
        skip = !key.anyLine && keys == 0;
        if ((opens | keys) == 0) continue;
        // Any key line is looked for in every line of the block; a given key only in the few
        // lines whose bytes fit, which begin with neither ";" nor "[", one by one.
        uint32_t ends;
        if (key.anyLine) {
            uint32_t starts = lines.Of(block, at);
            ends = starts & opens;
            keys &= starts & ~opens & ~block.Of(';');
        } else {
            ends = FirstBeginningLine(image, at, opens);
        }
        if (ends != 0) keys &= Below(Lowest(ends));
        for (; keys != 0; keys &= keys - 1) {
            size_t start = at + Lowest(keys);
            if ((key.anyLine || BeginsLine(image, start)) &&
                MatchKeyLine(image, size, start, key, filter, scan))
                return start;
        }
        if (ends != 0) return at + Lowest(ends);
    }
    return size;
}

// The start of the last line in [from, end) that does not begin with ";", or kNone; the
// section's part above its end holds no line beginning with "[".
size_t LastEntry(const uint8_t *image, size_t from, size_t end) {
    size_t last = kNone;
    LineStartsFrom lines(image);
    for (size_t at = from; at < end; at += 32) {
        Block block(image, end, at);
        uint32_t entries = lines.Of(block, at) & ~block.Of(';');
        if (entries != 0) last = at + Highest(entries);
    }
    return last;
}

}  // namespace

// The lines that matter are found by their first bytes, 32 bytes at a time: before the section
// only headers, inside it the line that ends it and the lines that begin like the key. The
// positions the result gives for other lines (the end of the last non-empty line above the
// stop, the end of the section's last entry) are found from the stop afterwards.
ProfileScan ScanProfile(const uint8_t *image, size_t size, const char *section, const char *key,
                        const char *filter) {
    ProfileScan scan = {};
    size_t header = FindHeader(image, size, SectionProbe(section));
    if (header == kNone) {
        scan.regionStart = PreviousLineEnd(image, size, size);
        return scan;
    }
    scan.inSection = true;
    size_t body = LineEnd(image, size, header);
    size_t stop = FindKeyLine(image, size, body, KeyProbe(key), filter, scan);
    scan.regionStart = PreviousLineEnd(image, size, stop);
    if (!scan.found) {
        size_t last = LastEntry(image, body, stop);
        scan.insertPos = last != kNone ? LineEnd(image, size, last) : body;
    }
    return scan;
}

ProfileStep FinishProfileScan(const uint8_t *image, const ProfileScan &scan, char *value,
                              int length) {
    size_t valueLength = scan.valueEnd - scan.valueStart;
    if (length >= 1) {
        if (!scan.found) return ProfileStep::Fail;
        size_t copied = valueLength < static_cast<size_t>(length - 1)
                            ? valueLength
                            : static_cast<size_t>(length - 1);
        std::memcpy(value, image + scan.valueStart, copied);
        value[copied] = '\0';
        return ProfileStep::Succeed;
    }
    if (value == nullptr) return scan.found ? ProfileStep::Rewrite : ProfileStep::Succeed;
    if (scan.found && std::strlen(value) == valueLength &&
        EqualNoCase(image + scan.valueStart, reinterpret_cast<const uint8_t *>(value), valueLength))
        return ProfileStep::Succeed;
    return ProfileStep::Rewrite;
}

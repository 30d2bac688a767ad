// The profile engine's byte-image code, in-process: descrambling against the administrators'
// scrambler, the scanning primitives, the search against the line-by-line search, and the
// temporary name of a rewrite.
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "descramble.h"
#include "rewrite.h"
#include "scan.h"
#include "scan_reference.h"
#include "scramble.h"
#include "search.h"

namespace {

// Working copy of the derived key for the tests that call DescrambleByte directly. The length
// handed to DeriveScrambleKey has to be at least nine, since a shorter buffer yields zeros, as
// KeyNeedsNineBytesAndItsNinthStaysZero shows.
std::vector<uint8_t> Key() {
    std::vector<uint8_t> key(kScrambleKeySize);
    DeriveScrambleKey(key.data(), key.size());
    return key;
}

// Takes the image by value because DescrambleBuffer works in place, so the caller's stored bytes
// stay available for comparison. The check is non-fatal: after a failure the buffer is still
// returned and the calling test goes on to its own comparisons.
std::vector<uint8_t> Descrambled(std::vector<uint8_t> image) {
    EXPECT_TRUE(DescrambleBuffer(image.data(), static_cast<int>(image.size())));
    return image;
}

// Borrows the string's storage, so the pointer is good only while that string lives and is not
// modified. Pass a named string, not a temporary that ends before the pointer is used.
const uint8_t *Bytes(const std::string &text) {
    return reinterpret_cast<const uint8_t *>(text.data());
}

// 512 positions are two full periods of the 256-step factor, so each byte value is tried at each
// factor twice. The inequality check matters: if ScrambleBuffer and DescrambleBuffer both did
// nothing, the round trip alone would still pass.
TEST(Descramble, RoundTripsEveryByteValueAtPositions0To511) {
    for (int value = 0; value < 256; ++value) {
        SCOPED_TRACE(testing::Message() << "byte " << value);
        std::vector<uint8_t> plain(512, static_cast<uint8_t>(value));
        std::vector<uint8_t> stored = plain;
        ScrambleBuffer(stored.data(), stored.size());
        EXPECT_NE(plain, stored);
        EXPECT_EQ(plain, Descrambled(stored));
    }
}

// The buffer routine takes its per-position change from a table; it must agree with the
// per-byte rule at every position, with the factor repeating every 256 positions.
TEST(Descramble, BufferAgreesWithTheByteRuleAtEveryPosition) {
    std::vector<uint8_t> key = Key();
    std::vector<uint8_t> stored(700);
    // 37 is odd, so the stored bytes run through all 256 values in each stretch of 256 positions
    // instead of repeating early. The length of 700 reaches into a third period, which exercises
    // the repeat of the table.
    for (size_t p = 0; p < stored.size(); ++p) stored[p] = static_cast<uint8_t>(p * 37 + 11);
    std::vector<uint8_t> plain = Descrambled(stored);
    for (size_t p = 0; p < stored.size(); ++p)
        ASSERT_EQ(DescrambleByte(stored[p], PermuteIndexBits(p % 256), key.data()), plain[p])
            << "position " << p;
}

// Index 255 maps to itself, and there the byte rule leaves its input as it is, whatever the key.
// In the buffer this shows at 255 and, one period later, at 511 (255 + 256).
TEST(Descramble, PositionWithFactorZeroPassesItsByteUnchanged) {
    std::vector<uint8_t> key = Key();
    ASSERT_EQ(255, PermuteIndexBits(255));
    for (int value = 0; value < 256; ++value)
        EXPECT_EQ(value, DescrambleByte(static_cast<uint8_t>(value), 255, key.data()));
    std::vector<uint8_t> image(512, 0x5A);
    image = Descrambled(image);
    EXPECT_EQ(0x5A, image[255]);
    EXPECT_EQ(0x5A, image[511]);
}

// A byte's result may depend on its own value and position but not on the image's length or on
// later bytes. The lengths sit on both sides of the 256 period, and length 0 also requires an
// empty vector to be accepted.
TEST(Descramble, PrefixDescramblesToThePrefixOfTheWhole) {
    std::vector<uint8_t> stored(1000);
    for (size_t p = 0; p < stored.size(); ++p) stored[p] = static_cast<uint8_t>(p ^ (p >> 3));
    std::vector<uint8_t> whole = Descrambled(stored);
    for (size_t length : {0u, 1u, 255u, 256u, 257u, 999u}) {
        // The braces build a vector from an iterator range; iterators do not convert to uint8_t,
        // so the element-list constructor is not chosen.
        std::vector<uint8_t> prefix = Descrambled({stored.begin(), stored.begin() + length});
        EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), whole.begin())) << length;
    }
}

// The length is a signed int, so a negative value reaches the routine as such and has to count as
// nothing to do, not as a huge size.
TEST(Descramble, LengthZeroOrLessLeavesTheImageAndSucceeds) {
    uint8_t image[4] = {1, 2, 3, 4};
    EXPECT_TRUE(DescrambleBuffer(image, 0));
    EXPECT_TRUE(DescrambleBuffer(image, -5));
    EXPECT_EQ(0, std::memcmp(image, "\1\2\3\4", 4));
}

// The 0xAA fill makes each write visible. With eight bytes the whole buffer comes back zero
// instead of holding a partial key; with twelve, the first nine equal Key() and the rest are
// cleared, so the key does not depend on spare room in the buffer.
TEST(Descramble, KeyNeedsNineBytesAndItsNinthStaysZero) {
    uint8_t small[8], block[12];
    std::memset(small, 0xAA, sizeof small);
    std::memset(block, 0xAA, sizeof block);
    DeriveScrambleKey(small, sizeof small);
    DeriveScrambleKey(block, sizeof block);
    EXPECT_EQ(std::vector<uint8_t>(8, 0), std::vector<uint8_t>(small, small + 8));
    EXPECT_NE(0, block[0]);
    EXPECT_EQ(Key(), std::vector<uint8_t>(block, block + kScrambleKeySize));
    for (int i = 8; i < 12; ++i) EXPECT_EQ(0, block[i]) << i;
}

// The result is the byte shifted right by the count, ORed with the byte shifted left by the same
// count and cut to eight bits. For 0x18 by 4 that is 0x01 | 0x80 = 0x81. Bits pushed out at either
// end are lost, so 0x01 by 7 gives 0x00 | 0x80 = 0x80.
TEST(Descramble, ShiftPairIsTwoLogicalShiftsByTheLowThreeBitsOfTheCount) {
    struct Case {
        uint8_t byte;
        unsigned count;
        uint8_t result;
    } cases[] = {
        {0x5A, 0, 0x5A}, {0x5A, 8, 0x5A},  // 8 counts as 0
        {0x81, 1, 0x42},                   // a rotation would give 0x03
        {0x12, 9, 0x2D},                   // 9 counts as 1: 0x09 | 0x24
        {0xFF, 3, 0xFF}, {0x01, 7, 0x80}, {0x80, 7, 0x01}, {0x18, 4, 0x81},
    };
    // The byte is cast to int for the message because a uint8_t would be streamed as a character.
    for (const Case &c : cases)
        EXPECT_EQ(c.result, ShiftPair(c.byte, c.count)) << int(c.byte) << " by " << c.count;
}

// Two indexes with the same result would leave the set with fewer than 256 members. The second
// check adds 1792, a multiple of 256, to show that bits above the low byte have no influence.
TEST(Descramble, PermuteIndexBitsIsOneToOneOnTheLowByte) {
    std::set<uint8_t> seen;
    for (unsigned p = 0; p < 256; ++p) {
        seen.insert(PermuteIndexBits(p));
        EXPECT_EQ(PermuteIndexBits(p), PermuteIndexBits(p + 256 * 7)) << p;
    }
    EXPECT_EQ(256u, seen.size());
}

// Line feed must stay out of the set: it ends lines, and blank skipping that took it in would run
// on into the next line. The loop counter is an int because a uint8_t could not reach 256 and the
// loop would not end.
TEST(Scan, OnlySpaceTabAndCarriageReturnAreBlanks) {
    for (int byte = 0; byte < 256; ++byte)
        EXPECT_EQ(byte == ' ' || byte == '\t' || byte == '\r', IsBlank(static_cast<uint8_t>(byte)))
            << byte;
}

TEST(Scan, FindCharStopsAtTheByteOrTheLimit) {
    // The '=' bytes stand at 2, 5, 21 and 42, and the text is 43 bytes long. The expected
    // positions below follow from these.
    const std::string text = "ab=cd=" + std::string(15, 'x') + "=" + std::string(20, 'x') + "=";
    struct Case {
        size_t limit, from;
        bool found;
        size_t to;
    } cases[] = {
        {6, 0, true, 2}, {6, 2, true, 2}, {6, 3, true, 5},
        {5, 3, false, 5},  // the "=" at the limit is outside
        {2, 2, false, 2},  // already at the limit: stays
        {2, 4, false, 4},  // past the limit: stays
        {43, 6, true, 21}, {43, 22, true, 42},  // beyond the first 16 bytes looked at
        {42, 22, false, 42}, {21, 6, false, 21},
    };
    for (const Case &c : cases) {
        // The index goes in as the start and comes out as the match or, when nothing is found, as
        // the limit. A start at or past the limit comes back unchanged, so a caller must not
        // assume that a failed search leaves the index equal to the limit.
        size_t index = c.from;
        EXPECT_EQ(c.found, FindChar(Bytes(text), c.limit, index, '=')) << c.from << "/" << c.limit;
        EXPECT_EQ(c.to, index) << c.from << "/" << c.limit;
    }
}

TEST(Scan, TrimmingStopsAtItsBounds) {
    // Offsets: blanks at 0 to 2, 'a' at 3, blanks at 4 and 5, line feed at 6. Skipping forward
    // therefore stops at 2 under a limit of 2, and at the 'a' when given the whole text.
    const std::string text = " \t\ra\r \n";
    size_t index = 0;
    SkipBlanks(Bytes(text), 2, index);
    EXPECT_EQ(2u, index);
    SkipBlanks(Bytes(text), text.size(), index);
    EXPECT_EQ(3u, index);
    // The end is exclusive, so 6 means that the byte at 5 is looked at first. With a lower bound
    // of 5 one blank goes; with bound 0 the carriage return at 4 goes too and the 'a' stops it.
    // Starting from 3 there are only blanks, and the bound itself stops the walk.
    size_t end = 6;
    TrimBlanksBack(Bytes(text), 5, end);
    EXPECT_EQ(5u, end);
    TrimBlanksBack(Bytes(text), 0, end);
    EXPECT_EQ(4u, end);
    end = 3;
    TrimBlanksBack(Bytes(text), 0, end);
    EXPECT_EQ(0u, end);
}

// Puts the whole result into one string, so that a single comparison covers each field listed here
// and a failure prints both results in full. A field added to ProfileScan is not compared until it
// is added to this list.
std::string Describe(const ProfileScan &s) {
    return testing::PrintToString(std::vector<size_t>{s.inSection, s.found, s.regionStart,
                                                      s.afterKeyLine, s.insertPos, s.valueStart,
                                                      s.valueEnd});
}

// The scan against the line-by-line reference search, on every field of the result.
void ExpectScanAsReference(const std::string &image, const char *section, const char *key,
                           const char *filter) {
    ProfileScan ours = ScanProfile(Bytes(image), image.size(), section, key, filter);
    ProfileScan lines = reference::ScanProfile(Bytes(image), image.size(), section, key, filter);
    // ASSERT_EQ returns from this helper alone, not from the test that called it; a caller that
    // wants to stop must ask HasFatalFailure. Null key and filter are replaced in the message
    // because they are legal inputs here and must not be streamed as strings.
    ASSERT_EQ(Describe(lines), Describe(ours))
        << "image '" << testing::PrintToString(image) << "' section '" << section << "' key '"
        << (key != nullptr ? key : "(null)") << "' filter '"
        << (filter != nullptr ? filter : "(null)") << "'";
}

// The image is owned, while section, key and filter are borrowed pointers that have to outlive the
// case. A null key is not the same as an empty one: null accepts any key line, "" asks for a line
// whose key is empty. A null filter means no filtering.
struct ScanCase {
    const char *what;
    std::string image;
    const char *section, *key, *filter;
};

// Each case also runs behind empty lines and behind blanks of every count up to 70, so that
// each of its bytes meets every offset within the scan's blocks, and once more followed by
// empty lines, so that its last line is not the image's last bytes.
TEST(Scan, GivesTheLineByLineResultAtEveryOffset) {
    // Some cases keep c_str() pointers into longKey and key16, so these strings are declared
    // before the table and must stay unchanged while it is in use.
    const std::string longKey(20, 'k'), key16(16, 'k'), blanks(40, ' ');
    auto times = [](const std::string &line, int count) {
        std::string text;
        for (int i = 0; i < count; ++i) text += line;
        return text;
    };
    // No expected results are listed: both searches run on each case and must agree. The text in
    // the first column names the situation and is used only for the failure trace.
    const ScanCase cases[] = {
        {"key line found", "[S]\r\n \t Key \t=  a b\t c \t\r\n", "S", "key", nullptr},
        {"last line without LF", "[S]\nx\nk = v  ", "S", "k", nullptr},
        {"CR alone ends no line", "[S]\rk=v\r", "S", "k", nullptr},
        {"form feed is content", "[S]\n\f\n \n", "S", "k", nullptr},
        {"blank lines only", "\n \r\n\t", "S", "k", nullptr},
        {"empty image", "", "S", "k", nullptr},
        // 6
        {"section absent", "x\n[T]\nk=v\n;c\n", "S", "k", nullptr},
        {"section ends at a later header", "[S]\nx\n;c\n\n[T]\nk=v\n", "S", "k", nullptr},
        {"section ends at [ without ]", "[S]\nx\n [broken\nk=v\n", "S", "k", nullptr},
        {"[ without ] before the section", "[S\n[S\nk=w\n[S]\nk=v\n", "S", "k", nullptr},
        {"second header of the section", "[S]\na=1\n[T]\n[S]\nk=v\n", "S", "k", nullptr},
        {"key above the header", "k=v\n[S]\n", "S", "k", nullptr},
        // 12
        {"text after ]", "[S] x ] y\nk=v\n", "S", "k", nullptr},
        {"blanks inside the brackets", "[ S ]\nk=v\n", " S ", "k", nullptr},
        {"header name one longer", "[SS]\nk=v\n[S]\nk=w", "S", "k", nullptr},
        {"empty section name", "[]\nk=v\n", "", "k", nullptr},
        {"long section name and near misses",
         "[Client Settingz]\nk=1\n[Dlient Settings]\nk=2\n"
         "[client settings]\nk=3\n",
         "Client Settings", "k", nullptr},
        {"section name holding ]", "[S]]\nk=v\n", "S]", "k", nullptr},
        // 18
        {"section name holding LF", "[S\n]\nk=v\n", "S\n", "k", nullptr},
        {"comments and plain lines inside", "[S]\n;k=c\n\n \r\nplain\n\tk=v\n;end\n\n", "S", "k",
         nullptr},
        {"entries without the key", "[S]\nx\ny=1\n;c\n\n", "S", "k", nullptr},
        {"header is the last line", "x\n[S]", "S", "k", nullptr},
        {"key one longer, then the key", "[S]\nkey1=x\nkey =y\n", "S", "key", nullptr},
        {"key one shorter", "[S]\nke=x\n", "S", "key", nullptr},
        // 24
        {"key then blanks and no =", "[S]\nk  \nk x=1\nk", "S", "k", nullptr},
        {"two =", "[S]\nk==a=b\n", "S", "k", nullptr},
        {"empty value at the end", "[S]\nk=  \t", "S", "k", nullptr},
        {"null key takes the first key line", "[S]\n;c=1\nnote\n x = 1 \n", "S", nullptr, nullptr},
        {"null key, no key line", "[S]\n;c=1\nnote\n", "S", nullptr, nullptr},
        {"empty key", "[S]\nk=1\n  = 2\n", "S", "", nullptr},
        // 30
        {"key holding =", "[S]\na=b=c\n", "S", "a=b", nullptr},
        {"key ending in a blank", "[S]\nk =v\n", "S", "k ", nullptr},
        {"key beginning with a blank", "[S]\n k=v\n", "S", " k", nullptr},
        {"key beginning with ;", "[S]\n;k=v\n", "S", ";k", nullptr},
        {"key beginning with [", "[S]\n[k=v\n", "S", "[k", nullptr},
        {"key holding LF", "[S]\nk\nk=v\n", "S", "k\nk", nullptr},
        // 36
        {"key with inner blanks", "[S]\na  b = v\n", "S", "a  b", nullptr},
        {"only letters fold: @ and `", "[S]\nK`=1\nk@=2\n", "S", "k@", nullptr},
        {"only letters fold: ^ and ~", "[S]\n~=1\n^=2\n", "S", "^", nullptr},
        {"only letters fold: [ and {", "[{]\nk=1\n[[]\nk=2\n", "[", "k", nullptr},
        {"bytes above 127 as they are", "[S]\n\xc9=1\n\xe9=2\n", "S", "\xe9", nullptr},
        {"key of 16 bytes", "[S]\n" + key16 + "k=1\n" + key16 + "=2\n", "S", key16.c_str(),
         nullptr},
        // 42
        {"key of 20 bytes", "[S]\n" + longKey + "k=1\n" + longKey + "=2\n", "S", longKey.c_str(),
         nullptr},
        {"key near the image's end", "[S]\nkeyword=1", "S", "keyword", nullptr},
        {"filter picks a later line", "[S]\nk=alpha\nk=beta\n", "S", "k", "BET"},
        {"filter covers the blanks before =", "[S]\nk=a\nk \t=b\n", "S", "k", " \t="},
        {"filter never sees the key", "[S]\nkey=a\n", "S", "key", "key"},
        {"filter with a null key", "[S]\na=1\nb=2\n", "S", nullptr, "2"},
        // 48: lines that begin like the key, many to a block
        {"key lines with a blank and no =", "[S]\n" + times("key x\n", 12) + "key = v\n", "S",
         "key", nullptr},
        {"key, 40 blanks, no =",
         "[S]\n" + times("key" + blanks + "x\n", 3) + "key" + blanks + "=v\n", "S", "key",
         nullptr},
        {"blanks after the key up to the end", "[S]\nkey" + blanks, "S", "key", nullptr},
        {"near misses of the key", "[S]\n" + times("kez=1\nkey1=2\nkex=3\n", 4) + "key=4\n", "S",
         "key", nullptr},
        {"the key inside a line and after blanks", "[S]\nx key=1\n\t \r key=2\n", "S", "key",
         nullptr},
        {"[ inside a line goes on", "[S]\nx [T]\nkey=1\n", "S", "key", nullptr},
        // 54
        {"[ after blanks ends the section", "[S]\nkey x\n \t[T]\nkey=1\n", "S", "key", nullptr},
        {"unclosed [ lines before the section", times("[S\n", 12) + "[S]\nkey=1\n", "S", "key",
         nullptr},
    };
    for (const ScanCase &c : cases) {
        SCOPED_TRACE(c.what);
        // With both kinds of padding and both endings, the 71 shifts make 284 comparisons per
        // case. A mismatch ends just that one comparison, so the remaining shifts still run and
        // show which offsets fail.
        for (size_t shift = 0; shift <= 70; ++shift) {
            for (const std::string &after : {std::string(), std::string(20, '\n')}) {
                ExpectScanAsReference(std::string(shift, '\n') + c.image + after, c.section, c.key,
                                      c.filter);
                // Blanks in front stay on the image's first line, so a case that begins with "[S]"
                // now has an indented header, which the empty lines of the run above do not
                // produce.
                ExpectScanAsReference(std::string(shift, ' ') + c.image + after, c.section, c.key,
                                      c.filter);
            }
        }
    }
}

// Random images from the pieces the rules look at, with the wanted texts, their near misses
// and long lines among them.
TEST(Scan, GivesTheLineByLineResultOnRandomImages) {
    const char *sections[] = {"Rix", "rIX", "", "Ri", "Rix "};
    // The last key can match where two "DeviceFence1" pieces happen to follow each other; others
    // differ from a piece in case or by one character. These near misses reach the comparison code
    // far more often than random letters would.
    const char *keys[] = {"DeviceFence1",
                          "devicefence1",
                          "DeviceFence12",
                          "k",
                          "",
                          nullptr,
                          "DeviceFence1DeviceFence1"};
    // Null stands twice so that about a third of the runs go unfiltered. The line feed and '=' are
    // repeated among the pieces for the same effect, giving more lines and more key lines.
    const char *filters[] = {nullptr, nullptr, "", "=", "x", " "};
    const std::string pieces[] = {
        "[Rix]",
        "[rix]",
        "[Ri]",
        "[Rix ]",
        "[Riy ]",
        "[",
        "]",
        "\n",
        "\n",
        "\n",
        "\r\n",
        " ",
        "\t",
        ";",
        "=",
        "=",
        "x",
        "k",
        "K",
        "DeviceFence1",
        "DEVICEFENCE1",
        "DeviceFence",
        "DeviceFence12",
        std::string(40, '-'),
        std::string(33, ' '),
    };
    // The fixed seed makes a run repeatable with the same standard library. The distribution's
    // algorithm is left to the library, so another one may produce different images.
    std::mt19937 random(13);
    // The engine is captured by reference, so each call moves on the one shared sequence; a copy
    // would return the same draw again and again. The count must be at least 1, since count - 1
    // would wrap around at 0.
    auto pick = [&random](size_t count) {
        return std::uniform_int_distribution<size_t>(0, count - 1)(random);
    };
    for (int run = 0; run < 200000; ++run) {
        std::string image;
        // Joins 0 to 39 pieces, so the empty image occurs as well.
        for (size_t n = pick(40); n > 0; --n)
            image += pieces[pick(sizeof pieces / sizeof pieces[0])];
        // The literal counts 5, 7 and 6 must match the lengths of the three arrays: too large
        // reads past the end, too small leaves entries untried. The order in which the arguments
        // are drawn is up to the compiler, so rely on the inputs printed by a failure, not on the
        // run number.
        ExpectScanAsReference(image, sections[pick(5)], keys[pick(7)], filters[pick(6)]);
        // Stops at the first mismatch, because the helper's ASSERT does not end this loop and one
        // defect could otherwise print thousands of images.
        if (HasFatalFailure()) return;
    }
}

// A null pattern and an empty one both pass, even on empty text. The text is given by pointer and
// length while the pattern ends at its NUL, and a match has to lie wholly within the length:
// "phas" agrees with the last three bytes of "=Alpha" and then runs out of text.
TEST(Scan, ContainsNoCaseFoldsOnlyAsciiLetters) {
    struct Case {
        const char *text, *pattern;
        bool passes;
    } cases[] = {
        {"=Alpha", nullptr, true},         {"", "", true},         {"", "a", false},
        {"=Alpha", "ALPHA", true},         {"=Alpha", "=a", true}, {"=Alpha", "pha", true},
        {"=Alpha", "phas", false},                                 // runs past the end
        {"=Alph", "alpha", false},         {"[x]", "{X}", false},  // '[' and '{' differ by 0x20 too
        {"\xE9t\xE9", "\xC9T\xC9", false},  // bytes above 127 compare as they are
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.passes, ContainsNoCase(reinterpret_cast<const uint8_t *>(c.text),
                                           std::strlen(c.text), c.pattern))
            << c.text << " / " << (c.pattern != nullptr ? c.pattern : "(null)");
}

TEST(TempName, GoesIntoTheProfileFilesFolderAndMustFitTheWorkingBuffer) {
    // The limits follow from the buffer size: 299 characters and a NUL take 300 bytes and fit. For
    // the folder case, 289 + 1 for the backslash + 9 for "@temp.tmp" + 1 for the NUL is 300 as
    // well, and one more folder character is too many.
    struct Case {
        std::string fileName;
        bool fits;
        std::string name;
    } cases[] = {
        {"C:\\data\\p.ini", true, "C:\\data\\@temp.tmp"},
        {"p.ini", true, "@temp.tmp"},
        {"C:/data/p.ini", true, "@temp.tmp"},  // only a backslash separates
        {"C:\\data\\", true, "C:\\data\\@temp.tmp"},
        {std::string(299, 'x'), true, "@temp.tmp"},
        {std::string(300, 'x'), false, ""},  // the whole name does not fit with its NUL
        {std::string(289, 'd') + "\\p", true, std::string(289, 'd') + "\\@temp.tmp"},
        {std::string(290, 'd') + "\\p", false, ""},  // folder and temporary name need 301 bytes
    };
    for (const Case &c : cases) {
        // Names built to test the limit are traced by their length, which is what sets them apart,
        // instead of by hundreds of equal characters.
        SCOPED_TRACE(c.fileName.size() > 40 ? std::to_string(c.fileName.size()) + " characters"
                                            : c.fileName);
        char name[kTempNameSize];
        size_t letter = 0;
        ASSERT_EQ(c.fits, BuildTempName(c.fileName.c_str(), name, letter));
        // After a refusal neither the buffer nor the letter index is looked at; callers should
        // treat both as having no meaning then.
        if (!c.fits) continue;
        EXPECT_EQ(c.name, name);
        EXPECT_EQ('@', name[letter]);
        // The index points at the '@', the first of the nine characters of the temporary name. For
        // "C:\\data\\p.ini" the folder part takes 8 characters, the full name has 17, and 17 - 9 =
        // 8.
        EXPECT_EQ(c.name.size() - 9, letter);
    }
}

// The comparison ignores case and looks at the very end of the name. "a.rcf" with five characters
// is the shortest that counts; ".rcf" has the ending but nothing before it, and "p.rcfx" has the
// letters but not at the end.
TEST(ProfileName, OnlyNamesLongerThanFourCharactersEndingInRcfAreScrambled) {
    struct Case {
        const char *fileName;
        bool scrambled;
    } cases[] = {
        {"a.rcf", true}, {"C:\\x\\pconfig.RCF", true}, {"p.Rcf", true}, {".rcf", false},
        {"p.rcfx", false}, {"p.rc", false}, {"prcf", false}, {"", false},
    };
    for (const Case &c : cases) EXPECT_EQ(c.scrambled, IsScrambledName(c.fileName)) << c.fileName;
}

}  // namespace

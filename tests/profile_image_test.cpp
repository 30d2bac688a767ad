// The profile engine's byte-image code, in-process: descrambling against the administrators'
// scrambler, the scanning primitives and the temporary name of a rewrite.
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "descramble.h"
#include "rewrite.h"
#include "scan.h"
#include "scramble.h"

namespace {

std::vector<uint8_t> Key() {
    std::vector<uint8_t> key(kScrambleKeySize);
    DeriveScrambleKey(key.data(), key.size());
    return key;
}

std::vector<uint8_t> Descrambled(std::vector<uint8_t> image) {
    EXPECT_TRUE(DescrambleBuffer(image.data(), static_cast<int>(image.size())));
    return image;
}

const uint8_t *Bytes(const std::string &text) {
    return reinterpret_cast<const uint8_t *>(text.data());
}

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
    for (size_t p = 0; p < stored.size(); ++p) stored[p] = static_cast<uint8_t>(p * 37 + 11);
    std::vector<uint8_t> plain = Descrambled(stored);
    for (size_t p = 0; p < stored.size(); ++p)
        ASSERT_EQ(DescrambleByte(stored[p], PermuteIndexBits(p % 256), key.data()), plain[p])
            << "position " << p;
}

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

TEST(Descramble, PrefixDescramblesToThePrefixOfTheWhole) {
    std::vector<uint8_t> stored(1000);
    for (size_t p = 0; p < stored.size(); ++p) stored[p] = static_cast<uint8_t>(p ^ (p >> 3));
    std::vector<uint8_t> whole = Descrambled(stored);
    for (size_t length : {0u, 1u, 255u, 256u, 257u, 999u}) {
        std::vector<uint8_t> prefix = Descrambled({stored.begin(), stored.begin() + length});
        EXPECT_TRUE(std::equal(prefix.begin(), prefix.end(), whole.begin())) << length;
    }
}

TEST(Descramble, LengthZeroOrLessLeavesTheImageAndSucceeds) {
    uint8_t image[4] = {1, 2, 3, 4};
    EXPECT_TRUE(DescrambleBuffer(image, 0));
    EXPECT_TRUE(DescrambleBuffer(image, -5));
    EXPECT_EQ(0, std::memcmp(image, "\1\2\3\4", 4));
}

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
    for (const Case &c : cases)
        EXPECT_EQ(c.result, ShiftPair(c.byte, c.count)) << int(c.byte) << " by " << c.count;
}

TEST(Descramble, PermuteIndexBitsIsOneToOneOnTheLowByte) {
    std::set<uint8_t> seen;
    for (unsigned p = 0; p < 256; ++p) {
        seen.insert(PermuteIndexBits(p));
        EXPECT_EQ(PermuteIndexBits(p), PermuteIndexBits(p + 256 * 7)) << p;
    }
    EXPECT_EQ(256u, seen.size());
}

TEST(Scan, OnlySpaceTabAndCarriageReturnAreBlanks) {
    for (int byte = 0; byte < 256; ++byte)
        EXPECT_EQ(byte == ' ' || byte == '\t' || byte == '\r', IsBlank(static_cast<uint8_t>(byte)))
            << byte;
}

TEST(Scan, FindCharStopsAtTheByteOrTheLimit) {
    const std::string text = "ab=cd=";
    struct Case {
        size_t limit, from;
        bool found;
        size_t to;
    } cases[] = {
        {6, 0, true, 2}, {6, 2, true, 2}, {6, 3, true, 5},
        {5, 3, false, 5},  // the "=" at the limit is outside
        {2, 2, false, 2},  // already at the limit: stays
        {2, 4, false, 4},  // past the limit: stays
    };
    for (const Case &c : cases) {
        size_t index = c.from;
        EXPECT_EQ(c.found, FindChar(Bytes(text), c.limit, index, '=')) << c.from << "/" << c.limit;
        EXPECT_EQ(c.to, index) << c.from << "/" << c.limit;
    }
}

TEST(Scan, TrimmingStopsAtItsBounds) {
    const std::string text = " \t\ra\r \n";
    size_t index = 0;
    SkipBlanks(Bytes(text), 2, index);
    EXPECT_EQ(2u, index);
    SkipBlanks(Bytes(text), text.size(), index);
    EXPECT_EQ(3u, index);
    size_t end = 6;
    TrimBlanksBack(Bytes(text), 5, end);
    EXPECT_EQ(5u, end);
    TrimBlanksBack(Bytes(text), 0, end);
    EXPECT_EQ(4u, end);
    end = 3;
    TrimBlanksBack(Bytes(text), 0, end);
    EXPECT_EQ(0u, end);
}

TEST(Scan, NextLineGivesTrimmedNonEmptyLinesAndTheLastOneWithoutLineEnd) {
    const std::string image = "\r\n  one \r\n\n \t\r\ntwo\rthree\n\f\n last";
    std::vector<std::string> lines;
    size_t pos = 0, start, end;
    while (NextLine(Bytes(image), image.size(), pos, start, end))
        lines.push_back(image.substr(start, end - start));
    EXPECT_EQ((std::vector<std::string>{"one", "two\rthree", "\f", "last"}), lines);
    EXPECT_EQ(image.size(), pos);
    EXPECT_FALSE(NextLine(Bytes(image), image.size(), pos, start, end));

    const std::string blanks = "\n \r\n\t";
    pos = 0;
    EXPECT_FALSE(NextLine(Bytes(blanks), blanks.size(), pos, start, end));
    EXPECT_EQ(blanks.size(), pos);
}

TEST(Scan, ContainsNoCaseFoldsOnlyAsciiLetters) {
    struct Case {
        const char *text, *pattern;
        bool passes;
    } cases[] = {
        {"=Alpha", nullptr, true}, {"", "", true}, {"", "a", false},
        {"=Alpha", "ALPHA", true}, {"=Alpha", "=a", true}, {"=Alpha", "pha", true},
        {"=Alpha", "phas", false},  // runs past the end
        {"=Alph", "alpha", false},  {"[x]", "{X}", false},  // '[' and '{' differ by 0x20 too
        {"\xE9t\xE9", "\xC9T\xC9", false},  // bytes above 127 compare as they are
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.passes, ContainsNoCase(reinterpret_cast<const uint8_t *>(c.text),
                                           std::strlen(c.text), c.pattern))
            << c.text << " / " << (c.pattern != nullptr ? c.pattern : "(null)");
}

TEST(TempName, GoesIntoTheProfileFilesFolderAndMustFitTheWorkingBuffer) {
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
        SCOPED_TRACE(c.fileName.size() > 40 ? std::to_string(c.fileName.size()) + " characters"
                                            : c.fileName);
        char name[kTempNameSize];
        size_t letter = 0;
        ASSERT_EQ(c.fits, BuildTempName(c.fileName.c_str(), name, letter));
        if (!c.fits) continue;
        EXPECT_EQ(c.name, name);
        EXPECT_EQ('@', name[letter]);
        EXPECT_EQ(c.name.size() - 9, letter);
    }
}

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

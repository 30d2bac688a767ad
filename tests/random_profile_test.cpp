// Randomized runs of the profile engine on real files and of the text-copy helpers. Every
// profile operation on disk must give the result and leave the bytes that the byte-level
// search and rewrite give for the same image, leave no temporary file of its own (and clear
// away leftovers once they take all 26 names), and release every heap block; the engine's heap
// blocks end at a no-access page and start out with stale bytes. Settings and seeds:
// random_rounds.h.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "guarded_heap.h"
#include "packet.h"
#include "profile.h"
#include "random_rounds.h"
#include "rcf.h"
#include "rewrite.h"
#include "temp_folder.h"

namespace {

// Profile texts drawn from a few names, so that lookups hit as often as they miss, and from
// the bytes that the syntax gives a meaning to.
class ProfileTexts {
public:
    explicit ProfileTexts(RandomRounds &random) : r_(random) {}

    std::string Section() {
        static const char *const kNames[] = {"S", "s", "Rix", "T", " S ", ""};
        return r_.Pick(kNames);
    }
    std::string Key() {
        static const char *const kNames[] = {"k", "K", "key", "Key1", "DeviceFence1", "a"};
        return r_.Pick(kNames);
    }
    std::string Value() { return r_.Text("vV =;[]x\t\x80", 0, r_.OneIn(8) ? 80 : 6); }
    std::string Blanks() { return r_.Text(" \t\r", 0, 2); }
    std::string LineEnd() {
        static const char *const kEnds[] = {"\r\n", "\n", "\n", " \r\n", "\r"};
        return r_.Pick(kEnds);
    }

    std::string Line() {
        switch (r_.Below(9)) {
        case 0:
        case 1:
            return Blanks() + "[" + Section() + (r_.OneIn(6) ? "" : "]") +
                   (r_.OneIn(4) ? " tail" : "");
        case 2:
            return Blanks() + ";" + Key() + "=" + Value();
        case 3:
            return Blanks();
        case 4:
            return Blanks() + "plain text";
        case 5:
            return r_.Text("ab=[;\x01\xff\t", 1, 12);
        default:
            return Blanks() + Key() + Blanks() + "=" + Blanks() + Value() + Blanks();
        }
    }

    std::string Profile() {
        std::string text;
        for (size_t n = r_.Below(14); n > 0; --n) text += Line() + LineEnd();
        if (r_.OneIn(3)) text += Line();  // a last line without LF
        // Now and then a file near the size limit, padded by a comment.
        if (r_.OneIn(30)) {
            size_t size = r_.Between(59950, 60010);
            if (size > text.size() + 3)
                text += ";" + std::string(size - text.size() - 3, 'x') + "\r\n";
        }
        return text;
    }

private:
    RandomRounds &r_;
};

class ProfileRandomTest : public testing::Test {
protected:
    std::string Path(const std::string &name) const { return folder_.Path() + name; }

    std::vector<std::string> Files() { return FilesIn(folder_.Path()); }

    TempFolder folder_{"korprofile-random"};
};

enum class Op { Lookup, Set, Remove, SectionIsEmpty };

// What the engine must do with one operation on `image` (null: no file), by the byte-level
// search and, for a change, the rewrite, unless the file may not be rewritten. A lookup's value
// goes to `buffer`.
struct Outcome {
    bool result;
    bool rewrites;
    std::string bytes;  // of the rewritten file
};

Outcome Expected(const std::string *image, bool unwritable, Op op, const std::string &section,
                 const char *key, const char *filter, const char *value,
                 std::vector<char> &buffer) {
    std::string bytes = image != nullptr ? *image : std::string();
    // A one-byte block stands for the empty image, as the load gives it.
    std::vector<uint8_t> block(bytes.begin(), bytes.end());
    block.push_back(0);
    size_t size = bytes.size();
    Outcome outcome = {false, false, ""};
    if (size >= kProfileSizeLimit) return outcome;
    ProfileScan scan = ScanProfile(block.data(), size, section.c_str(), key, filter);
    char *target = op == Op::Set ? const_cast<char *>(value) : nullptr;
    int length = 0;
    if (op == Op::Lookup || op == Op::SectionIsEmpty) {
        target = buffer.data();
        length = static_cast<int>(buffer.size());
    }
    ProfileStep step = FinishProfileScan(block.data(), scan, target, length);
    outcome.result = step == ProfileStep::Succeed;
    if (step != ProfileStep::Rewrite || unwritable) return outcome;
    ProfileRewrite rewrite;
    ComposeRewrite(block.data(), size, scan, section.c_str(), key, target, rewrite);
    if (rewrite.size >= kProfileSizeLimit) return outcome;
    outcome.result = outcome.rewrites = true;
    for (size_t i = 0; i < rewrite.count; ++i) {
        outcome.bytes.append(reinterpret_cast<const char *>(rewrite.pieces[i].bytes),
                             rewrite.pieces[i].length);
    }
    return outcome;
}

// A profile on disk, plain or scrambled, and a random sequence of operations on it.
TEST_F(ProfileRandomTest, OperationsOnDiskDoWhatTheByteLevelEngineSays) {
    GuardedHeap heap(GetModuleHandleA(nullptr));
    ASSERT_TRUE(heap.Applied());
    RandomRounds rounds("profile operations on disk");
    size_t operations = 0;
    while (rounds.Next()) {
        ProfileTexts texts(rounds);
        heap.Seed(static_cast<uint32_t>(rounds.Below(1u << 31)));
        bool scrambled = rounds.OneIn(4);
        const std::string fileName = scrambled ? "p.rcf" : "p.ini";
        const std::string name = Path(fileName);
        for (const std::string &file : Files()) {
            SetFileAttributesA(Path(file).c_str(), FILE_ATTRIBUTE_NORMAL);
            DeleteFileA(Path(file).c_str());
        }
        bool exists = !rounds.OneIn(8);
        std::string plain = texts.Profile();
        if (exists) {
            ASSERT_TRUE(scrambled ? WriteScrambledProfile(name.c_str(), plain)
                                  : WriteBytes(name, plain));
        }
        // A read-only profile is read but never rewritten.
        bool readOnly = exists && rounds.OneIn(6);
        if (readOnly) {
            ASSERT_TRUE(SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_READONLY));
        }
        // Temporary files that rewrites of ended processes left: some names, or all 26, which
        // the next rewrite clears away.
        std::set<std::string> leftovers;
        if (rounds.OneIn(8)) {
            bool all = rounds.OneIn(2);
            for (char letter = 'A'; letter <= 'Z'; ++letter) {
                if (all || rounds.OneIn(3)) leftovers.insert(std::string(1, letter) + "temp.tmp");
            }
            for (const std::string &temp : leftovers) ASSERT_TRUE(WriteBytes(Path(temp), "left"));
        }
        for (size_t step = rounds.Between(1, 12); step > 0; --step, ++operations) {
            Op op = static_cast<Op>(rounds.Below(4));
            std::string section = texts.Section(), key = texts.Key(), filter, value;
            bool nullKey = op != Op::Set && rounds.OneIn(5);
            bool withFilter = op != Op::SectionIsEmpty && rounds.OneIn(4);
            if (withFilter) filter = rounds.Text("v =x", 0, 2);
            bool nullValue = op == Op::Set && rounds.OneIn(8);
            if (op == Op::Set) value = texts.Value();
            const char *keyArgument = nullKey || op == Op::SectionIsEmpty ? nullptr : key.c_str();
            const char *filterArgument = withFilter ? filter.c_str() : nullptr;
            std::vector<char> expectedBuffer(op == Op::SectionIsEmpty ? 4 : rounds.Between(1, 300),
                                             '#');
            std::vector<char> buffer = expectedBuffer;
            std::string before;
            bool stored = ReadBytes(name, before);
            Outcome expected =
                Expected(exists ? &plain : nullptr, scrambled || readOnly, op, section, keyArgument,
                         filterArgument, nullValue ? "" : value.c_str(), expectedBuffer);
            bool result = false;
            switch (op) {
            case Op::Lookup:
                result = ProfileGetFilteredString(name.c_str(), section.c_str(), keyArgument,
                                                  filterArgument, buffer.data(),
                                                  static_cast<int>(buffer.size()));
                break;
            case Op::Set:
                result =
                    ProfileSetFilteredString(name.c_str(), section.c_str(), keyArgument,
                                             filterArgument, nullValue ? nullptr : value.c_str());
                break;
            case Op::Remove:
                result = filterArgument == nullptr
                             ? ProfileDeleteKey(name.c_str(), section.c_str(), keyArgument)
                             : ProfileAccess(name.c_str(), section.c_str(), keyArgument,
                                             filterArgument, nullptr, 0);
                break;
            case Op::SectionIsEmpty:
                result = !ProfileSectionIsEmpty(name.c_str(), section.c_str());
                break;
            }
            SCOPED_TRACE(testing::Message()
                         << "operation " << static_cast<int>(op) << " on " << fileName
                         << (exists ? "" : " (missing)") << (readOnly ? " (read-only)" : "")
                         << ", section \"" << section << "\", key "
                         << (keyArgument ? keyArgument : "null") << ", filter "
                         << (filterArgument ? filterArgument : "null") << ", value \"" << value
                         << "\"; the profile:\n"
                         << (exists ? plain : "(none)"));
            ASSERT_EQ(expected.result, result);
            if (op == Op::Lookup) {
                ASSERT_EQ(expectedBuffer, buffer);
            }
            std::string after;
            if (expected.rewrites) {
                if (leftovers.size() == 26) leftovers.clear();
                plain = expected.bytes;
                exists = true;
                ASSERT_TRUE(ReadBytes(name, after));
                ASSERT_EQ(plain, after);
            } else {
                ASSERT_EQ(stored, ReadBytes(name, after));
                ASSERT_EQ(before, after) << "the file changed without a rewrite";
            }
            std::set<std::string> files = leftovers;
            if (exists) files.insert(fileName);
            ASSERT_EQ(std::vector<std::string>(files.begin(), files.end()), Files());
            ASSERT_EQ(0u, heap.LiveBlocks()) << "a heap block outlived the call";
        }
    }
    std::printf("[ random   ] %zu operations\n", operations);
}

// The text-copy helpers between caller buffers and request fields, with every text and buffer
// placed against a no-access page: a byte read or written past one faults.
// A text of at most sourceSize bytes copied out to a buffer of bufferSize bytes that holds
// `before`: at most bufferSize - 1 characters and zeros up to its end; nothing without a buffer.
std::string CopiedOut(const std::string &source, size_t sourceSize, const std::string &before,
                      bool nullBuffer) {
    if (nullBuffer || before.empty()) return before;
    size_t length = std::min({source.find('\0'), sourceSize, before.size() - 1});
    return source.substr(0, length) + std::string(before.size() - length, '\0');
}

TEST(TextCopyRandomTest, CopiesStayInsideTheirTextsAndBuffers) {
    RandomRounds rounds("text-copy helpers");
    const std::string kAlphabet = "abc XYZ*\x80\xff";
    while (rounds.Next()) {
        // Into a field: at most the field's size, then the field's last byte is NUL.
        size_t fieldSize = rounds.Between(1, 64);
        std::string text = rounds.Text(kAlphabet, 0, 80);
        GuardedBytes textBytes(text.size() + 1);
        std::memcpy(textBytes.Text(), text.c_str(), text.size() + 1);
        GuardedBytes field(fieldSize);
        std::string stale = rounds.Text(kAlphabet, fieldSize, fieldSize);
        std::memcpy(field.Text(), stale.data(), fieldSize);
        bool nullText = rounds.OneIn(10);
        kor::CopyTextIn(field.Bytes(), fieldSize, nullText ? nullptr : textBytes.Text());
        std::string expected = stale;
        if (!nullText) {
            size_t n = std::min(text.size(), fieldSize);
            expected.replace(0, n, text, 0, n);
            if (n < fieldSize) expected[n] = '\0';
        }
        expected[fieldSize - 1] = '\0';
        ASSERT_EQ(expected, std::string(field.Text(), fieldSize)) << "text \"" << text << "\"";

        // Out of a field that need not hold a NUL, into a caller's buffer; and out of a
        // request's last field.
        size_t sourceSize = rounds.Between(1, 64);
        std::string source = rounds.Text(kAlphabet + std::string(2, '\0'), sourceSize, sourceSize);
        GuardedBytes sourceBytes(sourceSize);
        std::memcpy(sourceBytes.Text(), source.data(), sourceSize);
        ASSERT_EQ(std::min(source.find('\0'), sourceSize),
                  kor::FieldTextLength(sourceBytes.Text(), sourceSize));
        std::string request = rounds.Text(kAlphabet + std::string(2, '\0'), 128, 128);
        GuardedBytes requestBytes(sizeof(KorRequest));
        std::memcpy(requestBytes.Text(), request.data(), 128);
        size_t offset = rounds.Between(0, 127);
        for (bool fromRequest : {false, true}) {
            size_t bufferSize = rounds.Between(0, 80);
            GuardedBytes buffer(bufferSize);
            std::string before = rounds.Text(kAlphabet, bufferSize, bufferSize);
            std::memcpy(buffer.Text(), before.data(), bufferSize);
            bool nullBuffer = rounds.OneIn(10);
            char *out = nullBuffer ? nullptr : buffer.Text();
            size_t stored = fromRequest
                                ? kor::GetText(*reinterpret_cast<KorRequest *>(requestBytes.Text()),
                                               offset, 128 - offset, out, bufferSize)
                                : kor::CopyTextOut(out, bufferSize, sourceBytes.Text(), sourceSize);
            std::string want =
                fromRequest ? CopiedOut(request.substr(offset), 128 - offset, before, nullBuffer)
                            : CopiedOut(source, sourceSize, before, nullBuffer);
            ASSERT_EQ(want, std::string(buffer.Text(), bufferSize))
                << (fromRequest ? "request" : "source") << " \"" << (fromRequest ? request : source)
                << "\"";
            ASSERT_EQ(nullBuffer || bufferSize == 0 ? 0 : std::strlen(want.c_str()), stored);
        }
    }
}

}  // namespace

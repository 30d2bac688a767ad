// Randomized runs of the profile engine on real files and of the text-copy helpers. Every
// profile operation on disk must give the result and leave the bytes that the byte-level
// search and rewrite give for the same image, leave the file's attributes as they were unless
// it rewrote the file, leave no temporary file of its own (and clear away leftovers once they
// take all 26 names), and release every heap block; the engine's heap blocks end at a
// no-access page and start out with stale bytes. Settings and seeds: random_rounds.h.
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

// What stands between the engine and the file: whether it can load it (no other handle holds
// it without sharing), may rewrite it (not scrambled, not read-only) and can put a new file in
// its place (no other handle holds it without delete sharing).
struct Access {
    bool loads = true, rewrites = true, replaces = true;
};

// What the engine must do with one operation on `image` (null: no file), by the byte-level
// search and, for a change, the rewrite, as far as `access` lets it. A lookup's value goes to
// `buffer`.
struct Outcome {
    bool result;
    bool tries;     // a temporary file is made
    bool rewrites;  // and takes the file's place
    std::string bytes;  // of the rewritten file
};

Outcome Expected(const std::string *image, Access access, Op op, const std::string &section,
                 const char *key, const char *filter, const char *value,
                 std::vector<char> &buffer) {
    std::string bytes = image != nullptr ? *image : std::string();
    // A one-byte block stands for the empty image, as the load gives it.
    std::vector<uint8_t> block(bytes.begin(), bytes.end());
    block.push_back(0);
    size_t size = bytes.size();
    Outcome outcome = {false, false, false, ""};
    if (size >= kProfileSizeLimit || !access.loads) return outcome;
    ProfileScan scan = ScanProfile(block.data(), size, section.c_str(), key, filter);
    char *target = op == Op::Set ? const_cast<char *>(value) : nullptr;
    int length = 0;
    if (op == Op::Lookup || op == Op::SectionIsEmpty) {
        target = buffer.data();
        length = static_cast<int>(buffer.size());
    }
    ProfileStep step = FinishProfileScan(block.data(), scan, target, length);
    outcome.result = step == ProfileStep::Succeed;
    if (step != ProfileStep::Rewrite || !access.rewrites) return outcome;
    ProfileRewrite rewrite;
    ComposeRewrite(block.data(), size, scan, section.c_str(), key, target, rewrite);
    if (rewrite.size >= kProfileSizeLimit) return outcome;
    outcome.tries = true;
    if (!access.replaces) return outcome;
    outcome.result = outcome.rewrites = true;
    for (size_t i = 0; i < rewrite.count; ++i) {
        outcome.bytes.append(reinterpret_cast<const char *>(rewrite.pieces[i].bytes),
                             rewrite.pieces[i].length);
    }
    return outcome;
}

// Runs one operation of the engine; a lookup's value goes to `buffer`.
bool Perform(Op op, const std::string &name, const std::string &section, const char *key,
             const char *filter, const char *value, std::vector<char> &buffer) {
    switch (op) {
    case Op::Lookup:
        return ProfileGetFilteredString(name.c_str(), section.c_str(), key, filter,
                                        buffer.data(), static_cast<int>(buffer.size()));
    case Op::Set:
        return ProfileSetFilteredString(name.c_str(), section.c_str(), key, filter, value);
    case Op::Remove:
        return filter == nullptr
                   ? ProfileDeleteKey(name.c_str(), section.c_str(), key)
                   : ProfileAccess(name.c_str(), section.c_str(), key, filter, nullptr, 0);
    case Op::SectionIsEmpty:
        return !ProfileSectionIsEmpty(name.c_str(), section.c_str());
    }
    return false;
}

// A profile on disk, plain or scrambled, and a random sequence of operations on it.
TEST_F(ProfileRandomTest, OperationsOnDiskDoWhatTheByteLevelEngineSays) {
    GuardedHeap heap(GetModuleHandleA(nullptr));
    ASSERT_TRUE(heap.Applied());
    // The attributes of a file that a rewrite makes.
    ASSERT_TRUE(WriteBytes(Path("fresh"), ""));
    const DWORD fresh = GetFileAttributesA(Path("fresh").c_str());
    ASSERT_TRUE(DeleteFileA(Path("fresh").c_str()));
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
        // A read-only profile is read but never rewritten, and no operation but a rewrite
        // changes a profile's attributes.
        DWORD attributes = fresh;
        if (exists) {
            ASSERT_TRUE(scrambled ? WriteScrambledProfile(name.c_str(), plain)
                                  : WriteBytes(name, plain));
            static const DWORD kAttributes[] = {
                FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_HIDDEN,
                FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN,
                FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_NORMAL};
            if (rounds.OneIn(3)) {
                ASSERT_TRUE(SetFileAttributesA(name.c_str(), rounds.Pick(kAttributes)));
            }
            attributes = GetFileAttributesA(name.c_str());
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
            // Now and then another program holds the profile during the operation: without
            // sharing, so that it cannot be opened, or without delete sharing, so that it
            // cannot be replaced.
            Access access;
            access.rewrites = !scrambled && (attributes & FILE_ATTRIBUTE_READONLY) == 0;
            DWORD holdSharing = 0;
            bool held = exists && rounds.OneIn(5);
            if (held) {
                holdSharing = rounds.OneIn(2) ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
                access.loads = holdSharing != 0;
                access.replaces = false;
            }
            HANDLE holder = held ? CreateFileA(name.c_str(), GENERIC_READ, holdSharing, nullptr,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                                 : INVALID_HANDLE_VALUE;
            ASSERT_EQ(held, holder != INVALID_HANDLE_VALUE);
            Outcome expected =
                Expected(exists ? &plain : nullptr, access, op, section, keyArgument,
                         filterArgument, nullValue ? "" : value.c_str(), expectedBuffer);
            bool result = Perform(op, name, section, keyArgument, filterArgument,
                                  nullValue ? nullptr : value.c_str(), buffer);
            if (held) CloseHandle(holder);
            SCOPED_TRACE(testing::Message()
                         << "operation " << static_cast<int>(op) << " on " << fileName
                         << (exists ? "" : " (missing)") << ", attributes " << std::hex
                         << attributes << std::dec
                         << (held ? holdSharing == 0 ? ", held without sharing"
                                                     : ", held without delete sharing"
                                  : "")
                         << ", section \"" << section << "\", key "
                         << (keyArgument ? keyArgument : "null") << ", filter "
                         << (filterArgument ? filterArgument : "null") << ", value \"" << value
                         << "\"; the profile:\n"
                         << (exists ? plain : "(none)"));
            ASSERT_EQ(expected.result, result);
            if (op == Op::Lookup) {
                ASSERT_EQ(expectedBuffer, buffer);
            }
            if (expected.tries && leftovers.size() == 26) leftovers.clear();
            std::string after;
            if (expected.rewrites) {
                plain = expected.bytes;
                exists = true;
                attributes = fresh;
                ASSERT_TRUE(ReadBytes(name, after));
                ASSERT_EQ(plain, after);
            } else {
                ASSERT_EQ(stored, ReadBytes(name, after));
                ASSERT_EQ(before, after) << "the file changed without a rewrite";
            }
            if (exists) {
                ASSERT_EQ(attributes, GetFileAttributesA(name.c_str()));
            }
            std::set<std::string> files = leftovers;
            if (exists) files.insert(fileName);
            ASSERT_EQ(std::vector<std::string>(files.begin(), files.end()), Files());
            ASSERT_EQ(0u, heap.LiveBlocks()) << "a heap block outlived the call";
        }
    }
    std::printf("[ random   ] %zu operations\n", operations);
}

// Profile paths of every length from 250 to 300 characters, split at random between a folder
// and a file name: reading and writing agree. Where the engine reads the path, lookups give
// what the byte-level search gives and a change is either written as the rewrite says or
// refused with the file as it was; where it cannot read it, every operation fails and no file
// appears. A path within MAX_PATH characters, and a rewrite whose temporary name is too, work.
TEST_F(ProfileRandomTest, LongPathsReadAndWriteAlike) {
    RandomRounds rounds("profile paths of 250 to 300 characters");
    while (rounds.Next()) {
        ProfileTexts texts(rounds);
        TempFolder base("korprofile-long");
        for (size_t length = 250; length <= 300; ++length) {
            // A folder below the base and a name ending in ".ini", each at most 255 characters.
            const std::string head = std::to_string(length) + "_";
            size_t rest = length - base.Path().size() - 1;
            size_t nameLength = rounds.Between(std::max<size_t>(5, rest > 255 ? rest - 255 : 0),
                                               std::min<size_t>(255, rest - head.size() - 1));
            std::string folder =
                base.Path() + head + std::string(rest - nameLength - head.size(), 'd');
            ASSERT_TRUE(MakeFolder(folder));
            const std::string name = folder + "\\" + std::string(nameLength - 4, 'n') + ".ini";
            ASSERT_EQ(length, name.size());
            SCOPED_TRACE(testing::Message() << "path of " << length << " characters, its folder "
                                            << folder.size());
            bool exists = rounds.OneIn(2);
            std::string plain = exists ? "[S]\r\nk=v\r\n" + texts.Profile() : "";
            if (exists) {
                ASSERT_TRUE(WriteBytes(name, plain));
            }
            char probe[8];
            bool reads = !exists || ProfileGetString(name.c_str(), "S", "k", probe, sizeof probe);
            if (!exists && !ProfileDeleteKey(name.c_str(), "S", "k")) reads = false;
            bool writes = true;  // until a change is refused
            // A file at the size limit does not load, wherever it lies.
            if (length <= MAX_PATH && plain.size() < kProfileSizeLimit) {
                ASSERT_TRUE(reads);
            }
            for (size_t step = rounds.Between(1, 6); step > 0; --step) {
                Op op = rounds.OneIn(2) ? Op::Set : static_cast<Op>(rounds.Below(4));
                std::string section = texts.Section(), key = texts.Key(), value = texts.Value();
                const char *keyArgument = op == Op::SectionIsEmpty ? nullptr : key.c_str();
                std::vector<char> expectedBuffer(op == Op::SectionIsEmpty ? 4 : 40, '#');
                std::vector<char> buffer = expectedBuffer;
                Access access;
                access.loads = reads;
                Outcome expected = Expected(exists ? &plain : nullptr, access, op, section,
                                            keyArgument, nullptr, value.c_str(), expectedBuffer);
                bool result =
                    Perform(op, name, section, keyArgument, nullptr, value.c_str(), buffer);
                SCOPED_TRACE(testing::Message()
                             << "operation " << static_cast<int>(op) << ", section \"" << section
                             << "\", key " << key << ", value \"" << value << "\"");
                std::string after;
                bool stored = ReadBytes(name, after);
                if (expected.rewrites && !result) {
                    // Refused: then every change is, and the file is as it was.
                    writes = false;
                } else {
                    ASSERT_EQ(expected.result, result);
                    if (op == Op::Lookup) {
                        ASSERT_EQ(expectedBuffer, buffer);
                    }
                    if (expected.rewrites) {
                        ASSERT_TRUE(writes) << "a change was written after one was refused";
                        plain = expected.bytes;
                        exists = true;
                    }
                }
                ASSERT_EQ(exists, stored);
                ASSERT_EQ(plain, after);
                std::vector<std::string> files = FilesIn(folder + "\\");
                ASSERT_EQ(exists ? 1u : 0u, files.size());
            }
            if (folder.size() + 1 + std::strlen("Atemp.tmp") <= MAX_PATH && length <= MAX_PATH) {
                ASSERT_TRUE(writes);
            }
        }
    }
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

// The profile engine on real files in a temporary folder: lookups, the bytes a set or remove
// writes, the temporary names of a rewrite, scrambled files and the load's limits.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "profile.h"
#include "profile_file.h"
#include "rcf.h"
#include "temp_folder.h"

namespace {

// A null entry stands for a file that does not exist, and the tables compare it by pointer, so the
// literal "" stays what it says: a file that exists and has no bytes.
const char *const kMissing = nullptr;

// Gtest builds a new fixture object for each test, so each one starts with a folder of its own.
// That lets the tests compare the folder's whole listing with an expected list, and a leftover
// temporary file shows up as a failure.
class ProfileFileTest : public testing::Test {
protected:
    // Tests that change the current folder leave it before the folder is removed.
    void TearDown() override { SetCurrentDirectoryA("C:\\"); }

    // Joins the two parts as they are, so the folder's path has to end in a separator.
    std::string Path(const std::string &name) const { return folder_.Path() + name; }

    // A failed ASSERT returns from this helper alone: the test is marked as failed but goes on to
    // its next statement.
    void Write(const std::string &name, const std::string &bytes) {
        ASSERT_TRUE(WriteBytes(Path(name), bytes)) << name;
    }

    // The file's bytes, or "<missing>".
    std::string Read(const std::string &name) {
        // The marker keeps a file that cannot be read apart from an empty one, which gives "".
        std::string bytes;
        return ReadBytes(Path(name), bytes) ? bytes : "<missing>";
    }

    // Expected lists are compared element by element, so they have to be in the order of this
    // listing: ascending by byte value, capitals before small letters.
    std::vector<std::string> Files() { return FilesIn(folder_.Path()); }

    // Identifies the file itself rather than its content: a rewrite puts another file in place.
    uint64_t Identity(const std::string &name) {
        // Access 0 is enough to query a file's information and asks for neither reading nor
        // writing its content.
        HANDLE file = CreateFileA(Path(name).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        BY_HANDLE_FILE_INFORMATION info = {};
        // A failed open is reported here as well, since the query fails on an invalid handle; the
        // result is then 0, from the zeroed structure.
        EXPECT_TRUE(GetFileInformationByHandle(file, &info)) << name;
        CloseHandle(file);
        // Joins the two halves into one number: high 1 and low 2 give 0x100000002. An index tells
        // files apart within one volume, which holds here because the compared files lie in the
        // same folder.
        return (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }

    // Takes the text in the clear; the file then holds the scrambled form of it, so Read() on it
    // does not give the text back.
    void WriteScrambled(const std::string &name, const std::string &plain) {
        ASSERT_TRUE(WriteScrambledProfile(Path(name).c_str(), plain)) << name;
    }

    // Destroyed with the fixture, after TearDown has run; that order is what gives TearDown the
    // chance to leave the folder first.
    TempFolder folder_{"korprofile"};
};

// One lookup and its outcome. The length counts the terminator, so length 4 on "abcdef" gives
// "abc". A null key asks for the first key line of the section, and a null or empty filter lets
// any line pass.
struct LookupCase {
    const char *what;
    std::string content;
    const char *section, *key, *filter;
    int length;
    const char *value;  // null: not found
};

// Besides the result, each row checks that the lookup writes nothing past the value's terminator,
// nothing at all when it finds nothing, and leaves the file's bytes alone.
TEST_F(ProfileFileTest, LookupFindsTheFirstMatchingKeyLineOfTheFirstMatchingSection) {
    // The filter rows fix what a filter is matched against: the text that follows the key's name,
    // searched anywhere and without regard to case. For "k=beta" that text is "=beta", so "BET"
    // and "=b" both pass, while the filter "key" fails on "key=a" because only "=a" is searched.
    const LookupCase cases[] = {
        {"blanks around key, = and value, CR LF, key in other case",
         "[S]\r\n \t Key \t=  a b\t c \t\r\n", "S", "KEY", nullptr, 40, "a b\t c"},
        {"two =", "[S]\nk=a=b\n", "S", "k", nullptr, 40, "a=b"},
        {"cut to length - 1", "[S]\nk=abcdef\n", "S", "k", nullptr, 4, "abc"},
        {"length 1 gives empty", "[S]\nk=abcdef\n", "S", "k", nullptr, 1, ""},
        {"exactly length - 1", "[S]\nk=abcdef\n", "S", "k", nullptr, 7, "abcdef"},
        {"empty value", "[S]\nk=  \t\nz=1\n", "S", "k", nullptr, 40, ""},
        // 6
        {"key with one more character", "[S]\nkey1=x\n", "S", "key", nullptr, 40, nullptr},
        {"key with one less character", "[S]\nke=x\n", "S", "key", nullptr, 40, nullptr},
        {"section in other case", "[sEcT]\nk=v\n", "SeCt", "k", nullptr, 40, "v"},
        {"duplicate key: first wins", "[S]\nk=first\nk=second\n", "S", "k", nullptr, 40, "first"},
        {"filter picks a later line", "[S]\nk=alpha\nk=beta\n", "S", "k", "BET", 40, "beta"},
        {"filter covers the =", "[S]\nk=alpha\nk=beta\n", "S", "k", "=b", 40, "beta"},
        // 12
        {"filter covers the blanks before =", "[S]\nk=a\nk \t=b\n", "S", "k", " \t=", 40, "b"},
        {"filter never sees the key", "[S]\nkey=a\n", "S", "key", "key", 40, nullptr},
        {"empty filter is no filter", "[S]\nk=alpha\n", "S", "k", "", 40, "alpha"},
        {"null key takes the first key line", "[S]\n;c=1\nnote\n x = 1 \n", "S", nullptr, nullptr,
         40, "1"},
        {"text after ]", "[S] more ] text\nk=v\n", "S", "k", nullptr, 40, "v"},
        {"blanks inside brackets belong to the name", "[ S ]\nk=v\n", "S", "k", nullptr, 40, nullptr},
        // 18
        {"blanks inside brackets matched literally", "[ S ]\nk=v\n", " S ", "k", nullptr, 40, "v"},
        {"header with blanks in front", " \t[S]\nk=v\n", "S", "k", nullptr, 40, "v"},
        {"[ without ] outside the section is ignored", "[S\n[S\nk=w\n[S]\nk=v\n", "S", "k",
         nullptr, 40, "v"},
        {"[ without ] inside the section ends it", "[S]\n[broken\nk=v\n", "S", "k", nullptr, 40,
         nullptr},
        {"a second header of the section is not searched", "[S]\na=1\n[T]\n[S]\nk=v\n", "S", "k",
         nullptr, 40, nullptr},
        {"key above the first header", "k=v\n[S]\n", "S", "k", nullptr, 40, nullptr},
        // 24
        {"comments, blank and plain lines inside", "[S]\n;k=c\n\n \r\nplain\n\tk=v\n", "S", "k",
         nullptr, 40, "v"},
        {"comment with blanks in front", "[S]\n  ;k=c\nk=v\n", "S", "k", nullptr, 40, "v"},
        {"last line without LF", "[S]\r\nk = v  ", "S", "k", nullptr, 40, "v"},
        {"CR alone ends no line", "[S]\rk=v\r", "S", "k", nullptr, 40, nullptr},
        {"section absent", "[T]\nk=v\n", "S", "k", nullptr, 40, nullptr},
        {"value holds brackets and ;", "[S]\nk=[x];y\n", "S", "k", nullptr, 40, "[x];y"},
        // 30
        {"empty file", "", "S", "k", nullptr, 40, nullptr},
    };
    for (const LookupCase &c : cases) {
        SCOPED_TRACE(c.what);
        Write("p.ini", c.content);
        // Eight bytes more than the lookup is told about, all '#', so that a write beyond the
        // given length becomes visible.
        std::vector<char> buffer(c.length + 8, '#');
        bool found = ProfileGetFilteredString(Path("p.ini").c_str(), c.section, c.key, c.filter,
                                              buffer.data(), c.length);
        ASSERT_EQ(c.value != nullptr, found);
        // Index of the first byte that must still be '#'. It stays 0 for a failed lookup, which
        // has to leave the whole buffer alone. For "abc" with length 4 the buffer has 12 bytes,
        // the index becomes 4, and the last 8 must be '#'.
        size_t untouched = 0;
        if (found) {
            EXPECT_EQ(std::string(c.value), buffer.data());
            untouched = std::strlen(c.value) + 1;
        }
        EXPECT_EQ(std::string(buffer.size() - untouched, '#'),
                  std::string(buffer.begin() + untouched, buffer.end()));
        EXPECT_EQ(c.content, Read("p.ini"));
    }
}

// The three sizes lie on both sides of the limit: 59,999 bytes load, 60,000 and 60,001 do not. The
// filler is one long comment line, so it adds neither keys nor sections.
TEST_F(ProfileFileTest, FilesOfSixtyThousandBytesOrMoreDoNotLoad) {
    const std::string head = "[S]\r\nk=v\r\n;";
    for (size_t size : {59999u, 60000u, 60001u}) {
        SCOPED_TRACE(size);
        Write("p.ini", head + std::string(size - head.size(), 'x'));
        char value[8];
        bool loads = size < 60000;
        EXPECT_EQ(loads, ProfileGetString(Path("p.ini").c_str(), "S", "k", value, sizeof value));
        // Replaces "v" by a value of the same length, so the 59,999-byte file keeps its size and
        // still loads for the removal that follows.
        EXPECT_EQ(loads, ProfileSetString(Path("p.ini").c_str(), "S", "k", "w"));
        // Removing an absent key succeeds on a file that loads, so a failure here comes from the
        // load and not from the missing key.
        EXPECT_EQ(loads, ProfileDeleteKey(Path("p.ini").c_str(), "S", "absent"));
        EXPECT_EQ((std::vector<std::string>{"p.ini"}), Files());
    }
}

// The limit holds for the result of a rewrite too. The old value is one byte long, so ten
// characters give 59,989 + 10 = 59,999 bytes and are written, while eleven give 60,000 and are
// refused with the old file left in place.
TEST_F(ProfileFileTest, RewriteThatWouldReachTheSizeLimitIsRefused) {
    const std::string head = "[S]\r\nk=v\r\n;";
    const std::string before = head + std::string(59990 - head.size(), 'x');
    const std::string name = Path("p.ini");
    struct Case {
        const char *value;
        bool written;  // the new file has 59,990 - 1 + the value's length bytes
    } cases[] = {{"0123456789", true}, {"01234567890", false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        Write("p.ini", before);
        EXPECT_EQ(c.written, ProfileSetString(name.c_str(), "S", "k", c.value));
        EXPECT_EQ(c.written ? 59989 + std::strlen(c.value) : before.size(), Read("p.ini").size());
        EXPECT_EQ((std::vector<std::string>{"p.ini"}), Files());
    }
}

// A null buffer or a length of 0 turns the lookup into a question of existence: the value is
// neither copied nor cut, and a buffer passed with length 0 keeps its "##". A negative length is
// refused even though the key exists.
TEST_F(ProfileFileTest, GetStringWithoutBufferReportsWhetherTheKeyExists) {
    Write("p.ini", "[S]\nk=a value longer than ten bytes\n");
    const std::string name = Path("p.ini");
    char buffer[4] = "##";
    EXPECT_TRUE(ProfileGetString(name.c_str(), "S", "k", nullptr, 40));
    EXPECT_TRUE(ProfileGetString(name.c_str(), "S", "k", buffer, 0));
    EXPECT_STREQ("##", buffer);
    EXPECT_FALSE(ProfileGetString(name.c_str(), "S", "x", nullptr, 0));
    EXPECT_FALSE(ProfileGetString(name.c_str(), "S", "k", buffer, -1));
}

// The length picks the operation in ProfileAccess: 0 sets the value, a positive one looks it up. A
// lookup without a buffer is refused here, unlike in ProfileGetString, and a null key, which a
// lookup accepts, is refused for a set.
TEST_F(ProfileFileTest, AccessRefusesArgumentsItCannotServe) {
    Write("p.ini", "[S]\r\nk=v\r\n");
    const std::string name = Path("p.ini");
    char value[8] = "";
    // An array and not a literal, because the value parameter serves both directions and is a
    // pointer to writable characters.
    char newValue[] = "w";
    struct Case {
        const char *what, *fileName, *section, *key;
        char *value;
        int length;
    } cases[] = {
        {"no file name", nullptr, "S", "k", value, sizeof value},
        {"no section", name.c_str(), nullptr, "k", value, sizeof value},
        {"lookup without a buffer", name.c_str(), "S", "k", nullptr, sizeof value},
        {"negative length", name.c_str(), "S", "k", value, -1},
        {"set without a key", name.c_str(), "S", nullptr, newValue, 0},
    };
    for (const Case &c : cases)
        EXPECT_FALSE(ProfileAccess(c.fileName, c.section, c.key, nullptr, c.value, c.length)) << c.what;
    // The last row asks for a set, so the unchanged bytes show that a refused call stops before it
    // writes.
    EXPECT_EQ("[S]\r\nk=v\r\n", Read("p.ini"));
    EXPECT_EQ((std::vector<std::string>{"p.ini"}), Files());
}

// A missing file and an absent section both count as empty, and so does a section of comments and
// plain lines. A line that begins with "=" counts as a key line although its key has no
// characters.
TEST_F(ProfileFileTest, SectionIsEmptyWithoutAKeyLine) {
    struct Case {
        const char *content;  // null: missing file
        bool empty;
    } cases[] = {
        {kMissing, true},         {"[T]\nk=v\n", true},       {"[S]\n;k=v\nplain\n[T]\nk=v", true},
        {"[S]\nplain\nk=v\n", false}, {"[S]\n=v\n", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.content != kMissing ? c.content : "missing file");
        // Clears away the file of the row before, so that the missing-file row does not depend on
        // its place in the table.
        DeleteFileA(Path("p.ini").c_str());
        if (c.content != kMissing) Write("p.ini", c.content);
        EXPECT_EQ(c.empty, ProfileSectionIsEmpty(Path("p.ini").c_str(), "S"));
    }
}

enum class Op { Set, Remove };

// One change to section "S". A removal uses neither filter nor value. The last field says whether
// another file must have taken the old one's place; it is checked only where a file exists both
// before and after.
struct ChangeCase {
    const char *what;
    const char *before;  // null: missing file
    Op op;
    const char *key, *filter, *value;
    bool result;
    const char *after;  // null: missing file
    bool rewritten;
};

// Lines that a set writes end in CR LF whatever the rest of the file uses; the other lines keep
// their own ends. A new section is put in as CR LF, header, key line. After "b=2" with its line
// end this leaves a blank line, after "b=2" without one it just ends that line, and in a missing
// file it becomes a blank first line.
TEST_F(ProfileFileTest, SetAndRemoveWriteExactlyTheseBytes) {
    // Two blank lines stand above the key, one of them made of spaces, and the key line has blanks
    // around its parts. Both blank lines go when the key line is replaced or removed.
    const char *const withBlanks = "; top\r\n[S]\r\na=1\r\n\r\n  \r\n k = old \r\nz=2\r\n";
    const ChangeCase cases[] = {
        {"set replaces the line and the blank lines above it", withBlanks, Op::Set, "k", nullptr,
         "new", true, "; top\r\n[S]\r\na=1\r\nk=new\r\nz=2\r\n", true},
        {"set writes the key as passed", withBlanks, Op::Set, "K", nullptr, "n e w", true,
         "; top\r\n[S]\r\na=1\r\nK=n e w\r\nz=2\r\n", true},
        {"remove drops the line and the blank lines above it", withBlanks, Op::Remove, "k",
         nullptr, nullptr, true, "; top\r\n[S]\r\na=1\r\nz=2\r\n", true},
        {"replaced last line without LF", "[S]\nk=old", Op::Set, "k", nullptr, "new", true,
         "[S]\nk=new\r\n", true},
        {"filtered set replaces the line that passes", "[S]\r\nk=alpha\r\nk=beta\r\n", Op::Set,
         "k", "BETA", "gamma", true, "[S]\r\nk=alpha\r\nk=gamma\r\n", true},
        // 5
        {"new key after the last entry, before trailing comments",
         "[S]\r\na=1\r\nplain\r\n; tail\r\n\r\n[T]\r\nb=2\r\n", Op::Set, "k", nullptr, "v", true,
         "[S]\r\na=1\r\nplain\r\nk=v\r\n; tail\r\n\r\n[T]\r\nb=2\r\n", true},
        {"new key in an empty section", "[S] x\n;c\n", Op::Set, "k", nullptr, "v", true,
         "[S] x\nk=v\r\n;c\n", true},
        {"new key after a last entry without LF", "[S]\r\na=1", Op::Set, "k", nullptr, "v", true,
         "[S]\r\na=1\r\nk=v\r\n", true},
        {"new key after a header without LF", "[S]", Op::Set, "k", nullptr, "v", true,
         "[S]\r\nk=v\r\n", true},
        {"new section after a last line with LF", "[T]\r\nb=2\r\n", Op::Set, "k", nullptr, "v",
         true, "[T]\r\nb=2\r\n\r\n[S]\r\nk=v\r\n", true},
        // 10
        {"new section after a last line without LF", "[T]\r\nb=2", Op::Set, "k", nullptr, "v",
         true, "[T]\r\nb=2\r\n[S]\r\nk=v\r\n", true},
        {"set on a missing file", kMissing, Op::Set, "k", nullptr, "v", true, "\r\n[S]\r\nk=v\r\n",
         true},
        {"null value sets the empty value", "[S]\r\nk=v\r\n", Op::Set, "k", nullptr, nullptr, true,
         "[S]\r\nk=\r\n", true},
        {"equal value in other case: no rewrite", "[S]\r\nk = Value \r\n", Op::Set, "k", nullptr,
         "vALUE", true, "[S]\r\nk = Value \r\n", false},
        {"value of the same length that differs", "[S]\r\nk=Value\r\n", Op::Set, "k", nullptr,
         "Valve", true, "[S]\r\nk=Valve\r\n", true},
        // 15
        {"value that begins the same way", "[S]\r\nk=Value\r\n", Op::Set, "k", nullptr, "Val",
         true, "[S]\r\nk=Val\r\n", true},
        {"remove of an absent key: no rewrite", "[S]\r\nk=v\r\n", Op::Remove, "x", nullptr,
         nullptr, true, "[S]\r\nk=v\r\n", false},
        {"remove in an absent section: no rewrite", "[T]\r\nk=v\r\n", Op::Remove, "k", nullptr,
         nullptr, true, "[T]\r\nk=v\r\n", false},
        {"remove on a missing file creates nothing", kMissing, Op::Remove, "k", nullptr, nullptr,
         true, kMissing, false},
    };
    for (const ChangeCase &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string name = Path("p.ini");
        DeleteFileA(name.c_str());
        if (c.before != kMissing) Write("p.ini", c.before);
        // Has to be taken before the change, as the old file may be gone afterwards. The 0 for a
        // missing file is never compared.
        uint64_t identity = c.before != kMissing ? Identity("p.ini") : 0;
        bool result = c.op == Op::Remove ? ProfileDeleteKey(name.c_str(), "S", c.key)
                                         : ProfileSetFilteredString(name.c_str(), "S", c.key,
                                                                    c.filter, c.value);
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(c.after != kMissing ? c.after : "<missing>", Read("p.ini"));
        // Equal bytes alone could not show that a rewrite was skipped, so the identity of the file
        // is compared as well.
        if (c.before != kMissing && c.after != kMissing) {
            EXPECT_EQ(c.rewritten, identity != Identity("p.ini"));
        }
        // The listing shows that no temporary file stays behind, and that a removal on a missing
        // file does not create one.
        EXPECT_EQ(c.after != kMissing ? std::vector<std::string>{"p.ini"} : std::vector<std::string>{},
                  Files());
    }
}

// Each round occupies one more letter and keeps the earlier ones, so the rewrite has to move on:
// with A taken it needs B, and with A to Y taken only Z is left.
TEST_F(ProfileFileTest, RewriteTakesTheFirstFreeTemporaryNameFromAToZ) {
    const std::string name = Path("p.ini");
    std::vector<std::string> taken;
    for (char letter = 'A'; letter <= 'Y'; ++letter) {
        taken.push_back(std::string(1, letter) + "temp.tmp");
        Write(taken.back(), "mine");
        SCOPED_TRACE(taken.back() + " taken");
        Write("p.ini", "[S]\r\nk=v\r\n");
        // The value carries the letter of the round, such as "C!", so that the content can be tied
        // to the set of this very round.
        const std::string value = taken.back().substr(0, 1) + "!";
        EXPECT_TRUE(ProfileSetString(name.c_str(), "S", "k", value.c_str()));
        EXPECT_EQ("[S]\r\nk=" + value + "\r\n", Read("p.ini"));
    }
    // The occupied files keep their content: a rewrite passes over a name in use and does not
    // write into it as long as another is free.
    for (const std::string &temp : taken) EXPECT_EQ("mine", Read(temp)) << temp;
    // Capitals sort before small letters, so the list is still in order with the profile at its
    // end.
    taken.push_back("p.ini");
    EXPECT_EQ(taken, Files());
}

// With all 26 names taken, those that no rewrite holds open are leftovers of rewrites that never
// came to their rename: they are cleared away and the names tried once more. A rewrite holds
// its temporary file open without delete sharing.
TEST_F(ProfileFileTest, AllTemporaryNamesTakenClearsTheLeftovers) {
    // One state of the 26 names. The letters in the second field are those whose files cannot be
    // deleted during the set.
    struct Case {
        const char *what;
        const char *held;  // letters whose files are held open
        bool written;
    } cases[] = {
        {"no name held", "", true},
        {"all but Q held", "ABCDEFGHIJKLMNOPRSTUVWXYZ", true},
        {"every name held", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Write("p.ini", "[S]\r\nk=v\r\n");
        std::vector<HANDLE> handles;
        std::vector<std::string> left = {"p.ini"};
        for (char letter = 'A'; letter <= 'Z'; ++letter) {
            std::string temp = std::string(1, letter) + "temp.tmp";
            Write(temp, "left over");
            // A file that is not held is expected to be gone after the set, so it is not added to
            // the expected list.
            if (std::strchr(c.held, letter) == nullptr) continue;
            // Sharing without delete makes the removal of this file fail, just as for a rewrite
            // still under way in another process.
            handles.push_back(CreateFileA(Path(temp).c_str(), GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
            ASSERT_NE(INVALID_HANDLE_VALUE, handles.back());
            left.push_back(temp);
        }
        std::sort(left.begin(), left.end());
        EXPECT_EQ(c.written, ProfileSetString(Path("p.ini").c_str(), "S", "k", "w"));
        EXPECT_EQ(c.written ? "[S]\r\nk=w\r\n" : "[S]\r\nk=v\r\n", Read("p.ini"));
        // With all but Q held, Qtemp.tmp is cleared, used and renamed, which leaves the 25 held
        // files and the profile. With every name held nothing can be cleared, and all 27 files
        // remain.
        EXPECT_EQ(left, Files());
        // The handles have to be closed before the deletion below, which they would block; files
        // left over would spoil the next row.
        for (HANDLE handle : handles) CloseHandle(handle);
        for (const std::string &file : Files()) DeleteFileA(Path(file).c_str());
    }
}

// A process killed again and again in the middle of its rewrites: the profile is never missing
// or torn, and once its leftovers (and planted ones) take every temporary name, the next set
// clears them away and succeeds.
TEST_F(ProfileFileTest, RewritesOutliveAWriterKilledInTheMiddle) {
    const std::string name = Path("p.ini");
    Write("p.ini", "[S]\r\nk=v\r\n");
    std::string line = "\"" + ProgramFolder() + "profile_writer.exe\" \"" + name + "\"";
    size_t kills = 0, leftovers = 0;
    for (; kills < 60 && leftovers < 3; ++kills) {
        STARTUPINFOA startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process;
        // The command line is passed as a writable buffer, which the parameter's type demands.
        ASSERT_TRUE(CreateProcessA(nullptr, &line[0], nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &startup, &process));
        // Until it has rewritten the file at least once, then a moment more.
        std::string content = Read("p.ini");
        // Ends after 1000 waits of 5 ms, about five seconds, so a writer that never changes the
        // file cannot hang the test.
        for (int i = 0; i < 1000 && Read("p.ini") == content; ++i) Sleep(5);
        // The extra wait runs from 0 to 22 ms with the number of the kill, so that the kills fall
        // at different points of a rewrite.
        Sleep(static_cast<DWORD>(kills % 23));
        TerminateProcess(process.hProcess, 1);
        // TerminateProcess returns before the process has ended. Without this wait its files could
        // still be open when the folder is examined.
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, 30000))
            << "the writer did not end once terminated: " << SystemError(GetLastError());
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        // The first content or one that the writer wrote whole: "k=v" and a number.
        content = Read("p.ini");
        const std::string head = "[S]\r\nk=v";
        // Finds the end of the number after the eight characters of the head. In
        // "[S]\r\nk=v17\r\n" this is position 10, and the rest must be exactly CR LF. For the
        // first content, which has no number, it is position 8. A file cut off within the number
        // gives npos, which is tested before substr uses it.
        size_t digits = content.find_first_not_of("0123456789", head.size());
        ASSERT_TRUE(content.compare(0, head.size(), head) == 0 && digits != std::string::npos &&
                    content.substr(digits) == "\r\n")
            << "after kill " << kills << ": " << content;
        // All files but the profile itself, whose presence the check above has just proved.
        leftovers = Files().size() - 1;
    }
    std::printf("[ figures  ] %zu kills left %zu temporary files\n", kills, leftovers);
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        std::string temp = std::string(1, letter) + "temp.tmp";
        // Fills only the free names, so the files that killed writers really left take part in the
        // clearing.
        if (Read(temp) == "<missing>") Write(temp, "planted");
    }
    // The 26 temporary names and the profile: no name is free, so the next set can succeed only by
    // clearing.
    ASSERT_EQ(27u, Files().size());
    EXPECT_TRUE(ProfileSetString(name.c_str(), "S", "k", "after"));
    EXPECT_EQ("[S]\r\nk=after\r\n", Read("p.ini"));
    EXPECT_EQ((std::vector<std::string>{"p.ini"}), Files());
}

// A read-only profile is never replaced: deleting it is refused, and so is its rewrite. The
// file keeps its bytes and its attributes, and no temporary file is left.
TEST_F(ProfileFileTest, ReadOnlyProfileIsNotRewritten) {
    const std::string name = Path("p.ini");
    for (bool remove : {false, true}) {
        SCOPED_TRACE(remove ? "remove" : "set");
        Write("p.ini", "[S]\r\nk=v\r\n");
        ASSERT_TRUE(SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_READONLY));
        DWORD attributes = GetFileAttributesA(name.c_str());
        EXPECT_FALSE(remove ? ProfileDeleteKey(name.c_str(), "S", "k")
                            : ProfileSetString(name.c_str(), "S", "k", "w"));
        // "V" equals the stored "v" apart from case, so nothing has to be written and the call
        // succeeds even on a read-only file.
        EXPECT_TRUE(ProfileSetString(name.c_str(), "S", "k", "V")) << "no change needs no rewrite";
        EXPECT_EQ("[S]\r\nk=v\r\n", Read("p.ini"));
        EXPECT_EQ(attributes, GetFileAttributesA(name.c_str()));
        EXPECT_EQ((std::vector<std::string>{"p.ini"}), Files());
        // Lifts the protection so that the next round can write the file again and the folder can
        // be removed at the end.
        ASSERT_TRUE(SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_NORMAL));
    }
}

// The two operations differ on purpose. A set has to create a file and fails without the folder,
// while a removal finds no profile, has nothing to remove and succeeds.
TEST_F(ProfileFileTest, RewriteIntoAMissingFolderFails) {
    const std::string inMissing = Path("missing\\p.ini");
    EXPECT_FALSE(ProfileSetString(inMissing.c_str(), "S", "k", "v"));
    EXPECT_TRUE(ProfileDeleteKey(inMissing.c_str(), "S", "k"));
    EXPECT_TRUE(Files().empty());
}

// A set that fails at the replacement has to clean up after itself: the old bytes stay and the
// temporary name is free again.
TEST_F(ProfileFileTest, FailedReplaceKeepsTheOldFileAndLeavesNoTemporaryFile) {
    Write("p.ini", "[S]\r\nk=v\r\n");
    // Held open without delete sharing, the profile file cannot be replaced.
    HANDLE reader = CreateFileA(Path("p.ini").c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, reader);
    EXPECT_FALSE(ProfileSetString(Path("p.ini").c_str(), "S", "k", "w"));
    CloseHandle(reader);
    EXPECT_EQ("[S]\r\nk=v\r\n", Read("p.ini"));
    EXPECT_EQ((std::vector<std::string>{"p.ini"}), Files());
}

TEST_F(ProfileFileTest, LoadReadsAReadOnlyFileAndFailsOnOneHeldExclusively) {
    Write("p.ini", "[S]\r\nk=v\r\n");
    const std::string name = Path("p.ini");
    char value[8];
    ASSERT_TRUE(SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(ProfileGetString(name.c_str(), "S", "k", value, sizeof value));
    EXPECT_STREQ("v", value);
    // Back to normal first, so that the exclusive handle is the one reason for the failures below.
    ASSERT_TRUE(SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_NORMAL));
    // Share mode 0 refuses any further open for reading or writing while this handle lives.
    HANDLE holder = CreateFileA(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, holder);
    EXPECT_FALSE(ProfileGetString(name.c_str(), "S", "k", value, sizeof value));
    // On a missing file this removal would succeed. Its failure shows that a file that exists but
    // cannot be opened is not taken for an empty profile.
    EXPECT_FALSE(ProfileDeleteKey(name.c_str(), "S", "absent"));
    CloseHandle(holder);
}

// A load that cannot open the file clears its attributes for a second attempt, and puts them
// back however that attempt ends: a read-only profile stays protected from rewrites.
TEST_F(ProfileFileTest, LoadKeepsTheAttributesOfAFileItCannotOpen) {
    const std::string name = Path("p.ini");
    const DWORD cases[] = {
        FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN,
        FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE,
        FILE_ATTRIBUTE_READONLY,
    };
    for (DWORD set : cases) {
        SCOPED_TRACE(testing::Message() << "attributes " << std::hex << set);
        Write("p.ini", "[S]\r\nk=v\r\n");
        ASSERT_TRUE(SetFileAttributesA(name.c_str(), set));
        // Read back from the file system, as the measure for the comparison after the failed load.
        DWORD attributes = GetFileAttributesA(name.c_str());
        HANDLE holder = CreateFileA(name.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, holder);
        char value[8];
        EXPECT_FALSE(ProfileGetString(name.c_str(), "S", "k", value, sizeof value));
        EXPECT_EQ(attributes, GetFileAttributesA(name.c_str()));
        CloseHandle(holder);
        bool readOnly = (set & FILE_ATTRIBUTE_READONLY) != 0;
        // With the holder gone, only the read-only attribute still prevents a rewrite: the hidden,
        // system and archive file of the second row takes the new value.
        EXPECT_EQ(!readOnly, ProfileSetString(name.c_str(), "S", "k", "w"));
        EXPECT_EQ(readOnly ? "[S]\r\nk=v\r\n" : "[S]\r\nk=w\r\n", Read("p.ini"));
        // A read-only file could not be opened for writing by the next round, nor be deleted with
        // the folder.
        SetFileAttributesA(name.c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

// A path that the file calls cannot reach must not read as a missing file, or every set would
// start from an empty profile and drop the keys already there. Up to MAX_PATH characters both
// work; beyond, the platform may refuse the path, and then every operation fails.
TEST_F(ProfileFileTest, LongPathsKeepEveryKeyOrAreRefused) {
    const std::string folder = Path(std::string(40, 'd'));
    ASSERT_TRUE(MakeFolder(folder));
    for (size_t length : {259u, 260u, 261u, 280u, 297u}) {
        SCOPED_TRACE(testing::Message() << "path of " << length << " characters");
        std::string name = folder + "\\";
        // Pads the name until the whole path has the wanted length. With 100 characters so far and
        // a length of 260, 156 letters and the four of ".ini" fill it up. The count is unsigned,
        // so the part before it must not exceed 255 characters for the shortest length, 259.
        name += std::string(length - name.size() - 4, 'n') + ".ini";
        // The first set finds out whether the platform takes a path of this length; each later
        // operation must give the same answer.
        bool first = ProfileSetString(name.c_str(), "S", "first", "1");
        EXPECT_EQ(first, ProfileSetString(name.c_str(), "S", "k", "v"));
        if (length <= MAX_PATH) {
            EXPECT_TRUE(first);
        }
        char value[8] = "";
        EXPECT_EQ(first, ProfileGetString(name.c_str(), "S", "first", value, sizeof value));
        std::string bytes;
        EXPECT_EQ(first, ReadBytes(name, bytes));
        if (first) {
            EXPECT_STREQ("1", value);
            // Both keys must be there. Had the second set taken the file for a missing one, it
            // would have started afresh and "first=1" would be gone.
            EXPECT_EQ("\r\n[S]\r\nfirst=1\r\nk=v\r\n", bytes);
        }
        // True for a missing file as well, so a false result here means that the path was refused
        // and not read as an absent file.
        EXPECT_EQ(first, ProfileDeleteKey(name.c_str(), "S", "absent"));
    }
}

// Size and flag start with wrong values, which shows that the load sets both. The image is not
// null even without any bytes, so a missing file differs from a failed load, and it still has to
// be released.
TEST_F(ProfileFileTest, MissingFileLoadsAsAnEmptyImage) {
    size_t size = 99;
    bool scrambled = true;
    uint8_t *image = LoadProfileFile(Path("none.rcf").c_str(), &size, &scrambled);
    ASSERT_NE(nullptr, image);
    EXPECT_EQ(0u, size);
    EXPECT_FALSE(scrambled);
    ReleaseProfileImage(image);
}

TEST_F(ProfileFileTest, RcfFileIsReadDescrambledAndNeverRewritten) {
    const std::string plain = "[Rix]\r\nDeviceFence1=+*DISK*\r\n";
    WriteScrambled("p.rcf", plain);
    const std::string stored = Read("p.rcf");
    // Makes sure that the stored bytes differ from the text; otherwise the checks below would
    // prove nothing about descrambling.
    ASSERT_NE(plain, stored);
    const std::string name = Path("p.rcf");

    size_t size = 0;
    bool scrambled = false;
    uint8_t *image = LoadProfileFile(name.c_str(), &size, &scrambled);
    ASSERT_NE(nullptr, image);
    EXPECT_TRUE(scrambled);
    EXPECT_EQ(plain, std::string(reinterpret_cast<char *>(image), size));
    ReleaseProfileImage(image);

    char value[300];
    // Section and key are found without regard to case in a descrambled image too.
    EXPECT_TRUE(ProfileGetString(name.c_str(), "rix", "devicefence1", value, sizeof value));
    EXPECT_STREQ("+*DISK*", value);
    // This set and the removal after it succeed because neither needs a change: the value is equal
    // apart from case, and the second key does not exist. The three calls that follow would each
    // need a rewrite, and fail.
    EXPECT_TRUE(ProfileSetString(name.c_str(), "Rix", "DeviceFence1", "+*disk*"));
    EXPECT_TRUE(ProfileDeleteKey(name.c_str(), "Rix", "DeviceFence2"));
    EXPECT_FALSE(ProfileSetString(name.c_str(), "Rix", "DeviceFence1", "+*TAPE*"));
    EXPECT_FALSE(ProfileSetString(name.c_str(), "Rix", "DeviceFence2", "+*TAPE*"));
    EXPECT_FALSE(ProfileDeleteKey(name.c_str(), "Rix", "DeviceFence1"));
    EXPECT_EQ(stored, Read("p.rcf"));
    // Creating a new file under such a name is refused too, so the listing below holds just the
    // first file.
    EXPECT_FALSE(ProfileSetString(Path("new.rcf").c_str(), "Rix", "DeviceFence1", "+*"));
    EXPECT_EQ((std::vector<std::string>{"p.rcf"}), Files());
}

// The command returns 0 on success. Its output is read in two ways, by a key lookup and as a whole
// text, and both must give back what went in.
TEST_F(ProfileFileTest, ScrambleCommandWritesWhatTheEngineReadsAndRefusesTooLargeFiles) {
    const std::string plain = "[Rix]\r\nDeviceFence1=+*\r\n";
    Write("plain.ini", plain);
    EXPECT_EQ(0, ScrambleCommand(Path("plain.ini").c_str(), Path("p.rcf").c_str()));
    char value[300];
    EXPECT_TRUE(ProfileGetString(Path("p.rcf").c_str(), "Rix", "DeviceFence1", value, sizeof value));
    EXPECT_STREQ("+*", value);
    std::string shown;
    EXPECT_TRUE(ReadScrambledProfile(Path("p.rcf").c_str(), shown));
    EXPECT_EQ(plain, shown);

    // One byte more than the largest size that loads. Neither this source nor a missing one may
    // leave an output file behind, as the final listing shows.
    Write("big.ini", std::string(60000, ';'));
    EXPECT_NE(0, ScrambleCommand(Path("big.ini").c_str(), Path("big.rcf").c_str()));
    EXPECT_NE(0, ScrambleCommand(Path("none.ini").c_str(), Path("none.rcf").c_str()));
    EXPECT_EQ((std::vector<std::string>{"big.ini", "p.rcf", "plain.ini"}), Files());
}

// The ending is compared without regard to case, and the name must have at least five characters:
// "a.RcF" is descrambled, while ".rcf" with its four is read and written as plain text.
TEST_F(ProfileFileTest, EveryNameLongerThanFourCharactersEndingInRcfIsDescrambled) {
    // Makes names without a folder possible, which the ".rcf" case needs: with its folder in front
    // the name would be longer than four characters.
    ASSERT_TRUE(SetCurrentDirectoryA(folder_.Path().c_str()));
    const std::string plain = "[S]\r\nk=v\r\n";
    char value[8];
    Write("a.RcF", plain);  // plain text under a scrambled name reads as noise
    EXPECT_FALSE(ProfileGetString("a.RcF", "S", "k", value, sizeof value));
    WriteScrambled("b.rcf", plain);
    EXPECT_TRUE(ProfileGetString("b.rcf", "S", "k", value, sizeof value));
    Write(".rcf", plain);
    EXPECT_TRUE(ProfileGetString(".rcf", "S", "k", value, sizeof value));
    // A name without a folder is rewritten through a temporary file in the current folder.
    EXPECT_TRUE(ProfileSetString(".rcf", "S", "k", "w"));
    // Read through the full path, the bytes are plain text, so the rewrite did not scramble them.
    EXPECT_EQ("[S]\r\nk=w\r\n", Read(".rcf"));
    EXPECT_EQ((std::vector<std::string>{".rcf", "a.RcF", "b.rcf"}), Files());
}

}  // namespace

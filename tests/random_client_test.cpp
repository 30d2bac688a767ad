// Randomized runs of the client side through the library: the drive's name from random driver
// answers, the fence decision over random profiles, and the client-folder scan over INI files
// of long and many folder lists. The library's heap blocks end at a no-access page and start
// out with stale bytes, reseeded every round; the caller's buffers end at one too. Settings and
// seeds: random_rounds.h.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "guarded_heap.h"
#include "harness.h"
#include "match_reference.h"
#include "random_rounds.h"
#include "rcf.h"
#include "scan_reference.h"
#include "temp_folder.h"

namespace {

// A text as the library copies it out to a buffer of `size` bytes: at most size - 1 bytes.
std::string Cut(const std::string &text, size_t size) {
    return size == 0 ? "" : text.substr(0, std::min(text.size(), size - 1));
}

std::string TrimSpaces(const std::string &text) {
    size_t first = text.find_first_not_of(' ');
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

// Whether a profile fences the name, by the reference searches alone: the first of the keys 1
// to 99 that its list decides for the name decides, reading the keys in order until the first
// one missing. A list is what a 300-byte buffer holds of the value, and its last item whose
// pattern matches decides: an include item fences, an exclude item ('-') does not.
bool ReferenceFences(const std::string &name, const std::string &plain) {
    const auto *image = reinterpret_cast<const uint8_t *>(plain.data());
    for (int n = 1; n <= 99; ++n) {
        std::string key = "DeviceFence" + std::to_string(n);
        ProfileScan scan = reference::ScanProfile(image, plain.size(), "Rix", key.c_str(), nullptr);
        if (!scan.found) return false;
        std::string list =
            plain.substr(scan.valueStart, std::min<size_t>(scan.valueEnd - scan.valueStart, 299));
        std::vector<std::string> items;
        for (size_t start = 0;;) {
            size_t comma = list.find(',', start);
            items.push_back(list.substr(start, comma - start));
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
        for (auto item = items.rbegin(); item != items.rend(); ++item) {
            if (item->empty()) continue;
            bool exclude = (*item)[0] == '-';
            if (ReferenceMatchWildcards(item->c_str() + (exclude ? 1 : 0), name.c_str())) {
                if (!exclude) return true;
                break;
            }
        }
    }
    return false;
}

class ClientRandomTest : public DriverTest {
protected:
    void SetUp() override {
        DriverTest::SetUp();
        ASSERT_TRUE(CopyBytes(ProgramFolder() + "RUREVOV.DLL", temp.Path() + "RUREVOV.DLL"));
        ASSERT_TRUE(MakeFolder(temp.Path() + "RIX"));
        library.reset(new Library((temp.Path() + "RUREVOV.DLL").c_str()));
        ASSERT_TRUE(library->Loaded());
        heap.reset(new GuardedHeap(library->Module()));
        ASSERT_TRUE(heap->Applied());
    }

    void TearDown() override {
        EXPECT_EQ(0u, heap->LiveBlocks()) << "heap blocks of the library left";
        heap.reset();
        DriverTest::TearDown();
    }

    // Keys of the name queries, in the order the library sent them.
    std::vector<std::string> NameQueries() {
        std::vector<std::string> keys;
        for (const KorRequest &request : sim.Requests(KOR_CMD_GET_CONFIG_STRING)) {
            const char *key = reinterpret_cast<const char *>(kor::Bytes(request)) + 20;
            keys.push_back(std::string(key, kor::FieldTextLength(key, 40)));
        }
        return keys;
    }

    std::unique_ptr<GuardedHeap> heap;
    TempFolder temp{"kor-client-random"};
};

// The driver answers each name query with a random status and 64 random bytes, which need not
// hold a NUL; the first requests may fail outright or come back short.
TEST_F(ClientRandomTest, DriveNameFromRandomDriverAnswers) {
    struct Answer {
        bool accepted;
        int8_t status;
        std::string field;  // 64 bytes
    };
    std::map<std::string, Answer> answers;
    sim.With([&](korsim::SimWorld &) {
        sim.Commands()[KOR_CMD_GET_CONFIG_STRING] = [&](korsim::Simulator &, korsim::SimWorld &,
                                                        korsim::Call &call) {
            const char *key = reinterpret_cast<const char *>(kor::Bytes(call.request)) + 20;
            const Answer &answer = answers[std::string(key, kor::FieldTextLength(key, 40))];
            std::memcpy(kor::Bytes(call.request) + 60, answer.field.data(), 64);
            call.request.status = answer.status;
            return answer.accepted ? korsim::Reply::Accept : korsim::Reply::Refuse;
        };
    });
    auto driveName = KOR_FN(*library, KorGetDriveName);
    RandomRounds rounds("drive names from random driver answers");
    const char *const kKeys[] = {"DeviceDesc", "MakeName", "ModelName"};
    while (rounds.Next()) {
        heap->Seed(static_cast<uint32_t>(rounds.Below(1u << 31)));
        // What the library sees of each key: the text of an accepted whole answer.
        std::map<std::string, std::string> seen;
        for (const char *key : kKeys) {
            Answer answer;
            answer.accepted = !rounds.OneIn(6);
            answer.status = static_cast<int8_t>(rounds.OneIn(6) ? rounds.Between(1, 255) : 1);
            // A text ending at a NUL anywhere, noise after it; or 64 bytes without one.
            answer.field = rounds.Text(" Ab*x\x80", 64, 64);
            if (!rounds.OneIn(4)) answer.field[rounds.OneIn(5) ? 0 : rounds.Below(64)] = '\0';
            answers[key] = answer;
            seen[key] = answer.accepted && answer.status != 0
                            ? answer.field.substr(0, std::min(answer.field.find('\0'), size_t(64)))
                            : "";
        }
        // A fault on the first requests, each then seen as a failed request.
        size_t faulted = rounds.OneIn(4) ? rounds.Between(1, 3) : 0;
        korsim::Fault fault = {
            rounds.OneIn(2) ? korsim::Fault::Kind::ShortAnswer : korsim::Fault::Kind::CallFails, 0,
            static_cast<uint32_t>(rounds.Below(KOR_REQUEST_SIZE))};
        size_t nameSize = rounds.OneIn(10) ? 0 : rounds.Between(1, 140);
        bool nullName = rounds.OneIn(20);

        std::vector<std::string> queries;
        auto query = [&](const char *key, size_t size) {
            std::string text = queries.size() < faulted ? "" : seen[key];
            queries.push_back(key);
            return Cut(text, size);
        };
        std::string expected;
        if (!nullName && nameSize != 0) {
            expected = query("DeviceDesc", nameSize);
            if (expected.empty()) {
                expected = query("MakeName", nameSize);
                size_t n = expected.size();
                if (n + 2 < nameSize) expected += " " + query("ModelName", nameSize - (n + 1));
            }
            expected = TrimSpaces(expected);
        }

        sim.ClearLog();
        // Only requests that go out take a fault, so that none is left for the next round.
        if (std::min(faulted, queries.size()) != 0) {
            sim.Script(KOR_CMD_GET_CONFIG_STRING, fault,
                       static_cast<int>(std::min(faulted, queries.size())));
        }
        GuardedBytes name(nameSize);
        std::memset(name.Bytes(), '#', nameSize);
        int length =
            driveName('E', nullName ? nullptr : name.Text(), static_cast<uint32_t>(nameSize));
        ASSERT_EQ(static_cast<int>(expected.size()), length);
        if (!nullName && nameSize != 0) {
            ASSERT_EQ(expected + '\0', std::string(name.Text(), expected.size() + 1));
        }
        ASSERT_EQ(queries, NameQueries());
    }
}

// A scrambled profile of random fence keys, among noise, and a random drive name: the library
// fences the drive when the first of the keys 1 to 99 that its list decides for the name
// includes it, reading the keys in order until the first one missing.
TEST_F(ClientRandomTest, FenceDecisionOverRandomProfiles) {
    auto fence = KOR_FN(*library, KorCheckDriveDeviceFence);
    RandomRounds rounds("fence decisions over random profiles");
    const std::string rcf = temp.Path() + "pconfig.rcf", plainFile = temp.Path() + "plain.ini";
    while (rounds.Next()) {
        heap->Seed(static_cast<uint32_t>(rounds.Below(1u << 31)));
        std::string desc =
            rounds.OneIn(10) ? "" : rounds.Text("AB *?x", 0, rounds.OneIn(5) ? 120 : 12);
        sim.With([&](korsim::SimWorld &world) {
            world['E'].configStrings.clear();
            if (!desc.empty()) world['E'].configStrings["DeviceDesc"] = desc;
        });
        std::string profile;
        // At most three stars an item: the reference search takes time exponential in them.
        auto item = [&] {
            std::string pattern = rounds.Text("ab*?X ", 0, 8);
            size_t stars = 0;
            for (char &c : pattern) {
                if (c == '*' && ++stars > 3) c = '?';
            }
            return std::string(rounds.OneIn(3) ? "-" : "") + pattern;
        };
        size_t keys = rounds.Between(0, rounds.OneIn(8) ? 104 : 6);
        for (size_t n = 1; n <= keys; ++n) {
            if (rounds.OneIn(12))
                profile += "[" + std::string(rounds.OneIn(2) ? "Rix" : "Other") + "]\r\n";
            if (rounds.OneIn(10)) profile += ";DeviceFence" + std::to_string(n) + "=*\r\n";
            if (rounds.OneIn(25)) continue;  // a gap
            std::string list = item();
            for (size_t i = rounds.Below(rounds.OneIn(10) ? 60 : 4); i > 0; --i)
                list += "," + item();
            profile += std::string(rounds.OneIn(5) ? "devicefence" : "DeviceFence") +
                       std::to_string(n) + (rounds.OneIn(4) ? " = " : "=") + list + "\r\n";
        }
        if (rounds.OneIn(30))
            profile += ";" + std::string(rounds.Between(59900, 60100), 'x') + "\r\n";
        std::string plain = (rounds.OneIn(10) ? "" : "[Rix]\r\n") + profile;
        bool scrambled = !rounds.OneIn(5);
        const std::string &path = scrambled ? rcf : plainFile;
        bool missing = rounds.OneIn(20);
        DeleteFileA(path.c_str());
        if (!missing) {
            ASSERT_TRUE(scrambled ? WriteScrambledProfile(path.c_str(), plain)
                                  : WriteBytes(path, plain));
        }

        // The driver holds 63 characters of a value, a drive's name at most 99.
        std::string name = TrimSpaces(Cut(Cut(desc, 64), 100));
        for (char &c : name) c = c == '*' ? '?' : c;
        int expected = !name.empty() && !missing && plain.size() < kProfileSizeLimit &&
                       ReferenceFences(name, plain);
        GuardedBytes pathText(path.size() + 1);
        std::memcpy(pathText.Bytes(), path.c_str(), path.size() + 1);
        ASSERT_EQ(expected, fence('E', pathText.Text()))
            << "name \"" << name << "\", profile" << (missing ? " missing" : "") << ":\n"
            << plain;
    }
}

// INI files of up to 200 client folders, of up to 320 characters each: the scan considers the
// names that the 4096-byte list holds whole, those whose last character comes before its byte
// 4093 (where a list that does not fit is cut), passes over names of 288 characters or more,
// and stops at the first folder whose profile fences. The folder that a cut name names fences
// too, now and then.
TEST_F(ClientRandomTest, ClientFolderScanOverLongAndManyFolderLists) {
    sim.With([](korsim::SimWorld &world) { world['E'].configStrings["DeviceDesc"] = "Tape Unit"; });
    auto clientFolder = KOR_FN(*library, KorGetDriveClientFolder);
    RandomRounds rounds("client-folder scans over long and many folder lists");
    std::vector<std::string> made;
    while (rounds.Next()) {
        heap->Seed(static_cast<uint32_t>(rounds.Below(1u << 31)));
        // Folders of earlier rounds go, so that a long run leaves few behind.
        for (const std::string &folder : made) {
            DeleteFileA((folder + "\\pconfig.rcf").c_str());
            RemoveDirectoryA(folder.c_str());
        }
        made.clear();
        const std::string base = temp.Path() + "r" + std::to_string(rounds.Below(1000)) + "_";
        std::vector<std::string> names;
        std::set<std::string> fencing;
        std::string ini = "[ClientFolders]\r\n";
        size_t count = rounds.Between(0, rounds.OneIn(3) ? 200 : 20);
        for (size_t i = 0; i < count; ++i) {
            std::string name = base + "C" + std::to_string(i) + "_";
            size_t length =
                rounds.OneIn(6) ? rounds.Between(250, 320) : rounds.Between(name.size() + 1, 120);
            // Ending in a letter or digit: Windows drops a trailing dot or blank of a folder.
            name +=
                rounds.Text("abcxyz019_-. ", length - name.size() - 1, length - name.size() - 1) +
                rounds.Text("abc019", 1, 1);
            names.push_back(name);
            ini += (rounds.OneIn(4) ? "  " : "") + name + (rounds.OneIn(4) ? " = v" : "=") + "\r\n";
            if (rounds.OneIn(10)) ini += "; a comment\r\n";
            // Some folders that fit exist, with a profile that fences the drive or not.
            if (name.size() < 200 && rounds.OneIn(8)) {
                bool fences = rounds.OneIn(2);
                ASSERT_TRUE(MakeFolder(name));
                made.push_back(name);
                ASSERT_TRUE(WriteScrambledProfile(
                    (name + "\\pconfig.rcf").c_str(),
                    fences ? "[Rix]\r\nDeviceFence1=Tape*\r\n" : "[Rix]\r\nDeviceFence1=X*\r\n"));
                if (fences) fencing.insert(name);
            }
        }
        ASSERT_TRUE(WriteBytes(temp.Path() + "RIX\\RIX.INI", ini));

        size_t decisions = 0, at = 0;
        std::string found;
        for (const std::string &name : names) {
            if (at + name.size() >= 4094) {
                // What the list holds of the name that it cuts.
                std::string cut = name.substr(0, at < 4094 ? 4094 - at : 0);
                if (cut.size() > base.size() && cut.size() < 200 &&
                    std::isalnum(static_cast<unsigned char>(cut.back())) && rounds.OneIn(2)) {
                    ASSERT_TRUE(MakeFolder(cut));
                    made.push_back(cut);
                    ASSERT_TRUE(WriteScrambledProfile((cut + "\\pconfig.rcf").c_str(),
                                                      "[Rix]\r\nDeviceFence1=Tape*\r\n"));
                }
                break;
            }
            at += name.size() + 1;
            if (name.size() >= 288) continue;
            ++decisions;
            if (fencing.count(name) != 0) {
                found = name;
                break;
            }
        }

        size_t folderSize = rounds.OneIn(10) ? 0 : rounds.Between(1, 300);
        bool nullFolder = rounds.OneIn(20);
        GuardedBytes folder(folderSize);
        std::memset(folder.Bytes(), '#', folderSize);
        sim.ClearLog();
        int result = clientFolder('E', nullFolder ? nullptr : folder.Text(),
                                  static_cast<uint32_t>(folderSize));
        ASSERT_EQ(found.empty() ? 0 : 1, result) << ini;
        ASSERT_EQ(decisions, NameQueries().size()) << ini;
        std::string expected = std::string(folderSize, '#');
        if (!found.empty() && !nullFolder && folderSize != 0) {
            std::string cut = Cut(found, folderSize);
            expected = cut + std::string(folderSize - cut.size(), '\0');
        }
        ASSERT_EQ(expected, std::string(folder.Text(), folderSize));
    }
}

// A fencing client folder whose name the 4096-byte list cuts at every position, from its
// first character to beyond its NUL, behind random names, with every cut form of it a folder
// that fences as well: the scan uses the name only when the list holds it whole, and never a
// cut form. Names of 288 characters or more, passed over without a decision, fill the list.
TEST_F(ClientRandomTest, ClientFolderCutAtEveryPositionIsNeverUsed) {
    sim.With([](korsim::SimWorld &world) { world['E'].configStrings["DeviceDesc"] = "Tape Unit"; });
    auto clientFolder = KOR_FN(*library, KorGetDriveClientFolder);
    RandomRounds rounds("client folders cut at every position");
    const std::string kFences = "[Rix]\r\nDeviceFence1=Tape*\r\n";
    while (rounds.Next()) {
        heap->Seed(static_cast<uint32_t>(rounds.Below(1u << 31)));
        TempFolder base("kor-cut");
        // The folder and, as folders that fence, all of its forms that are longer than the base.
        std::string target = base.Path() + rounds.Text("abcxyz019_-", 0, 60);
        target += rounds.Text("abcxyz019", 1, 1);
        for (size_t length = base.Path().size() + 1; length <= target.size(); ++length) {
            std::string form = target.substr(0, length);
            if (!std::isalnum(static_cast<unsigned char>(form.back()))) continue;
            ASSERT_TRUE(MakeFolder(form));
            ASSERT_TRUE(WriteScrambledProfile((form + "\\pconfig.rcf").c_str(), kFences));
        }
        std::vector<std::string> front;  // names in front of the target of under 288 characters
        for (size_t n = rounds.Below(4); n > 0; --n) {
            front.push_back("s" + std::to_string(front.size()) + "_" + rounds.Text("abc", 1, 30));
        }
        size_t beyond = rounds.Below(4);
        // `held`: how many of the target's characters the list holds before its byte 4094.
        for (size_t held = 0; held <= target.size() + 1; ++held) {
            SCOPED_TRACE(testing::Message() << held << " characters of " << target);
            std::vector<std::string> names = front;
            size_t bytes = 4094 - held;
            for (const std::string &name : front) bytes -= name.size() + 1;
            for (size_t i = 0; bytes > 0; ++i) {
                // The last one takes what is left, at least 288 characters.
                size_t length = bytes - 1 < 2 * 289
                                    ? bytes - 1
                                    : rounds.Between(288, std::min<size_t>(400, bytes - 290));
                std::string name = "long" + std::to_string(i) + "_";
                names.push_back(name + std::string(length - name.size(), 'x'));
                bytes -= length + 1;
            }
            names.push_back(target);
            for (size_t i = 0; i < beyond; ++i) names.push_back("beyond" + std::to_string(i));
            std::string ini = "[ClientFolders]\r\n";
            for (const std::string &name : names) ini += name + "=\r\n";
            ASSERT_TRUE(WriteBytes(temp.Path() + "RIX\\RIX.INI", ini));
            // Whole only when its NUL comes before byte 4094 too.
            bool whole = held == target.size() + 1;
            char folder[300] = "untouched";
            sim.ClearLog();
            ASSERT_EQ(whole ? 1 : 0, clientFolder('E', folder, sizeof folder));
            ASSERT_EQ(whole ? target : "untouched", std::string(folder));
            ASSERT_EQ(front.size() + (whole ? 1 : 0), NameQueries().size());
        }
    }
}

}  // namespace

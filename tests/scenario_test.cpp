// Scenario files: what each key sets, the demo's scenario, the refusal of bad files with the
// line and what was expected, and a timeline that changes the world as the simulator's time
// passes, seen through the library.
#include <algorithm>
#include <string>

#include "harness.h"
#include "scenario.h"

using korsim::Scenario;

namespace {

// Uses EXPECT, not ASSERT, because a fatal assertion cannot leave a function that returns a value;
// after a failure the caller goes on with whatever was parsed. "t.ini" is no file, only the name
// that messages begin with.
Scenario Parse(const std::string &text) {
    Scenario scenario;
    std::string error;
    EXPECT_TRUE(korsim::ParseScenario(text, "t.ini", scenario, error)) << error;
    return scenario;
}

}  // namespace

TEST(ScenarioFile, EveryKeySetsItsPartOfTheWorld) {
    // The text also mixes what the parser must accept: CR LF and LF line ends, a comment, a key
    // and a drive letter in lower case, and timeline entries that are not in order of time.
    Scenario s = Parse(
        "; a comment\r\n"
        "[Simulator]\n"
        "OperationTime = 1.5s\n"
        "threads = 2\n"
        "DirectDelivery = refuse\n"
        "[Formats]\n"
        "KX-1 = 0x40D\n"
        "[Drive e:]\n"
        "DeviceDesc = \"  Tape Unit  \"\n"
        "MakeName = Abcd\n"
        "Status = 0x8000000000000001\n"
        "Status2 = 0x20\n"
        "Status3 = 7\n"
        "StatusValue = 42\n"
        "Caps = 0x13\n"
        "Label = ARCHIVE ONE\n"
        "Format = KX-1\n"
        "MediumValue = 9\n"
        "Stats = 1 2 3\n"
        "Progress = 0x10 20\n"
        "AppendAddress = 100\n"
        "FilemarkAddress = 200\n"
        "DirectAnswer = 300\n"
        "OperationPolls = 4\n"
        "AutoMount = off\n"
        "String.Owner = night shift\n"
        "Value.Retries = 3\n"
        "Property.Speed = 0x10\n"
        "Metrics.1 = 512 0 2048\n"
        "[Drive F:]\n"
        "OperationTime = 200ms\n"
        "[Timeline]\n"
        "4s = insert E: \"NEW ONE\" KX-1\n"
        "2.5s = eject E:\n");
    // The section was written as [Drive e:], yet the drive is found under the capital letter.
    const korsim::SimDrive &e = s.world['E'];
    EXPECT_TRUE(e.present);
    // The quotes keep the spaces at both ends.
    EXPECT_EQ("  Tape Unit  ", e.configStrings.at("DeviceDesc"));
    EXPECT_EQ("Abcd", e.configStrings.at("MakeName"));
    EXPECT_EQ("night shift", e.configStrings.at("Owner"));
    // Uses the highest and the lowest bit, so a value cut to 32 bits or read as signed with a
    // limit would show.
    EXPECT_EQ(0x8000000000000001u, e.statusFlags);
    EXPECT_EQ(0x20u, e.statusFlags2);
    EXPECT_EQ(7u, e.statusFlags3);
    EXPECT_EQ(42u, e.statusValue);
    EXPECT_EQ(0x13u, e.driveCaps);
    EXPECT_EQ("ARCHIVE ONE", e.mediaLabel);
    EXPECT_EQ("KX-1", e.formatName);
    EXPECT_EQ(9u, e.mediaValue);
    EXPECT_EQ(3u, e.stats[2]);
    // Only three words were given; the rest of the array is zero.
    EXPECT_EQ(0u, e.stats[3]);
    EXPECT_EQ(0x10u, e.progress[0]);
    EXPECT_EQ(100u, e.appendAddress);
    EXPECT_EQ(200u, e.filemarkAddress);
    EXPECT_EQ(300u, e.directAnswer);
    // E has no OperationTime of its own, so the 1.5s of [Simulator] applies, held in milliseconds.
    // F below gives 200ms, which wins over it.
    EXPECT_EQ(1500u, e.opTime) << "the scenario's operation time";
    EXPECT_EQ(4u, e.opPolls);
    EXPECT_FALSE(e.autoMount);
    // Not mentioned in the text, so the default, on, must survive the parsing of its neighbour
    // AutoMount.
    EXPECT_TRUE(e.autoRewind);
    EXPECT_EQ(3u, e.configValues.at("Retries"));
    EXPECT_EQ(0x10u, e.properties.at("Speed"));
    // The words are counted from 0: in "512 0 2048" word2 is the third.
    EXPECT_EQ(2048u, e.metrics.at(1).word2);
    EXPECT_EQ(200u, s.world['F'].opTime) << "the drive's own operation time";
    // F's section gives neither Status nor Label, so its flags are those of a ready but empty
    // drive.
    EXPECT_EQ(korsim::kDriveReady, s.world['F'].statusFlags) << "ready, no medium";
    // A drive without a section is not part of the world.
    EXPECT_FALSE(s.world['D'].present);
    EXPECT_EQ(0x40Du, s.world.formatCaps.at("KX-1"));
    EXPECT_EQ(2u, s.threads);
    EXPECT_EQ(korsim::SimDelivery::Refuse, s.world.directDelivery);
    ASSERT_EQ(2u, s.timeline.size());
    // Entries keep the order of the file: the one at 4 s stands before the one at 2.5 s.
    EXPECT_EQ(4000u, s.timeline[0].at);
    EXPECT_EQ("NEW ONE", s.timeline[0].action.label);
    EXPECT_EQ(2500u, s.timeline[1].at);
}

TEST(ScenarioFile, TheDemosScenarioHoldsItsThreeDrives) {
    Scenario s;
    std::string error;
    // KOR_SCENARIO_DIR has to be a string literal, as it is joined to the file name at compile
    // time. ASSERT stops here on a failed load, since the checks below would only add noise.
    ASSERT_TRUE(korsim::LoadScenario(KOR_SCENARIO_DIR "/demo.ini", s, error)) << error;
    EXPECT_EQ("USB Disk Cartridge", s.world['D'].configStrings["DeviceDesc"]);
    EXPECT_EQ("Tape 800", s.world['E'].configStrings["ModelName"]);
    EXPECT_EQ("ARCHIVE", s.world['E'].mediaLabel);
    EXPECT_EQ(korsim::kDriveReady | korsim::kMediumPresent, s.world['E'].statusFlags);
    EXPECT_EQ(korsim::kDriveReady, s.world['F'].statusFlags);
    EXPECT_EQ(2500u, s.world['E'].opTime);
    EXPECT_EQ(0x7u, s.world.formatCaps["KX-400"]);
}

TEST(ScenarioFile, ABadFileIsRefusedWithItsLineAndWhatWasExpected) {
    struct Case {
        std::string text, message;
    } cases[] = {
        {"Label = X\n", "t.ini(1): expected a [Section] before the first key"},
        {"[Drive E:\n", "t.ini(1): expected ']' at the end of the section name"},
        {"[Drives]\n", "t.ini(1): expected [Simulator], [Formats], [Drive E:] or [Timeline], found '[Drives]'"},
        {"[Drive 5:]\n", "t.ini(1): expected a drive letter such as [Drive E:], found '[Drive 5:]'"},
        {"[Drive E:]\n[drive e:]\n", "t.ini(2): '[drive e:]' is given twice (first on line 1)"},
        {"[Drive E:]\nlabel\n", "t.ini(2): expected KEY = VALUE or a [Section], found 'label'"},
        {"[Drive E:]\n= X\n", "t.ini(2): expected a key before '='"},
        // 4
        {"[Drive E:]\nColour = red\n", "t.ini(2): 'Colour' is not a drive key"},
        {"[Drive E:]\nLabel = A\n\nlabel = B\n", "t.ini(4): 'label' is given twice in this section (first on line 2)"},
        {"[Drive E:]\nStatus = -1\n", "t.ini(2): expected a number for Status (64-bit, decimal or 0x hex), found '-1'"},
        {"[Drive E:]\nCaps = 0x100000000\n", "t.ini(2): expected a number for Caps (32-bit"},
        {"[Drive E:]\nCaps = 12abc\n", "t.ini(2): expected a number for Caps"},
        {"[Drive E:]\nStats = 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17\n", "t.ini(2): Stats holds at most 16 words, found 17"},
        {"[Drive E:]\nAutoFlush = maybe\n", "t.ini(2): expected on or off for AutoFlush, found 'maybe'"},
        // 12
        {"[Drive E:]\nOperationTime = soon\n", "t.ini(2): expected a time such as 2.5s or 400ms for OperationTime"},
        {"[Drive E:]\nString. = x\n", "t.ini(2): expected a name of 1 to 39 characters after 'STRING.'"},
        {"[Drive E:]\nColour.Red = x\n", "t.ini(2): expected String.KEY, Value.KEY, Property.NAME or Metrics.SELECTOR"},
        {"[Drive E:]\nMetrics.x = 1\n", "t.ini(2): expected a number for the selector of Metrics.x"},
        {"[Formats]\nABCDEFGHIJKLMNOP = 1\n", "t.ini(2): a format name has at most 15 characters"},
        {"[Simulator]\nThreads = 0\n", "t.ini(2): expected a number of serving threads from 1 to 64, found '0'"},
        {"[Simulator]\nSpeed = 2\n", "t.ini(2): 'Speed' is not a key of [Simulator]"},
        // 19
        {"[Timeline]\nsoon = eject E:\n", "t.ini(2): expected a time such as 2.5s or 400ms, found 'soon'"},
        {"[Timeline]\n1s = explode E:\n", "t.ini(2): 'explode' is not a command"},
        {"[Timeline]\n1s = eject\n", "t.ini(2): usage: eject E:"},
        {"[Timeline]\n1s = insert E: \"OPEN\n", "t.ini(2): a quote is left open"},
        {"[Timeline]\n1s = drives\n", "t.ini(2): drives lists the drives; it is no event"},
        {"[Drive E:]\n[Timeline]\n1s = eject E:\n2s = eject F:\n", "t.ini(4): drive F: has no [Drive F:] section"},
        {"[Timeline]\n1s = fault refuse nothing\n", "t.ini(2): 'nothing' is not a command: a number, a name"},
        {"[Timeline]\n1s = await drive-status E:\n", "t.ini(2): await waits for a callback; it is no event"},
        // 27: what the file holds is quoted printable and short, whatever it is
        {"[Drive E:]\n\x89PNG\x1a\n", "t.ini(2): expected KEY = VALUE or a [Section], found '\\x89PNG\\x1a'"},
        {"[Formats]\nA\x01 = zz\n", "t.ini(2): expected a number for the capabilities of A\\x01 (32-bit"},
        {"[Drive E:]\n" + std::string(100, 'x') + "\n",
         "t.ini(2): expected KEY = VALUE or a [Section], found '" + std::string(40, 'x') + "...'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // A new scenario for each case, so nothing read from one text can affect the next.
        Scenario s;
        std::string error;
        EXPECT_FALSE(korsim::ParseScenario(c.text, "t.ini", s, error));
        EXPECT_EQ(0u, error.find(c.message)) << error;
        // Also rules out a line break within the message. A raw byte such as 0x89 fails whether
        // char is signed, where it is negative, or unsigned, where it is above 0x7E.
        EXPECT_TRUE(std::all_of(error.begin(), error.end(), [](char b) { return b >= 0x20 && b < 0x7F; }))
            << "one line of printable characters: " << error;
    }
    Scenario s;
    std::string error;
    // One character over the limit: a label of 79 and its terminating null fill 80 bytes, the size
    // of the buffer in TimelineTest::Label.
    EXPECT_FALSE(korsim::ParseScenario("[Drive E:]\nLabel = " + std::string(80, 'L') + "\n", "t.ini", s, error));
    EXPECT_EQ("t.ini(2): Label holds at most 79 characters, found 80", error);
    // A file that cannot be read has no line to point at, so the message carries the path alone.
    EXPECT_FALSE(korsim::LoadScenario("Z:\\no\\such\\file.ini", s, error));
    EXPECT_EQ("Z:\\no\\such\\file.ini: cannot be read", error);
    // A file at the limit is read; one byte more is refused whole.
    std::string largest = "[Drive E:]\n" + std::string(korsim::kScenarioMaxBytes - 11, ';');
    EXPECT_TRUE(korsim::ParseScenario(largest, "t.ini", s, error)) << error;
    EXPECT_FALSE(korsim::ParseScenario(largest + ";", "t.ini", s, error));
    EXPECT_EQ("t.ini: holds more than 1048576 bytes (1 MB), the most a scenario file may hold", error);
}

namespace {

// Runs a parsed timeline in the simulator of DriverTest and looks at the world through the loaded
// library. Time moves only when a test calls sim.Advance, so each event falls at a known
// millisecond.
class TimelineTest : public DriverTest {
protected:
    void SetUp() override {
        // Comes first, as the rest of the set-up works on what the base class prepares.
        DriverTest::SetUp();
        Scenario s = Parse(
            "[Drive E:]\nLabel = FIRST\nFormat = KX\n"
            "[Timeline]\n"
            "1s = eject E:\n"
            "2s = insert E: SECOND\n"
            "3s = fault refuse media-info drive=E: for=1s\n"
            "3s = fault status=-2 drive-status next=1\n"
            "5s = notify -3 0x7FFF\n"
            "6s = protect E: on\n"
            "7s = stop\n");
        // Replaces the whole world, before the library is loaded, so that its first call already
        // meets drive E with its medium.
        sim.With([&](korsim::SimWorld &world) { world = s.world; });
        sim.Schedule(s.timeline);
        Load();
    }
    // The medium's label, or "refused".
    std::string Label() {
        char label[80];
        // The buffer is read only when the call succeeded; after a refusal it may never have been
        // written. An empty label is therefore a different result from "refused": the drive
        // answers but holds no medium.
        return KOR_FN(*library, KorGetMediaInfo)('E', label, sizeof label, nullptr, 0, nullptr) != 0 ? label : "refused";
    }
    uint64_t Flags() {
        // Zero is returned if the call fails, which matches none of the flags expected below.
        uint64_t flags = 0;
        KOR_FN(*library, KorGetDriveStatus2)('E', &flags, nullptr, nullptr, nullptr);
        return flags;
    }
};

}  // namespace

TEST_F(TimelineTest, CommandsApplyAtTheirTimes) {
    EXPECT_EQ("FIRST", Label());
    // The scenario sets no Status for E: the medium flag follows from the label it was given.
    EXPECT_EQ(korsim::kDriveReady | korsim::kMediumPresent, Flags());
    // Time 1 s: the eject. The drive still answers, with an empty label and only the ready flag.
    sim.Advance(1000);
    EXPECT_EQ("", Label());
    EXPECT_EQ(korsim::kDriveReady, Flags());
    sim.Advance(1000);
    EXPECT_EQ("SECOND", Label());
    // The insert at 2 s names no format, so the drive keeps KX. It is read from the world because
    // Label does not ask the library for it.
    sim.With([](korsim::SimWorld &world) { EXPECT_EQ("KX", world['E'].formatName) << "the last medium's format"; });
    // Time 3 s: two faults start together, one on media-info lasting a second, one on the next
    // drive-status request.
    sim.Advance(1000);
    EXPECT_EQ("refused", Label());
    // The Label call just before is a media-info request and has not used up this fault. This call
    // takes it, and the one after it succeeds again.
    EXPECT_EQ(-2, KOR_FN(*library, KorGetDriveStatus2)('E', nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(1, KOR_FN(*library, KorGetDriveStatus2)('E', nullptr, nullptr, nullptr, nullptr)) << "next=1";
    // Time 3.999 s, the last millisecond of the fault: it began at 3 s with for=1s and is over at
    // 4.000 s exactly.
    sim.Advance(999);
    EXPECT_EQ("refused", Label());
    sim.Advance(1);
    EXPECT_EQ("SECOND", Label()) << "the fault lasted one second";
    // Time 5 s: the notification, whose negative code and hex detail must arrive unchanged.
    sim.Advance(1000);
    int code = 0, detail = 0;
    EXPECT_EQ(1, KOR_FN(*library, KorGetUserNotificationCode)(&code, &detail));
    EXPECT_EQ(-3, code);
    EXPECT_EQ(0x7FFF, detail);
    // Time 6 s: the protection adds its flag and leaves the other two set.
    sim.Advance(1000);
    EXPECT_EQ(korsim::kDriveReady | korsim::kMediumPresent | korsim::kWriteProtected, Flags());
    // Checked just before the last event, so that the end of serving can be put down to the stop
    // at 7 s.
    EXPECT_TRUE(sim.Serving());
    sim.Advance(1000);
    EXPECT_FALSE(sim.Serving()) << "the driver went away";
    // The media-info fault ended at 4 s, so this refusal comes from the missing driver.
    EXPECT_EQ("refused", Label());
}

// velmoractl's commands on small bank fixtures and against the simulated processor.
#include "ctl/ctl.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "core/presetnames.h"
#include "core/pushes.h"
#include "ctl/applyplan.h"
#include "ctl/bankfile.h"
#include "ctl/commands.h"
#include "ctl/panel.h"
#include "ctl/presetentries.h"
#include "scratchfiles.h"
#include "sim/simbus.h"
#include "sim/simprocessor.h"
#include "usb/devicelock.h"
#include "usb/report.h"

namespace {

namespace fs = std::filesystem;
using velmora_test::Bytes;
using velmora_test::Folder;
using velmora_test::ReadAll;
using velmora_test::WriteAll;

// Holds what one in-process run gives back. The two streams stay apart because the tests ask on
// which of them a text lands: warnings about a damaged bank belong on err, so that out stays
// usable by a script.
struct Result {
    int exit;
    std::string out, err;
};

// Presets 0..2 written as the panel saves them (0 the defaults, 1 and 2 changed), the rest never
// saved; names for all.
Bytes GoodBank() {
    velmora::PresetBank bank;
    // The values lie in one flat list in the order of the blocks: gate 0..4, reverb 5..10, delay
    // 11..20, chorus 21..28, misc 29..31. Index 8 is therefore the fourth reverb entry, the time,
    // and index 12 the second delay entry, the type.
    std::vector<int> values = ctl::DefaultPreset();
    ctl::WritePreset(bank.Record(0), values);
    values[0] = 1;   // gate.on
    values[8] = 60;  // reverb.time
    ctl::WritePreset(bank.Record(1), values);
    // The same list goes on from preset 1, so preset 2 keeps reverb.time 60 and differs from
    // preset 0 in that and in delay.type. The diff of presets 0 and 1 gives exactly two lines
    // because only gate.on and reverb.time changed between them.
    values[0] = 0;
    values[12] = 2;  // delay.type
    ctl::WritePreset(bank.Record(2), values);
    return velmora::EncodeBankFile(bank);
}

// Each kind other than Good breaks one layer of the file: its length, its leading tag, the
// checksum of a single record, or the checksum over the whole bank. The commands treat these
// layers differently, so a test names the layer it needs.
enum class Kind { Good, Cut, WrongTag, BadRecord, BadBankChecksum };

// Starts from the whole bank of GoodBank and damages one thing. The layout it relies on is a
// 4-byte tag, 100 records of 256 bytes and a 4-byte checksum, 25608 bytes in all; record n starts
// at 4 + n * 256.
Bytes Fixture(Kind kind) {
    Bytes bytes = GoodBank();
    switch (kind) {
        case Kind::Good:
            break;
        case Kind::Cut:  // ends inside preset 3
            // 4 + 768 + 100 gives 872 bytes. Presets 0 to 2 end at byte 772 and are still
            // complete, while preset 3 has only 100 of its 256 bytes, so the readers can be tested
            // on both sides of the cut.
            bytes.resize(4 + 3 * 256 + 100);
            break;
        case Kind::WrongTag:
            // Inverting the first byte changes only the low byte of the tag, which is stored low
            // byte first; the messages then show the tag as 0x55AA00FD. Records and checksum stay
            // as they were.
            bytes[0] ^= 0xFF;
            break;
        case Kind::BadBankChecksum:
            // The sum is stored low byte first, so the last byte of the file is its top byte.
            // Flipping its lowest bit turns 0x0003FDAE into 0x0103FDAE, while the records still
            // sum to the first number and stay valid one by one.
            bytes.back() ^= 0x01;
            break;
        case Kind::BadRecord: {  // preset 1's reverb.time changed behind its checksum, bank summed
            // WithRecord is given the altered bytes and the altered record 1, so the record goes
            // back unchanged and only the sum over the bank is made anew. Without that step the
            // fixture would fail on the bank checksum too, and the import case that expects
            // success would be refused.
            ctl::BankFile file;
            // Record 1 starts at 4 + 256, the reverb block lies 40 bytes into a record, and the
            // time is the entry at offset 3 of that block. The record's own checksum is left
            // alone, which is what makes it a bad one.
            bytes[4 + 256 + 40 + 3] = 99;
            file.bytes = bytes;
            const Bytes record(bytes.begin() + 4 + 256, bytes.begin() + 4 + 512);
            bytes = ctl::WithRecord(file, 1, record.data());
            break;
        }
    }
    return bytes;
}

// A bank in a folder of its own with a names file beside it, where the commands look for it. The
// folder is declared before the path because members are initialised in that order and the path is
// built from the folder.
struct Bank {
    Folder folder;
    std::string path = folder / "preset.dat";
    explicit Bank(Kind kind) {
        WriteAll(path, Fixture(kind));
        // Only three names for a hundred presets: the last one stands for all that follow, so
        // presets 2 to 99 are all called "Echo". Tests that need an ambiguous name count on this.
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a command reads it.
        std::ofstream(folder / "presetname.txt") << "Clean Rock Echo\n";
    }
};

// Runs a command inside the test process, with strings for the three standard streams. The default
// environment has no bus, so a test that talks to a processor has to pass the one from Device.
Result Ctl(std::vector<std::string> args, const std::string& input = "",
           const ctl::Environment& env = {}) {
    std::istringstream in(input);
    std::ostringstream out, err;
    const int exit = ctl::Run(args, in, out, err, env);
    return {exit, out.str(), err.str()};
}

// An empty part is found in any text. A case with an empty expected string therefore checks
// nothing about that stream, and a test that needs silence has to ask for it separately.
bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// Every command on every fixture: exit status and a line that says why.
TEST(BankCommands, ExitStatusAndOutputOnEachFixture) {
    // The expected out and err are parts of the text, not the whole of it, and an empty one leaves
    // that stream unchecked.
    struct Case {
        Kind kind;
        std::vector<std::string> args;  // FILE is put after the first two words
        int exit;
        std::string out, err;
    };
    // The statuses show how far each command tolerates damage. Check answers 1 for anything not
    // whole; show and diff still read the bank and warn; export gives a preset only if its own
    // record is valid, else 5. Under a wrong tag no record counts, so presets 0 and 1 both appear
    // with defaults and their diff is 0.
    const Case cases[] = {
        {Kind::Good, {"bank", "check"}, 0, "bank is whole", ""},
        {Kind::Cut, {"bank", "check"}, 1, "bank is not whole: cut: 872 of 25608 bytes", ""},
        {Kind::WrongTag, {"bank", "check"}, 1, "tag 0x55AA00FD wrong", ""},
        {Kind::BadRecord,
         {"bank", "check"},
         1,
         "bank is not whole: ok, 1 record with a wrong checksum",
         ""},
        {Kind::BadBankChecksum,
         {"bank", "check"},
         1,
         "bank checksum 0x0103FDAE wrong (records sum to 0x0003FDAE)",
         ""},
        // A bank that is not whole is read as the panel reads it, record by record, and stderr
        // says it is damaged.
        {Kind::BadBankChecksum,
         {"bank", "show", "1"},
         0,
         "  reverb.time 60 (Time:  2.45s)",
         ": wrong bank checksum 0x0103FDAE, the records sum to 0x0003FDAE; the bank is damaged"},
        {Kind::Good, {"bank", "show", "1"}, 0, "  reverb.time 60 (Time:  2.45s)", ""},
        {Kind::Good, {"bank", "show"}, 0, "preset 99 \"Echo\": unused (no signature)", ""},
        {Kind::Cut, {"bank", "show"}, 0, "preset 2 \"Echo\": valid\n", "cut: 872 of 25608 bytes"},
        // Preset 3 was cut in half: the panel's defaults, marked.
        {Kind::Cut,
         {"bank", "show", "3"},
         0,
         "with the defaults\n  gate.on 0 (off) [default]",
         "cut: 872 of 25608 bytes; the bank is damaged"},
        {Kind::Cut, {"bank", "diff", "0", "1"}, 1, "reverb.time 40 (Time:  1.30s) | 60", "cut"},
        {Kind::WrongTag, {"bank", "show"}, 0, "preset 0 \"Clean\": unused", "wrong tag 0x55AA00FD"},
        // Raw zeros are never shown as values: the threshold the panel shows is its default.
        {Kind::WrongTag,
         {"bank", "show", "0"},
         0,
         "gate.threshold 10 (Thres.: -45.0dB) [default]",
         "damaged"},
        {Kind::BadRecord,
         {"bank", "show", "1"},
         0,
         "preset 1 \"Rock\": bad checksum; shown as the panel shows it, with the defaults",
         ""},
        {Kind::Good, {"bank", "export", "2"}, 0, "\"delay.type\": 2,", ""},
        {Kind::Good, {"bank", "export", "7"}, 5, "", "preset 7 \"Echo\" is unused (no signature)"},
        {Kind::BadRecord, {"bank", "export", "1"}, 5, "", "preset 1 \"Rock\" is bad checksum"},
        {Kind::Cut, {"bank", "export", "0"}, 0, "\"name\": \"Clean\"", "cut: 872 of 25608 bytes"},
        {Kind::Cut, {"bank", "export", "3"}, 5, "", "preset 3 \"Echo\" is unused (no signature)"},
        {Kind::Good, {"bank", "export", "0"}, 0, "\"name\": \"Clean\"", ""},
        {Kind::BadBankChecksum, {"bank", "export", "0"}, 0, "\"name\"", "wrong bank checksum"},
        {Kind::Good,
         {"bank", "diff", "0", "1"},
         1,
         "gate.on 0 (off) | 1 (on)\nreverb.time 40 (Time:  1.30s) | 60 (Time:  2.45s)\n",
         ""},
        {Kind::Good, {"bank", "diff", "1", "1"}, 0, "", ""},
        {Kind::Good, {"bank", "diff", "0", "5"}, 1, "state valid | unused (no signature)", ""},
        {Kind::WrongTag, {"bank", "diff", "0", "1"}, 0, "", "wrong tag"},
        {Kind::Good, {"bank", "show", "100"}, 64, "", "a preset is 0 to 99"},
        {Kind::Good, {"bank", "check", "1"}, 64, "", "bank check: wrong arguments"},
    };
    for (const Case& c : cases) {
        Bank bank(c.kind);
        std::vector<std::string> args = c.args;
        // The path goes behind the two command words, so that a preset number in a case ends up
        // after the file, as the command line wants it.
        args.insert(args.begin() + 2, bank.path);
        const Result r = Ctl(args);
        SCOPED_TRACE(args[1] + " " + (args.size() > 3 ? args[3] : "") + " kind " +
                     std::to_string(static_cast<int>(c.kind)) + "\n" + r.out.substr(0, 400) +
                     r.err);
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_TRUE(Contains(r.out, c.out));
        EXPECT_TRUE(Contains(r.err, c.err));
    }
}

// Reading commands refuse a missing bank. Import is the exception: it creates the file, as
// IntoAMissingBank expects.
TEST(BankCommands, MissingFileIsAFileError) {
    Folder folder;
    for (const char* command : {"show", "check"}) {
        const Result r = Ctl({"bank", command, folder / "none.dat"});
        EXPECT_EQ(r.exit, ctl::kExitFile);
        EXPECT_TRUE(Contains(r.err, "cannot be read: No such file or directory")) << r.err;
    }
}

// The whole text is compared, so an entry that moves, gets lost or changes its label or default
// shows up here. The order of these lines is also the order of the indexes that the other tests
// use on the value list.
TEST(BankCommands, ShowListsEveryEntryWithItsLabel) {
    Bank bank(Kind::Good);
    const Result r = Ctl({"bank", "show", bank.path, "0"});
    ASSERT_EQ(r.exit, 0);
    EXPECT_EQ(r.out,
              "bank " + bank.path +
                  ": ok\n"
                  "preset 0 \"Clean\": valid\n"
                  "  gate.on 0 (off)\n  gate.attack 50 (A.T.: 50ms)\n"
                  "  gate.release 50 (R.T.: 50ms)\n  gate.window 50 (Window: 50ms)\n"
                  "  gate.threshold 10 (Thres.: -45.0dB)\n"
                  "  reverb.on 0 (off)\n  reverb.downsample 0 (off)\n  reverb.early 0 (off)\n"
                  "  reverb.time 40 (Time:  1.30s)\n  reverb.room 70 (RoomSize: 70%)\n"
                  "  reverb.volume 80 (Vol: 80%)\n"
                  "  delay.on 0 (off)\n  delay.type 0 (1. Single)\n  delay.volume 50 (Vol: 50%)\n"
                  "  delay.bpm 60 (BMP: 60)\n  delay.beat1 25 (Beat: 25/32)\n"
                  "  delay.beat2 0 (Beat: 0/32)\n  delay.beat3 0 (Beat: 0/32)\n"
                  "  delay.repeats1 10 (Feedback: 10%)\n  delay.repeats2 0 (Feedback: 0%)\n"
                  "  delay.repeats3 0 (Feedback: 0%)\n"
                  "  chorus.on 0 (off)\n  chorus.wave 0 (1. SIN)\n  chorus.random 0 (off)\n"
                  "  chorus.feedback 0 (Feedback: 0%)\n  chorus.volume 50 (Vol: 50%)\n"
                  "  chorus.depth 50 (Deep: 50%)\n  chorus.speed 30 (Speed:  0.50HZ)\n"
                  "  chorus.delay 50 (Delay: 50ms)\n"
                  "  misc.mic 16 (Para: 16)\n  misc.dry 127 (Dry Vol:   0.0dB)\n"
                  "  misc.fx 127 (Master Vol:   0.0dB)\n");
}

// Export then import into another preset: that record takes the entries, the bank checksum is
// summed anew, and every other byte stays.
TEST(BankImport, RoundTripChangesOnlyTheTargetRecordAndTheBankChecksum) {
    Bank bank(Kind::Good);
    const Bytes before = ReadAll(bank.path);
    ::chmod(bank.path.c_str(), 0640);
    // Preset 2 is exported because it differs from the defaults, so a target that had merely been
    // filled with defaults would not pass the comparison below.
    const Result exported = Ctl({"bank", "export", bank.path, "2"});
    ASSERT_EQ(exported.exit, 0);
    const Result imported = Ctl({"bank", "import", bank.path, "5"}, exported.out);
    ASSERT_EQ(imported.exit, 0) << imported.err;
    const Bytes after = ReadAll(bank.path);
    ASSERT_EQ(after.size(), before.size());
    // Record 5 covers bytes 1284 to 1539 and the bank checksum starts at 25604. The loop below
    // skips just these two ranges and holds each other byte to its old value.
    const size_t record5 = 4 + 5 * 256, sum = 4 + 100 * 256;
    for (size_t i = 0; i < after.size(); ++i) {
        if ((i >= record5 && i < record5 + 256) || i >= sum) continue;
        ASSERT_EQ(after[i], before[i]) << "byte " << i;
    }
    // Records 2 and 5 must match in all 256 bytes, with signature and record checksum, although
    // record 5 was never saved before. The import therefore has to write a complete record and not
    // only the entry bytes.
    EXPECT_TRUE(std::equal(after.begin() + 4 + 2 * 256, after.begin() + 4 + 3 * 256,
                           after.begin() + record5));
    EXPECT_EQ(Ctl({"bank", "check", bank.path}).exit, 0);
    EXPECT_EQ(Ctl({"bank", "diff", bank.path, "2", "5"}).exit, 0);
    struct stat st {};
    ASSERT_EQ(::stat(bank.path.c_str(), &st), 0);
    // The mode was set to 0640 before the import. A writer that replaces the file has to carry the
    // mode over, or the new file would get whatever the umask gives.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// An import names only some entries: the others keep the record's values; a record that held no
// preset takes the defaults for them. Bytes of the record outside the sections and frame stay.
TEST(BankImport, PartialEntriesKeepTheRestAndForeignBytes) {
    Bank bank(Kind::Good);
    Bytes bytes = ReadAll(bank.path);
    uint8_t* record = bytes.data() + 4 + 256;
    record[20] = 0x5A;  // outside every section of preset 1, counted in its checksum
    // The sum is taken after the stray byte is in place and stored low byte first in the record's
    // last four bytes. With the old sum the record would no longer be valid, and the test would
    // not be about a preset that holds values to keep.
    const uint32_t sum = velmora::RecordChecksum(record);
    for (size_t i = 0; i < 4; ++i) record[252 + i] = static_cast<uint8_t>(sum >> (8 * i));
    ctl::BankFile file = ctl::ReadBankFile(bank.path);
    file.bytes = bytes;
    // Passing record 1 of the edited bytes back in leaves the record as edited and renews the bank
    // checksum. The import refuses a bank whose checksum does not fit, so this has to come before
    // the commands below.
    WriteAll(bank.path, ctl::WithRecord(file, 1, bytes.data() + 4 + 256));
    // Preset 1 is a valid record and supplies the values that the JSON leaves out; preset 9 was
    // never saved, so the second import starts from the defaults. The two runs cover both sources.
    ASSERT_EQ(Ctl({"bank", "import", bank.path, "1"}, R"({"entries":{"misc.dry":100}})").exit, 0);
    ASSERT_EQ(Ctl({"bank", "import", bank.path, "9"}, R"({"entries":{"misc.fx":3}})").exit, 0);
    const ctl::BankFile after = ctl::ReadBankFile(bank.path);
    ASSERT_TRUE(after.Whole());
    std::vector<int> one = ctl::ReadPreset(after.bank.Record(1));
    EXPECT_EQ(one[0], 1);     // gate.on kept
    EXPECT_EQ(one[8], 60);    // reverb.time kept
    EXPECT_EQ(one[30], 100);  // misc.dry
    // The stray byte has to survive a write of the preset: an import that built the record from
    // its entries alone would set it to zero.
    EXPECT_EQ(after.bank.Record(1)[20], 0x5A);
    std::vector<int> expected = ctl::DefaultPreset();
    expected[31] = 3;
    EXPECT_EQ(ctl::ReadPreset(after.bank.Record(9)), expected);
    EXPECT_EQ(ctl::StateOf(after.bank.Record(9)), ctl::RecordState::Valid);
}

// A names file over the reader's limit is said on standard error and in the JSON, never read.
TEST(BankShow, ANamesFileTooLargeIsSaid) {
    Bank bank(Kind::Good);
    const fs::path names = fs::path(bank.path).parent_path() / "presetname.txt";
    // 2 << 20 is 2,097,152 characters on one line, behind a first name that would be usable. The
    // message still says that no names are shown, so a file over the limit is not read in part.
    std::ofstream(names) << "Clean " << std::string(2 << 20, 'x') << "\n";
    const Bytes before = ReadAll(names);
    for (const bool json : {false, true}) {
        std::vector<std::string> args = {"bank", "show", bank.path, "0"};
        if (json) args.push_back("--json");
        const Result r = Ctl(args);
        // Names are only an aid to reading, so their loss leaves the status at 0. The presets are
        // still shown, and the warning goes to standard error in both output forms.
        EXPECT_EQ(r.exit, 0);
        EXPECT_TRUE(Contains(r.err, names.string() + " is too large")) << r.err;
        EXPECT_TRUE(Contains(r.err, "the presets are shown without names")) << r.err;
        if (json) {
            EXPECT_TRUE(Contains(r.out, "\"namesProblem\"")) << r.out;
        }
    }
    EXPECT_EQ(ReadAll(names), before);
}

// `count` entries of unknown names, "k0" up.
std::string UnknownKeys(int count) {
    // Builds {"entries":{"k0":1,"k1":1}} for a count of 2; the comma comes only before the second
    // key and later ones. 16000 keys make about 165 kB, under the import's limit of 1 MiB, and
    // 300000 make about 3.5 MB, over it.
    std::string text = "{\"entries\":{";
    for (int i = 0; i < count; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
    return text + "}}";
}

// Each input that is refused must leave the bank byte for byte as it was, so the checks on the
// text and on the bank have to be finished before the first write.
TEST(BankImport, RefusalsLeaveTheFileAsItWas) {
    struct Case {
        Kind kind;
        std::string json;
        int exit;
        std::string err;
    };
    // The sizes are chosen to reach different checks. A name of 500000 characters fits in 1 MiB
    // and fails on its length, while 10 MiB of spaces fail on size. 16000 unknown keys are listed
    // up to k9, ten of them, and the other 15,990 are only counted.
    const Case cases[] = {
        {Kind::Good, R"({"entries":{"reverb.time":101}})", 65,
         "reverb.time: 101 is out of range 0..100"},
        {Kind::Good, R"({"entries":{"delay.bpm":0}})", 65, "delay.bpm: 0 is out of range 1..240"},
        {Kind::Good, R"({"entries":{"reverb.tim":1}})", 65, "unknown entry \"reverb.tim\""},
        {Kind::Good, R"({"entries":{"eq.b3.freq":1000}})", 65, "eq.b3.freq is not kept in presets"},
        {Kind::Good, R"({"entries":{"misc.dry":"loud"}})", 65,
         "misc.dry: expected a whole number, got \"loud\""},
        {Kind::Good, R"({"entries":{"misc.dry":1.5}})", 65, "expected a whole number, got 1.5"},
        {Kind::Good, R"({"preset":1})", 65, "no \"entries\""},
        {Kind::Good, R"({"entries":[1]})", 65, "entries: expected an object"},
        {Kind::Good, R"([])", 65, "expected a JSON object, got []"},
        // The parser's own words never reach the user: where it breaks and what stands there.
        {Kind::Good, R"({"entries":)", 65, "not JSON: it ends too early, at line 1"},
        {Kind::Good, "{\"entries\":{}}\nxyz", 65, "unexpected \"xyz\" at line 2, column 1"},
        {Kind::Good, "", 65, "not JSON: it is empty"},
        {Kind::Good, R"({"entries":{"misc.dry":1,"misc.dry":2}})", 65,
         "\"misc.dry\" is given twice in \"entries\""},
        {Kind::Good, R"({"name":"A","entries":{},"name":"B"})", 65, "\"name\" is given twice"},
        // Text no preset can be: too deep, too large, too many keys, strange bytes.
        {Kind::Good, std::string(100000, '['), 65,
         "the preset is nested more than 2 levels at line 1, column 3"},
        {Kind::Good, std::string(10 << 20, ' '), 65, "larger than 1 MiB (1,048,576 bytes)"},
        {Kind::Good, UnknownKeys(300000), 65, "larger than 1 MiB"},
        {Kind::Good, UnknownKeys(16000), 65, "unknown entry \"k9\"; and 15,990 more\n"},
        {Kind::Good, "{\"entries\":{\"a\\u0001\":1}}", 65, "unknown entry \"a\\u0001\""},
        {Kind::Good, "{\"entries\":{\"a\x01\":1}}", 65, "not JSON: unexpected"},
        {Kind::Good, "{\"entries\":{\"\xFF\":1}}", 65, "not JSON: unexpected"},
        {Kind::Good, "{\"name\":\"" + std::string(500000, 'x') + "\",\"entries\":{}}", 65,
         "name: a name has at most 32 characters; this one has 500000\n"},
        {Kind::Cut, R"({"entries":{}})", 5, "a bank that is not whole is not changed"},
        {Kind::WrongTag, R"({"entries":{}})", 5, "wrong tag"},
        {Kind::BadBankChecksum, R"({"entries":{}})", 5, "a bank that is not whole is not changed"},
        {Kind::BadRecord, R"({"entries":{}})", 0, ""},  // the bank itself is whole
    };
    for (const Case& c : cases) {
        Bank bank(c.kind);
        const Bytes before = ReadAll(bank.path);
        const Result r = Ctl({"bank", "import", bank.path, "1"}, c.json);
        SCOPED_TRACE(c.json);
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_TRUE(Contains(r.err, c.err)) << r.err;
        // The messages of nlohmann's exceptions hold this text. Finding it would mean that an
        // exception's own message had been passed on to the user.
        EXPECT_FALSE(Contains(r.err, "json.exception")) << r.err;
        // The one case that succeeds imports over a record with a wrong checksum. It changes the
        // file, so the comparison is left out for it.
        if (c.exit != 0) {
            EXPECT_EQ(ReadAll(bank.path), before);
        }
    }
}

// A new install: no bank, no names. An import creates the bank with every other record as the
// panel's first Save writes it; export and import of a preset without a name round-trip.
TEST(BankImport, IntoAMissingBank) {
    Folder folder;
    const std::string path = folder / "preset.dat";
    const Result imported = Ctl({"bank", "import", path, "3"}, R"({"entries":{"misc.fx":3}})");
    ASSERT_EQ(imported.exit, 0) << imported.err;
    // Nothing but the bank may be in the folder: no names file, since the JSON gave no name, and
    // no temporary or lock file left behind by the writer.
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"preset.dat"});
    const ctl::BankFile file = ctl::ReadBankFile(path);
    ASSERT_TRUE(file.Whole());
    std::vector<int> expected = ctl::DefaultPreset();
    expected[31] = 3;
    EXPECT_EQ(ctl::ReadPreset(file.bank.Record(3)), expected);
    // A slot that nobody saved stays all zero and so has no signature. If it were filled with the
    // defaults, it would count as a saved preset.
    EXPECT_TRUE(std::all_of(file.bank.Record(4), file.bank.Record(4) + 256,
                            [](uint8_t b) { return b == 0; }));

    const Result exported = Ctl({"bank", "export", path, "3"});
    ASSERT_EQ(exported.exit, 0) << exported.err;
    EXPECT_TRUE(Contains(exported.out, "\"name\": \"\"")) << exported.out;
    // The exported JSON holds an empty name. The import has to take that as no name to set, not as
    // a name that breaks the rules, or a preset without a name could not make the round trip.
    const Result again = Ctl({"bank", "import", path, "7"}, exported.out);
    ASSERT_EQ(again.exit, 0) << again.err;
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"preset.dat"});  // still no names file
    EXPECT_EQ(Ctl({"bank", "diff", path, "3", "7"}).exit, 0);
}

// Names say one preset each: an import keeps the target's name when another preset has the
// JSON's; rename refuses another preset's name and a number.
TEST(BankNames, StayUnique) {
    // A name clash ends differently in the two commands. Import keeps the old name, warns and
    // returns 0, because the entries are what it is for; rename has nothing else to do and returns
    // 64.
    struct Case {
        std::vector<std::string> args;  // FILE goes after the first two words
        std::string input;
        int exit;
        std::string err;
        std::string name1;  // preset 1's name afterwards
    };
    const Case cases[] = {
        {{"bank", "import", "1"},
         R"({"name":"Clean","entries":{}})",
         0,
         "the name \"Clean\" was not taken (preset 0 is already named \"Clean\"); preset 1 keeps "
         "its name \"Rock\"",
         "Rock"},
        {{"bank", "import", "1"}, R"({"name":"42","entries":{}})", 0, "is a number", "Rock"},
        {{"bank", "import", "1"}, R"({"name":"Rock","entries":{}})", 0, "", "Rock"},
        {{"bank", "import", "1"}, R"({"name":"","entries":{}})", 0, "", "Rock"},
        {{"bank", "import", "1"}, R"({"name":"Lead","entries":{}})", 0, "", "Lead"},
        {{"bank", "rename", "1", "Clean"}, "", 64, "preset 0 is already named \"Clean\"", "Rock"},
        {{"bank", "rename", "1", "42"}, "", 64, "is a number", "Rock"},
        {{"bank", "rename", "1", "007"}, "", 64, "is a number", "Rock"},
        {{"bank", "rename", "1", "Rock"}, "", 0, "", "Rock"},
        {{"bank", "rename", "1", "Lead"}, "", 0, "", "Lead"},
    };
    for (const Case& c : cases) {
        Bank bank(Kind::Good);
        std::vector<std::string> args = c.args;
        args.insert(args.begin() + 2, bank.path);
        const Bytes namesBefore = ReadAll(fs::path(bank.path).parent_path() / "presetname.txt");
        const Result r = Ctl(args, c.input);
        SCOPED_TRACE(args[1] + " " + args.back() + " " + c.input + "\n" + r.err);
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_TRUE(Contains(r.err, c.err));
        // Contains accepts any text when nothing is expected, so this line is what demands silence
        // in the quiet cases and a message in the others.
        EXPECT_EQ(c.err.empty(), r.err.empty());
        EXPECT_EQ(ctl::ReadBankFile(bank.path).bank.names[1], c.name1);
        // Where the name stays "Rock" the names file must not even be rewritten. A rewrite would
        // show, since BankRename expects one to spell out a name for all hundred presets.
        if (c.name1 == "Rock") {
            EXPECT_EQ(ReadAll(fs::path(bank.path).parent_path() / "presetname.txt"), namesBefore);
        }
    }
    // The name a preset keeps finds it.
    Bank bank(Kind::Good);
    ASSERT_EQ(Ctl({"bank", "import", bank.path, "1"}, R"({"name":"Clean","entries":{}})").exit, 0);
    // If the import had given preset 1 the name "Clean" as well, the word would fit two presets
    // and show would refuse it and ask for the number.
    EXPECT_EQ(Ctl({"bank", "show", bank.path, "Clean"}).exit, 0);
}

// A name holding terminal escapes or other control characters is shown escaped in plain output;
// JSON escapes it its own way.
TEST(BankNames, ControlCharactersAreEscapedInPlainOutput) {
    Bank bank(Kind::Good);
    // Spaces part the names, so preset 0 gets the escape sequence, preset 1 the byte 0x9B and
    // preset 2 a backslash. The literal is split after \x9b because a hex escape runs on over all
    // hex digits that follow and would swallow the 2.
    std::ofstream(fs::path(bank.path).parent_path() / "presetname.txt")
        << "\x1b]0;owned\x07 Rock\x9b"
           "2J back\\slash\n";
    const std::string plain = "\"\\x1B]0;owned\\x07\"";
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"bank", "show", bank.path, "0"},
          {"bank", "diff", bank.path, "0", "1"},
          {"bank", "check", bank.path}}) {
        const Result r = Ctl(args);
        SCOPED_TRACE(args[1] + "\n" + r.out);
        EXPECT_TRUE(Contains(r.out, plain));
        EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
        EXPECT_EQ(r.out.find('\x07'), std::string::npos);
        // In Latin-1 the byte 0x9B is a control character that terminals may take as the start of
        // a sequence. C2 9B is its UTF-8 form, which would turn up here if the name were only
        // converted and not escaped.
        EXPECT_EQ(r.out.find("\xC2\x9B"), std::string::npos);
    }
    EXPECT_TRUE(Contains(Ctl({"bank", "show", bank.path, "1"}).out, "\"Rock\\x9B2J\""));
    // The backslash itself is doubled. Otherwise a name holding the four characters \x1B as plain
    // text would look the same as an escaped control character.
    EXPECT_TRUE(Contains(Ctl({"bank", "show", bank.path, "2"}).out, "\"back\\\\slash\""));
    const Result json = Ctl({"bank", "show", bank.path, "0", "--json"});
    EXPECT_TRUE(Contains(json.out, "\"\\u001b]0;owned\\u0007\"")) << json.out;
}

TEST(Apply, SetRefusesUnknownEntriesAndValuesOutOfRange) {
    Bank bank(Kind::Good);
    const std::pair<std::string, std::string> cases[] = {
        {"reverb.time=101", "reverb.time: 101 is out of range 0..100"},
        {"reverb.time=-1", "reverb.time: -1 is out of range 0..100"},
        {"eq.b3.freq=19", "eq.b3.freq: 19 is out of range 20..20000"},
        {"fbc.lock=3", "fbc.lock: 3 is out of range 0..2"},
        {"misc.dry=12x", "misc.dry: \"12x\" is not a whole number"},
        {"misc.dry=", "misc.dry: \"\" is not a whole number"},
        {"misc.wet=1", "unknown entry \"misc.wet\""},
        {"misc.dry", "--set wants name=value"},
        {"delay.type=4", "delay.type: 4 is out of range 0..3"},  // the list has four items
    };
    for (const auto& [set, message] : cases) {
        const Result r =
            Ctl({"apply", "--bank", bank.path, "--preset", "1", "--set", set, "--dry-run"});
        EXPECT_EQ(r.exit, ctl::kExitUsage) << set;
        // The message names the entry and its range or the reason. Together with the empty output
        // checked next, this shows that each setting is judged before the first line of the plan
        // is printed.
        EXPECT_TRUE(Contains(r.err, message)) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

// Gives a list of writes in the form that the dry run prints, one string for each write, so that
// expected and printed plans can be compared line by line and in order.
std::vector<std::string> Lines(const velmora::Writes& writes) {
    std::vector<std::string> lines;
    for (const velmora::Write& w : writes) lines.push_back(ctl::WriteText(w));
    return lines;
}

// Splits printed output at its newlines. The newline at the end adds no empty last line, so the
// result has the same length as a list made from writes.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Both ranges include their ends, so they cover whatever registers lie between the named ones. The
// test depends on neither range holding a register that presets do fill, since its write would
// vanish from the expected list.
bool IsEqOrFbc(uint32_t address) {
    return (address >= velmora::reg::kEqFirstBand && address <= velmora::reg::kEqBypass) ||
           (address >= velmora::reg::kFbcBypass && address <= velmora::reg::kFbcBand);
}

// The dry run is the pushes of the primed state with the preset's pages, less the equaliser and
// canceller, which presets do not hold.
TEST(Apply, DryRunWritesArePushesOfThePreset) {
    Bank bank(Kind::Good);
    for (int preset : {0, 1, 2}) {
        const ctl::BankFile file = ctl::ReadBankFile(bank.path);
        velmora::PanelState state;
        const std::vector<int> v = ctl::ReadPreset(file.bank.Record(preset));
        // The preset's flat values are copied into the blocks at offsets 0, 5, 11, 21 and 29 with
        // lengths 5, 6, 10, 8 and 3, which add up to 32. The equaliser and canceller blocks keep
        // what a fresh state holds.
        std::copy_n(v.begin(), 5, state.gate.begin());
        std::copy_n(v.begin() + 5, 6, state.reverb.begin());
        std::copy_n(v.begin() + 11, 10, state.delay.begin());
        std::copy_n(v.begin() + 21, 8, state.chorus.begin());
        std::copy_n(v.begin() + 29, 3, state.misc.begin());
        state.presetIndex = preset;
        // Primed takes the state after the preset is in it, and PushChanges then yields the writes
        // from the two. Together they give the sequence that apply is expected to print.
        velmora::LastHandled last = velmora::Primed(state);
        velmora::Writes expected;
        // A command has no register to judge by, so it is kept before the address is looked at.
        // Dropping one would break the comparison, because the apply commands are part of the
        // printed order.
        for (const velmora::Write& w : velmora::PushChanges(state, last)) {
            if (w.command || !IsEqOrFbc(w.address)) expected.push_back(w);
        }
        const Result r =
            Ctl({"apply", "--bank", bank.path, "--preset", std::to_string(preset), "--dry-run"});
        ASSERT_EQ(r.exit, 0) << r.err;
        EXPECT_EQ(Lines(r.out), Lines(expected));
    }
}

TEST(Apply, SetEntriesChangeTheirWordsOnly) {
    Bank bank(Kind::Good);
    // The plan without settings is the baseline. Its text is spelled out below, and the number of
    // its lines is what the second plan is measured against.
    const Result plain = Ctl({"apply", "--bank", bank.path, "--preset", "1", "--dry-run"});
    const Result set =
        Ctl({"apply", "--bank", bank.path, "--preset", "1", "--dry-run", "--set", "reverb.time=10",
             "--set", "eq.b3.freq=1000", "--set", "eq.b3.q=70", "--set", "eq.bypass=1", "--set",
             "fbc.bypass=0", "--set", "fbc.lock=1"});
    ASSERT_EQ(set.exit, 0) << set.err;
    // The words pack several entries. 0x3232320a holds the three gate times of 50 and, in its low
    // byte, the threshold of 10. In 0x503c4600 the bytes are volume 80, time 60 and room 70;
    // 0x00107f7f holds the microphone value 16 and twice 127.
    EXPECT_EQ(Lines(plain.out), Lines("write 0x040 0x00000001  gate on\n"
                                      "write 0x041 0x3232320a  gate times\n"
                                      "write 0x0c0 0x503c4600  reverb\n"
                                      "command 5  apply\n"
                                      "write 0x100 0x320a0000  delay levels\n"
                                      "write 0x101 0x3c640000  delay times\n"
                                      "command 5  apply\n"
                                      "write 0x140 0x00003200  chorus\n"
                                      "command 5  apply\n"
                                      "write 0x141 0x00321e32  chorus mod\n"
                                      "write 0x180 0x00107f7f  volumes\n"
                                      "write 0x020 0x00000001  preset\n"));
    const std::vector<std::string> lines = Lines(set.out);
    // Band b3 (register 0x84) with Q 70, the default gain 64 and 1000 Hz.
    EXPECT_EQ(lines[0], "write 0x202 0xa5a5a5a5  fbc bypass");
    EXPECT_EQ(lines[1], "write 0x203 0xa5a5a5a5  fbc lock");
    // 0x46 is the Q of 70, 0x40 the gain of 64 and 0x03e8 the frequency of 1000. The gain was not
    // named on the command line, so it comes from the default; a word can only be sent as a whole.
    EXPECT_EQ(lines[2], "write 0x084 0x464003e8  eq b3");
    EXPECT_EQ(lines[3], "write 0x08d 0x00000001  eq bypass");
    // Only the time byte differs from the plain plan: 0x3c, which is 60, has become 0x0a, which is
    // 10. Volume and room in the same word keep the preset's values.
    EXPECT_TRUE(Contains(set.out, "write 0x0c0 0x500a4600  reverb"));
    // Six settings add four lines. The two for band b3 share one word, eq.bypass, fbc.bypass and
    // fbc.lock add one each, and reverb.time changes a word that was in the plan already.
    EXPECT_EQ(lines.size(), Lines(plain.out).size() + 4);
}

TEST(Apply, RefusesWhatItCannotSend) {
    // Apply is stricter than show. Preset 0 lies complete in the cut file and can still be shown,
    // but nothing is sent from a bank that is not whole.
    const std::pair<Kind, std::vector<std::string>> cases[] = {
        {Kind::Good, {"--preset", "7"}},       // never saved
        {Kind::BadRecord, {"--preset", "1"}},  // checksum
        {Kind::Cut, {"--preset", "0"}},
    };
    for (const auto& [kind, args] : cases) {
        Bank bank(kind);
        std::vector<std::string> all = {"apply", "--bank", bank.path, "--dry-run"};
        all.insert(all.end(), args.begin(), args.end());
        const Result r = Ctl(all);
        EXPECT_EQ(r.exit, ctl::kExitFile) << r.err;
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(Ctl({"apply", "--preset", "1"}).exit, ctl::kExitUsage);
    // The status is that of a usage error and not of a file error, so the preset number is turned
    // down before the state of the bank decides the outcome.
    EXPECT_EQ(Ctl({"apply", "--bank", "x", "--preset", "100"}).exit, ctl::kExitUsage);
}

// Encodes an address and its data as the bytes of one report, in the form InjectInput takes to
// play an incoming transfer.
std::vector<uint8_t> Transfer(uint32_t address, uint32_t data) {
    const usb::ReportBytes bytes = usb::EncodeReport({address, data});
    return {bytes.begin(), bytes.end()};
}

// The simulated processor behind the panel's device link, locked through the bus's lock file.
struct Device {
    sim::SimBus bus;
    // Shared with the bus once it is plugged in, so a test can go on setting status words and
    // counting opens while the command talks to the same object.
    std::shared_ptr<sim::SimProcessor> processor = std::make_shared<sim::SimProcessor>();
    ctl::Environment env;

    // The environment points at this object's own bus, so a Device has to stay where it was built;
    // a copy would still point at the first one's bus. With a patience of zero a held lock is
    // reported at once and no test waits for it.
    Device() {
        env.bus = &bus;
        env.lockPatience = std::chrono::milliseconds(0);
    }
    // A failed ASSERT leaves only this function, not the test that called it; the test goes on
    // with nothing plugged in and fails at its own checks.
    void Plug() { ASSERT_TRUE(bus.Plug("/sim/hidraw0", processor)); }
    std::string LockPath() { return bus.LockPathFor("/sim/hidraw0"); }
};

TEST(Status, IdentifiesTheProcessorAndShowsItsFilters) {
    Device d;
    d.Plug();
    // Status word 8 belongs to filter 1, so word 10 is filter 3 and words 11 and 12 are filters 4
    // and 5. The upper half holds the depth, shown less 64: 40 gives -24 dB and 63 gives -1 dB.
    // The lower half is the frequency.
    d.processor->SetStatusWord(8, 40u << 16 | 1000);    // 1: -24 dB at 1000 Hz
    d.processor->SetStatusWord(10, 63u << 16 | 20000);  // 3: -1 dB at the upper limit
    d.processor->SetStatusWord(11, 64u << 16 | 500);    // not a notch
    d.processor->SetStatusWord(12, 10u << 16 | 19);     // below the band
    const Result r = Ctl({"status"}, "", d.env);
    ASSERT_EQ(r.exit, 0) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "processor /sim/hidraw0");
    EXPECT_EQ(lines[1], "chip 0x564C4D31");
    EXPECT_EQ(lines[2], "firmware 0x123");
    EXPECT_EQ(lines[3].rfind("filters 1:1000HZ->-24dB ", 0), 0u) << lines[3];
    // The two dots stand for filters 4 and 5. Each keeps its place in the row even when its word
    // is no usable notch, so a reader can count positions.
    EXPECT_TRUE(Contains(lines[3], " 3:20000HZ->-1dB . . ")) << lines[3];

    // This second run talks to the same processor with no patience for a held lock, so it also
    // needs the first run to have let go of the lock.
    const Result json = Ctl({"status", "--json"}, "", d.env);
    ASSERT_EQ(json.exit, 0);
    EXPECT_TRUE(Contains(json.out, "\"chip\": \"0x564C4D31\",\n  \"firmware\": \"0x123\""));
    EXPECT_TRUE(Contains(json.out, "\"label\": \"1:1000HZ->-24dB\""));
}

TEST(Status, ExitStatusSaysWhatWasFound) {
    {
        Device none;
        EXPECT_EQ(Ctl({"status"}, "", none.env).exit, ctl::kExitNo);
    }
    {
        Device keyboard;
        // A HID device is present but is not the processor, and the answer is the same as with an
        // empty bus. Being plugged in is not enough to count as found.
        ASSERT_TRUE(keyboard.bus.Plug("/sim/hidraw0", sim::MakeKeyboard()));
        EXPECT_EQ(Ctl({"status"}, "", keyboard.env).exit, ctl::kExitNo);
    }
    {
        Device closed;
        closed.Plug();
        // The device is there but cannot be opened for writing. This has a status of its own, and
        // the message has to lead to the udev rules.
        closed.processor->SetOpenWriteFails(true);
        const Result r = Ctl({"status"}, "", closed.env);
        EXPECT_EQ(r.exit, ctl::kExitNoAccess);
        EXPECT_TRUE(Contains(r.err, "udevadm control --reload")) << r.err;
    }
    {
        Device silent;
        silent.Plug();
        // The processor can be opened but never answers, which is a device error and not the "not
        // found" of the cases above.
        silent.processor->SetNoAnswer(true);
        EXPECT_EQ(Ctl({"status"}, "", silent.env).exit, ctl::kExitDevice);
    }
    {
        Device busy;
        busy.Plug();
        // The test itself plays the panel and holds the lock until the block ends. With no
        // patience set, status has to give up at once.
        const usb::DeviceLock panel = usb::DeviceLock::Acquire(busy.LockPath());
        ASSERT_TRUE(panel.Held());
        const Result r = Ctl({"status"}, "", busy.env);
        EXPECT_EQ(r.exit, ctl::kExitBusy);
        EXPECT_TRUE(Contains(r.err, "in use by another program")) << r.err;
        // No report may have reached the processor, since a request sent before the lock is held
        // would mix with the traffic of the program that owns it.
        EXPECT_TRUE(busy.processor->Received().empty());
        // Not even opened: a reader would have heard the panel's answers.
        EXPECT_EQ(busy.processor->SuccessfulOpens(hid::Access::Read), 0);
    }
}

// The panel holds the lock for a while and answers its own reports meanwhile: velmoractl waits
// for the lock without opening the processor, then takes it, and prints only what it fetched.
TEST(Status, OpensTheProcessorOnlyOnceItHoldsTheLock) {
    Device d;
    d.Plug();
    // Far longer than the 300 ms for which the panel thread holds the lock, so the command waits
    // its turn instead of reporting a busy device.
    d.env.lockPatience = std::chrono::seconds(10);
    d.processor->SetStatusWord(8, 40u << 16 | 1000);
    std::atomic<bool> held{false};
    // Starts at a value that no count can have, so it cannot be mistaken for a result. The thread
    // writes it and the test reads it only after the join, so it needs no atomic.
    int opensWhileHeld = -1;
    // Plays the panel: takes the lock, opens its reader, has answers arrive, waits, and counts the
    // opens while the lock is still held. The reader is declared after the lock, so it is closed
    // before the lock is released.
    std::thread panel([&] {
        usb::DeviceLock lock = usb::DeviceLock::Acquire(d.LockPath());
        held.store(lock.Held(), std::memory_order_release);
        const auto reader = d.bus.Open("/sim/hidraw0", hid::Access::Read);
        // Answers to the panel's identification, as its reports would bring them.
        d.processor->InjectInput(Transfer(0x80000000u, 0x50414E4Cu));  // "PANL"
        // Filter 1 at 20000 Hz with -1 dB, unlike the 1000 Hz set in the processor above. Had the
        // command been listening early, this value or the other chip word could turn up in its
        // output.
        d.processor->InjectInput(Transfer(0x80000008u, 63u << 16 | 20000));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        opensWhileHeld = d.processor->SuccessfulOpens(hid::Access::Read);
    });
    while (!held.load(std::memory_order_acquire)) std::this_thread::yield();
    // Starts only after the loop above has seen the lock held. Without that wait the command could
    // win the lock first, and the test would prove nothing about waiting.
    const Result r = Ctl({"status"}, "", d.env);
    panel.join();
    EXPECT_EQ(opensWhileHeld, 1);  // the panel's own
    ASSERT_EQ(r.exit, 0) << r.err;
    // Chip and filter have to be the processor's own values and not the ones injected while the
    // panel held the lock.
    EXPECT_TRUE(Contains(r.out, "chip 0x564C4D31\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "filters 1:1000HZ->-24dB ")) << r.out;
}

TEST(ApplyToProcessor, RegisterFileTakesEveryWrite) {
    Device d;
    d.Plug();
    Bank bank(Kind::Good);
    const std::vector<std::string> args = {"apply", "--bank", bank.path,       "--preset",
                                           "2",     "--set",  "eq.b10.gain=70"};
    const Result r = Ctl(args, "", d.env);
    ASSERT_EQ(r.exit, 0) << r.err;
    std::vector<std::string> dry = args;
    dry.push_back("--dry-run");
    // The dry run gets no environment and therefore no bus, so it also shows that a plan can be
    // made with no processor present.
    const Result planned = Ctl(dry);
    std::vector<std::string> sent = Lines(r.out);
    for (std::string& line : sent) {
        ASSERT_EQ(line.substr(line.size() - 4), "  ok");
        // A real run prints the lines of the dry run with the outcome added. With those four
        // characters cut off, the two lists have to agree in content and order.
        line.resize(line.size() - 4);
    }
    EXPECT_EQ(sent, Lines(planned.out));
    EXPECT_EQ(d.processor->Register(velmora::reg::kPresetIndex), 2u);
    // The gain of 70 comes from the command line; the Q of 64 and the 16000 Hz are defaults of
    // band b10. One setting therefore writes the whole word with valid neighbours.
    EXPECT_EQ(d.processor->Register(velmora::reg::kEqFirstBand + 11),
              64u << 24 | 70u << 16 | 16000u);
    // The shift binds tighter than the mask, so this takes bits 1 to 3 of the delay times, which
    // hold the delay type. Preset 2 was saved with type 2.
    EXPECT_EQ(d.processor->Register(velmora::reg::kDelayTimes).value_or(0) >> 1 & 7u, 2u);
    // A register that was never written has no value. The first equaliser band and the canceller's
    // band must stay that way, because neither the preset nor the one setting touches them.
    EXPECT_FALSE(d.processor->Register(velmora::reg::kEqFirstBand).has_value());
    EXPECT_FALSE(d.processor->Register(velmora::reg::kFbcBand).has_value());
}

TEST(ApplyToProcessor, UnansweredWritesAreReported) {
    Device d;
    d.Plug();
    // The processor acknowledges a transfer but sends no answer to it. An acknowledgement alone
    // must not count as a successful write.
    d.processor->SetAckOnly(true);
    Bank bank(Kind::Good);
    const Result r = Ctl({"apply", "--bank", bank.path, "--preset", "0"}, "", d.env);
    EXPECT_EQ(r.exit, ctl::kExitDevice);
    // The first write that goes unanswered ends the run.
    EXPECT_EQ(r.out, "write 0x040 0x00000000  gate on  no answer\n");
    // The plan for a preset has 12 writes. The first went out and got no answer, which leaves 11
    // unsent.
    EXPECT_TRUE(Contains(r.err, "the other 11 writes were not sent")) << r.err;
}

TEST(FilterLabel, TextOfEachWord) {
    // The index counts from 0 and the label from 1. The frequency limits 20 and 20000 still count,
    // while 19 and 20001 give a dot, as does a depth of 64. In 0xFF2803E8 the depth byte is 0x28,
    // which is 40, so the label says -24 dB whatever the top byte holds.
    const std::tuple<int, uint32_t, std::string> cases[] = {
        {0, 40u << 16 | 1000, "1:1000HZ->-24dB"},
        {15, 0u << 16 | 20, "16:20HZ->-64dB"},
        {2, 63u << 16 | 20000, "3:20000HZ->-1dB"},
        {2, 64u << 16 | 1000, "."},
        {2, 10u << 16 | 19, "."},
        {2, 10u << 16 | 20001, "."},
        {4, 0xFF28'03E8u, "5:1000HZ->-24dB"},  // bits above the depth do not count
    };
    for (const auto& [index, word, text] : cases) {
        EXPECT_EQ(velmora::FilterLabelText(index, word), text);
    }
}

// The program itself: --help names every command, and it needs no Qt.
TEST(Program, HelpListsEveryCommandAndNoQtGuiIsLinked) {
    // The program's path is a string literal from the build, joined to the option at compile time.
    // This runs the built binary, while Ctl calls the code inside the test.
    FILE* help = ::popen(VELMORACTL_BINARY " --help", "r");
    ASSERT_NE(help, nullptr);
    std::string text;
    char buffer[256];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, help)) text.append(buffer, n);
    EXPECT_EQ(WEXITSTATUS(::pclose(help)), 0);
    for (const char* command : {"status", "apply", "bank show", "bank export", "bank import",
                                "bank check", "bank diff", "entries", "--dry-run", "--json"}) {
        EXPECT_TRUE(Contains(text, command)) << command;
    }
    FILE* ldd = ::popen("ldd " VELMORACTL_BINARY, "r");
    ASSERT_NE(ldd, nullptr);
    std::string libraries;
    while (size_t n = std::fread(buffer, 1, sizeof buffer, ldd)) libraries.append(buffer, n);
    ::pclose(ldd);
    // This also shows that the listing has content. If ldd had printed nothing, the two checks for
    // missing libraries would pass without saying anything.
    EXPECT_TRUE(Contains(libraries, "libudev")) << libraries;
    // QtDBus (and QtCore under it) reach a running panel; nothing that draws is linked.
    EXPECT_FALSE(Contains(libraries, "libQt6Gui")) << libraries;
    EXPECT_FALSE(Contains(libraries, "libQt6Widgets")) << libraries;
}

}  // namespace

// ---- Scripts: JSON output, errors, presets by name, rename, copy, names in imports ----

namespace {

nlohmann::json Parsed(const std::string& text) {
    // The last argument turns exceptions off, so text that is not JSON comes back as a discarded
    // value. The caller can then fail one case with a message instead of ending the whole test.
    return nlohmann::json::parse(text, nullptr, false);
}

// Every command's --json output parses, and says what its text says; a failure is one error
// object on standard output with the exit status in it.
TEST(Json, EveryCommandPrintsOneDocument) {
    using Check = std::function<void(const nlohmann::json&)>;
    // Each case brings its own check of the parsed document. The input comes last and has a
    // default, so only the import cases have to give it.
    struct Case {
        Kind kind;
        std::vector<std::string> args;  // "FILE" stands for the bank's path
        int exit;
        Check check;
        std::string input = "";  // standard input
    };
    const Case cases[] = {
        {Kind::Good,
         {"entries"},
         0,
         [](const nlohmann::json& j) {
             const nlohmann::json& all = j["entries"];
             ASSERT_TRUE(all.is_array());
             // Searched by name, since the check is about this entry and not about its place in
             // the list.
             const auto type = std::find_if(
                 all.begin(), all.end(), [](const auto& e) { return e["name"] == "delay.type"; });
             ASSERT_NE(type, all.end());
             EXPECT_EQ((*type)["maximum"], 3);  // four items, although the range says 4
             EXPECT_EQ((*type)["items"].size(), 4u);
         }},
        {Kind::Good,
         {"bank", "show", "FILE", "Rock"},
         0,
         [](const nlohmann::json& j) {
             ASSERT_EQ(j["presets"].size(), 1u);
             EXPECT_EQ(j["presets"][0]["preset"], 1);
             EXPECT_EQ(j["presets"][0]["name"], "Rock");
             EXPECT_EQ(j["presets"][0]["state"], "valid");
             EXPECT_EQ(j["presets"][0]["defaults"], false);
             EXPECT_EQ(j["damaged"], false);
             EXPECT_EQ(j["presets"][0]["entries"]["reverb.time"], 60);
             EXPECT_EQ(j["presets"][0]["texts"]["reverb.time"], "Time:  2.45s");
         }},
        {Kind::Good,
         {"bank", "show", "FILE"},
         0,
         [](const nlohmann::json& j) { EXPECT_EQ(j["presets"].size(), 100u); }},
        {Kind::Good,
         {"bank", "check", "FILE"},
         0,
         [](const nlohmann::json& j) {
             EXPECT_EQ(j["whole"], true);
             EXPECT_EQ(j["tagOk"], true);
             EXPECT_EQ(j["presets"][2]["name"], "Echo");
         }},
        {Kind::BadRecord,
         {"bank", "check", "FILE"},
         1,
         [](const nlohmann::json& j) {
             EXPECT_EQ(j["whole"], false);
             EXPECT_EQ(j["presets"][1]["checksumOk"], false);
             EXPECT_EQ(j["problem"], "ok, 1 record with a wrong checksum");
         }},
        {Kind::Good,
         {"bank", "diff", "FILE", "0", "1"},
         1,
         [](const nlohmann::json& j) {
             EXPECT_EQ(j["same"], false);
             ASSERT_EQ(j["differences"].size(), 2u);
             EXPECT_EQ(j["differences"][1]["entry"], "reverb.time");
             EXPECT_EQ(j["differences"][1]["values"], nlohmann::json({40, 60}));
         }},
        {Kind::Good,
         {"bank", "export", "FILE", "2"},
         0,
         [](const nlohmann::json& j) { EXPECT_EQ(j["entries"]["delay.type"], 2); }},
        {Kind::Good,
         {"apply", "--bank", "FILE", "--preset", "1", "--dry-run"},
         0,
         [](const nlohmann::json& j) {
             EXPECT_EQ(j["sent"], false);
             // These are the same 12 writes that the plain text test spells out, where the reverb
             // word is the third line and the first apply command the fourth.
             ASSERT_EQ(j["writes"].size(), 12u);
             EXPECT_EQ(j["writes"][2]["register"], "reverb");
             EXPECT_EQ(j["writes"][3]["command"], 5);
         }},
        {Kind::Good,
         {"bank", "rename", "FILE", "3", "Lead"},
         0,
         [](const nlohmann::json& j) { EXPECT_EQ(j["name"], "Lead"); }},
        {Kind::Good,
         {"bank", "copy", "FILE", "Rock", "9"},
         0,
         [](const nlohmann::json& j) {
             EXPECT_EQ(j["from"], 1);
             EXPECT_EQ(j["to"], 9);
         }},
        {Kind::Good,
         {"bank", "import", "FILE", "4"},
         0,
         [](const nlohmann::json& j) {
             EXPECT_EQ(j["preset"], 4);
             EXPECT_EQ(j["name"], "Solo");
         },
         R"({"name":"Solo","entries":{"gate.on":1}})"},
        {Kind::Good,
         {"bank", "import", "FILE", "4"},
         65,
         [](const nlohmann::json& j) {
             EXPECT_EQ(j["status"], 65);
             // The message is compared whole. Standard output has to hold the error object alone,
             // with the reason inside it.
             EXPECT_EQ(j["error"], "preset not imported: unknown key \"nme\"");
         },
         R"({"nme":"Solo","entries":{}})"},
        {Kind::Good,
         {"--help"},
         0,
         [](const nlohmann::json& j) {
             EXPECT_NE(j["usage"].get<std::string>().find("bank rename"), std::string::npos);
         }},
        // Failures: the error object alone.
        {Kind::Good,
         {"bank", "show", "FILE", "100"},
         64,
         [](const nlohmann::json& j) {
             EXPECT_EQ(j["status"], 64);
             EXPECT_EQ(j["error"],
                       "a preset is 0 to 99 or a name, not \"100\"; see velmoractl --help");
         }},
        // A damaged bank is read, and says so.
        {Kind::Cut,
         {"bank", "show", "FILE", "3"},
         0,
         [](const nlohmann::json& j) {
             EXPECT_EQ(j["damaged"], true);
             EXPECT_EQ(j["problem"], "cut: 872 of 25608 bytes");
             EXPECT_EQ(j["presets"][0]["defaults"], true);
             EXPECT_EQ(j["presets"][0]["entries"]["gate.threshold"], 10);
         }},
        {Kind::WrongTag,
         {"bank", "diff", "FILE", "0", "1"},
         0,
         [](const nlohmann::json& j) {
             EXPECT_EQ(j["damaged"], true);
             EXPECT_EQ(j["presets"][1]["defaults"], true);
             // Two presets that cannot be read count as the same, since both are shown with the
             // defaults. The damaged flag is what tells a script not to take that as a real match.
             EXPECT_EQ(j["same"], true);
         }},
        {Kind::Good,
         {"bank", "export", "FILE", "7"},
         5,
         [](const nlohmann::json& j) { EXPECT_EQ(j["status"], 5); }},
        {Kind::Good,
         {"status"},
         1,
         [](const nlohmann::json& j) {
             // The whole object is compared, so an extra key would fail as well. The environment
             // has no bus here, which gives a different message from a bus with no processor on
             // it.
             EXPECT_EQ(j, nlohmann::json({{"api_version", 1},
                                          {"error",
                                           "no HID devices can be listed here (udev is "
                                           "not available)"},
                                          {"status", 1}}));
         }},
        {Kind::Good,
         {"frobnicate"},
         64,
         [](const nlohmann::json& j) { EXPECT_EQ(j["status"], 64); }},
    };
    for (const Case& c : cases) {
        Bank bank(c.kind);
        std::vector<std::string> args = c.args;
        // Replaces the placeholder wherever it stands, because the path comes third in the bank
        // commands but after an option in apply.
        std::replace(args.begin(), args.end(), std::string("FILE"), bank.path);
        args.push_back("--json");
        const Result r = Ctl(args, c.input);
        SCOPED_TRACE(c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "") + "\n" +
                     r.out.substr(0, 300) + r.err);
        EXPECT_EQ(r.exit, c.exit);
        const nlohmann::json j = Parsed(r.out);
        ASSERT_FALSE(j.is_discarded());
        c.check(j);
        // Every document says its shape's version, but a preset's, which stays importable.
        const bool preset = c.args.size() > 1 && c.args[0] == "bank" && c.args[1] == "export";
        if (!preset) {
            EXPECT_EQ(j.value("api_version", 0), ctl::kApiVersion);
        }
    }
}

// Here a bus exists but has nothing on it, and the message differs from the one for a system where
// no devices can be listed. The status is 1 in both.
TEST(Json, StatusWithoutAProcessorIsAnErrorObject) {
    Device none;
    const Result r = Ctl({"status", "--json"}, "", none.env);
    EXPECT_EQ(r.exit, ctl::kExitNo);
    EXPECT_EQ(Parsed(r.out),
              nlohmann::json({{"api_version", 1}, {"error", "no processor found"}, {"status", 1}}));
}

TEST(Errors, ABadCommandLineIsOneLineAndAPointerToHelp) {
    const std::vector<std::string> cases[] = {
        {},
        {"frobnicate"},
        {"bank", "check"},
        {"bank", "move", "x.dat"},
        {"bank", "diff", "x.dat", "1"},
        {"apply", "--preset", "1"},
        {"status", "--verbose"},
    };
    for (const std::vector<std::string>& args : cases) {
        const Result r = Ctl(args);
        EXPECT_EQ(r.exit, ctl::kExitUsage);
        // Exactly one newline means one line of error. The reason and the pointer to the help have
        // to share it, and the full usage text stays out.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_TRUE(Contains(r.err, "; see velmoractl --help\n")) << r.err;
        EXPECT_FALSE(Contains(r.err, "usage:")) << r.err;
    }
}

// Presets by number or by the name in the names file beside the bank.
TEST(PresetWords, NumbersAndNames) {
    struct Case {
        std::string word;
        int preset;  // -1: refused
        std::string err;
    };
    // A word made of digits is taken as a number and never looked up as a name, even when it is
    // out of range or too long for an integer. Names count by case, so "rock" finds nothing. The
    // 98 presets called "Echo" are 2 to 99, of which five are listed.
    const Case cases[] = {
        {"0", 0, ""},
        {"99", 99, ""},
        {"Clean", 0, ""},
        {"Rock", 1, ""},
        {"Echo", -1, "98 presets are named \"Echo\" (2, 3, 4, 5, 6, ...); give the number"},
        {"rock", -1, "no preset is named \"rock\""},
        {"100", -1, "a preset is 0 to 99 or a name, not \"100\""},
        {"-1", -1, "a preset is 0 to 99 or a name, not \"-1\""},
        {"99999999999999999999", -1, "a preset is 0 to 99"},
    };
    for (const Case& c : cases) {
        Bank bank(Kind::Good);
        const Result r = Ctl({"bank", "show", bank.path, c.word});
        SCOPED_TRACE(c.word);
        if (c.preset < 0) {
            EXPECT_EQ(r.exit, ctl::kExitUsage);
            EXPECT_TRUE(Contains(r.err, c.err)) << r.err;
            continue;
        }
        EXPECT_EQ(r.exit, 0) << r.err;
        // The newline before and the space and quote after the number pin down the whole head
        // line, so asking for preset 1 is not met by one from 10 to 19.
        EXPECT_TRUE(Contains(r.out, "\npreset " + std::to_string(c.preset) + " \"")) << r.out;
    }
    // A renamed preset is found by its new name, in every command.
    Bank bank(Kind::Good);
    ASSERT_EQ(Ctl({"bank", "rename", bank.path, "2", "Lead"}).exit, 0);
    // Name and number have to lead to the same record, and so to the same writes. The name is the
    // one just given, so the command reads the names file afresh.
    EXPECT_EQ(Ctl({"apply", "--bank", bank.path, "--preset", "Lead", "--dry-run"}).out,
              Ctl({"apply", "--bank", bank.path, "--preset", "2", "--dry-run"}).out);
    EXPECT_TRUE(Contains(Ctl({"bank", "export", bank.path, "Lead"}).out, "\"name\": \"Lead\""));
    EXPECT_TRUE(Contains(Ctl({"bank", "diff", bank.path, "Clean", "Lead"}).out,
                         "preset 0 \"Clean\" | preset 2 \"Lead\"\n"));
    EXPECT_TRUE(Contains(Ctl({"bank", "check", bank.path}).out, "preset  2 \"Lead\" checksum"));
}

TEST(BankRename, WritesTheNamesFileBesideTheBank) {
    Bank bank(Kind::Good);
    const std::string names = fs::path(bank.path).parent_path() / "presetname.txt";
    const Result r = Ctl({"bank", "rename", bank.path, "1", "Café"});
    ASSERT_EQ(r.exit, 0) << r.err;
    EXPECT_EQ(r.out, "preset 1 named \"Café\" in " + names + "\n");
    // The argument comes in as UTF-8, while the file keeps Latin-1, where é is the single byte
    // 0xE9.
    std::string expected = "Clean Caf\xE9 Echo\n";  // the file's other bytes stay
    // The rename fills in the names that the short file lacked. They count from 1, so preset 3
    // becomes "Preset4" and preset 99 "Preset100"; with the three names on the first line that
    // makes one hundred.
    for (int n = 4; n <= 100; ++n) expected += "Preset" + std::to_string(n) + "\n";
    const Bytes after = ReadAll(names);
    EXPECT_EQ(std::string(after.begin(), after.end()), expected);
    // Refused names leave the file as it was.
    for (const char* name : {"Two words", "Ā", "", "123456789012345678901234567890123"}) {
        const Result refused = Ctl({"bank", "rename", bank.path, "1", name});
        EXPECT_EQ(refused.exit, ctl::kExitUsage) << name;
        EXPECT_EQ(ReadAll(names), after);
    }
}

TEST(BankCopy, IntoEmptyAndValidSlots) {
    // The presets are given as words and not as numbers, so that the copy between names goes
    // through the same cases. A refused copy must leave the bank unchanged.
    struct Case {
        Kind kind;
        std::string from, to;
        int exit;
        std::string err;
    };
    const Case cases[] = {
        {Kind::Good, "1", "9", 0, ""},         // into a slot never saved
        {Kind::Good, "2", "0", 0, ""},         // over a valid preset
        {Kind::Good, "Rock", "Clean", 0, ""},  // by names
        {Kind::Good, "7", "1", 5, "is unused (no signature); nothing to copy"},
        {Kind::BadRecord, "1", "5", 5, "is bad checksum; nothing to copy"},
        {Kind::Cut, "0", "1", 5,
         "is cut: 872 of 25608 bytes; a bank that is not whole is not changed"},
    };
    for (const Case& c : cases) {
        Bank bank(c.kind);
        const Bytes before = ReadAll(bank.path);
        const Result r = Ctl({"bank", "copy", bank.path, c.from, c.to});
        SCOPED_TRACE(c.from + " -> " + c.to);
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_TRUE(Contains(r.err, c.err)) << r.err;
        if (c.exit != 0) {
            EXPECT_EQ(ReadAll(bank.path), before);
            continue;
        }
        const ctl::BankFile file = ctl::ReadBankFile(bank.path);
        ASSERT_TRUE(file.Whole());
        int from = 0, to = 0;
        ASSERT_EQ(ctl::ResolvePreset(c.from, bank.path, from), "");
        // The words are resolved again after the copy. This works for "Rock" and "Clean" only if
        // the copy moved the record and left the names alone; two presets with one name could not
        // be told apart.
        ASSERT_EQ(ctl::ResolvePreset(c.to, bank.path, to), "");
        // All 256 bytes have to match the source as it was before the command, checksum and
        // signature included. The check that follows shows that the bank checksum was renewed too.
        EXPECT_TRUE(std::equal(before.begin() + 4 + from * 256,
                               before.begin() + 4 + from * 256 + 256, file.bank.Record(to)));
        EXPECT_EQ(Ctl({"bank", "check", bank.path}).exit, 0);
    }
}

// The import takes "name" through the names writer and refuses every key it does not know.
TEST(BankImport, NameAndUnknownKeys) {
    struct Case {
        std::string json;
        int exit;
        std::string err;
        std::string name4;  // preset 4's name afterwards
    };
    // The "preset" in the JSON does not choose the target: the case with 2 still names preset 4,
    // as the command line says. It is checked for its range all the same. Where several things are
    // wrong, they are reported together in one message, the unsigned 64-bit number in full.
    const Case cases[] = {
        {R"({"name":"Lead","entries":{"misc.dry":100}})", 0, "", "Lead"},
        {R"({"preset":2,"name":"Ü-Bass","entries":{}})", 0, "", "Ü-Bass"},
        {R"({"nme":"Lead","extra":1,"entries":{}})", 65,
         "preset not imported: unknown key \"nme\"; unknown key \"extra\"", "Echo"},
        {R"({"name":"Two words","entries":{}})", 65, "name: a name cannot hold spaces", "Echo"},
        {R"({"name":"Ā","entries":{}})", 65, "only Latin-1 characters", "Echo"},
        {R"({"name":7,"entries":{}})", 65, "name: expected a text, got 7", "Echo"},
        {R"({"preset":100,"entries":{}})", 65, "preset: expected 0 to 99, got 100", "Echo"},
        {R"({"entries":{"delay.type":4,"reverb.tim":1,"misc.fx":18446744073709551615}})", 65,
         "delay.type: 4 is out of range 0..3; unknown entry \"reverb.tim\"; misc.fx: "
         "18446744073709551615 is out of range 0..127",
         "Echo"},
    };
    for (const Case& c : cases) {
        Bank bank(Kind::Good);
        const Bytes before = ReadAll(bank.path);
        const Result r = Ctl({"bank", "import", bank.path, "4"}, c.json);
        SCOPED_TRACE(c.json);
        EXPECT_EQ(r.exit, c.exit);
        EXPECT_TRUE(Contains(r.err, c.err)) << r.err;
        // A bad name or key stops the import as a whole, so the entries are not written either.
        // This differs from a name that is merely taken, where the entries are imported and only
        // the name is left.
        if (c.exit != 0) {
            EXPECT_EQ(ReadAll(bank.path), before);
        }
        const ctl::BankFile file = ctl::ReadBankFile(bank.path);
        // Names are held in Latin-1 as in the file. They have to be converted before the
        // comparison with the UTF-8 literals of this test, or "Ü-Bass" would not match.
        EXPECT_EQ(velmora::Latin1ToUtf8(file.bank.names[4]), c.name4);
    }
}

// A valid record may hold a byte outside its slider's range or its list's items: export gives
// what the panel shows, so that its import takes it back.
TEST(BankExport, ShownValuesRoundTrip) {
    Bank bank(Kind::Good);
    // Only the records are carried over, as the bank file holds nothing else; the names stay in
    // their own file beside it.
    velmora::PresetBank all;
    const ctl::BankFile file = ctl::ReadBankFile(bank.path);
    all.records = file.bank.records;
    std::vector<int> values = ctl::DefaultPreset();
    // Looks up the entry's place in the list, which is also its index in the values. The name has
    // to be a known one, since the result of FindEntry is used without a check.
    const auto set = [&](const char* name, int value) {
        const auto& entries = ctl::PresetEntries();
        const auto at = std::find(entries.begin(), entries.end(), *ctl::FindEntry(name));
        values[static_cast<size_t>(at - entries.begin())] = value;
    };
    set("chorus.speed", 0);      // range 1..240
    set("delay.type", 4);        // four items
    set("gate.threshold", 200);  // range up to 100
    set("delay.on", 5);          // a check box
    // Stores the values as they are, without bringing them into range. This makes a record with a
    // correct checksum and bytes that no slider or list can show.
    ctl::WritePreset(all.Record(3), values);
    WriteAll(bank.path, velmora::EncodeBankFile(all));

    const Result exported = Ctl({"bank", "export", bank.path, "3"});
    ASSERT_EQ(exported.exit, 0) << exported.err;
    const nlohmann::json j = Parsed(exported.out);
    // The speed goes up to its minimum of 1, the type down to the last of four items, which is 3,
    // the threshold from 200 to 100, and the check box from 5 to 1.
    EXPECT_EQ(j["entries"]["chorus.speed"], 1);
    EXPECT_EQ(j["entries"]["delay.type"], 3);
    EXPECT_EQ(j["entries"]["gate.threshold"], 100);
    EXPECT_EQ(j["entries"]["delay.on"], 1);
    const Result imported = Ctl({"bank", "import", bank.path, "5"}, exported.out);
    // The raw values 0, 4 and 200 would be refused as out of range here. The import succeeds
    // because the export has already given the shown ones.
    EXPECT_EQ(imported.exit, 0) << imported.err;
    // Show prints the value in range and names the stored byte beside it. Preset 3 still holds the
    // 0, so neither the export nor the import into preset 5 changed it.
    EXPECT_TRUE(Contains(Ctl({"bank", "show", bank.path, "3"}).out,
                         "  chorus.speed 1 (Speed:  0.02HZ) [stored 0]\n"));
}

}  // namespace

/*
 * Exercises the two files that fill a PresetBank: a binary one with the preset records and a text
 * one with their names. The helpers build file contents as byte vectors, a temporary directory
 * turns them into real files, and the tests compare the loaders' return codes and the resulting
 * bank with what was built. The binary layout is a 4-byte tag, 100 records of 256 bytes and a
 * 4-byte checksum, least significant byte first. Loading is not all-or-nothing: record bytes read
 * before a failure stay in the bank, and several tests depend on that.
 */
#include "core/presetbank.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "core/trace.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// A fresh directory per test, removed afterwards.
class ScratchDir {
  public:
    // mkdtemp overwrites the six trailing X characters in place, so the pattern has to be a
    // writable string. On failure path_ stays empty, and tests assert Ok() before using the
    // directory, because Write would otherwise build a path relative to the working directory.
    ScratchDir() {
        std::string pattern = (fs::path(testing::TempDir()) / "velmora-core-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    // The error_code overload keeps a failed removal from throwing out of the destructor. An empty
    // path_ means no directory was created, so there is nothing to remove.
    ~ScratchDir() {
        std::error_code ec;
        if (!path_.empty()) fs::remove_all(path_, ec);
    }
    // A copy would share the path, and whichever object died first would delete the directory
    // under the other.
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    // Truncates an existing file, so a table of cases can reuse one name. The stream is closed on
    // return, which flushes the bytes before the caller passes the path to a loader.
    std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
        const std::string file = (path_ / name).string();
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        return file;
    }
    std::string Missing() const { return (path_ / "does-not-exist").string(); }
    bool Ok() const { return !path_.empty(); }

  private:
    fs::path path_;
};

// Copies by iterator, so embedded zero bytes survive, and '\xe9' becomes 0xe9 even where char is
// signed.
std::vector<uint8_t> Bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

// Appends the least significant byte first: 0x0000aa87 becomes 87 aa 00 00.
void PutLittleEndian(std::vector<uint8_t>& v, uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

// Reads a sparse hex fixture: "offset byte byte ff*164 ..." per line, '#' comments, the rest 0.
std::vector<uint8_t> ReadHexFixture(const std::string& path, size_t size) {
    std::vector<uint8_t> out(size, 0);
    std::ifstream in(path);
    EXPECT_TRUE(in.is_open()) << path;
    std::string line;
    while (std::getline(in, line)) {
        // Without a '#', find returns npos and substr keeps the whole line.
        std::istringstream words(line.substr(0, line.find('#')));
        size_t offset = 0;
        // Blank and comment-only lines yield no number here and are skipped. The offset is read as
        // decimal.
        if (!(words >> offset)) continue;
        std::string token;
        while (words >> token) {
            const size_t star = token.find('*');
            // The value is hexadecimal but the repeat count after '*' is decimal: "ff*164" stores
            // 0xff at 164 consecutive offsets. Without a star the whole token is the value and the
            // count is 1.
            const uint8_t value =
                static_cast<uint8_t>(std::stoul(token.substr(0, star), nullptr, 16));
            const size_t count = star == std::string::npos ? 1 : std::stoul(token.substr(star + 1));
            // at() throws when a fixture line runs past the given size, so a bad fixture fails the
            // test instead of writing out of bounds. The offset carries on from token to token.
            for (size_t i = 0; i < count; ++i) out.at(offset++) = value;
        }
    }
    return out;
}

// ---------------------------------------------------------------- preset.dat

TEST(PresetBankFile, SavedBankMatchesFixtureAndLoadsBack) {
    // Record 0 gets all five sections, record 1 a single section plus stray bytes, and record 99
    // one raw byte, so the comparison covers full, partly used and otherwise empty records.
    PresetBank bank;
    const uint8_t gate[] = {0x01, 0x10, 0x20, 0x30, 0x40};
    const uint8_t reverb[] = {0x11, 0x12, 0x13, 0x14, 0x15, 0x16};
    const uint8_t delay[] = {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a};
    const uint8_t chorus[] = {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38};
    const uint8_t misc[] = {0x41, 0x42, 0x43};
    WritePresetSection(bank.Record(0), kNoiseGateSection, gate);
    WritePresetSection(bank.Record(0), kReverbSection, reverb);
    WritePresetSection(bank.Record(0), kDelaySection, delay);
    WritePresetSection(bank.Record(0), kChorusSection, chorus);
    WritePresetSection(bank.Record(0), kMiscSection, misc);

    // Record 1 as loaded from a file that had bytes where no page writes.
    const size_t unowned[] = {11, 39, 46, 47, 58, 63, 77, 79, 244, 251};
    // The ten values 0xb1 to 0xba are all different, so a byte that moved can be told from its
    // neighbours. They must be in place before the section is written below, because that write
    // computes the record's checksum over bytes 0 to 251, these included.
    for (size_t i = 0; i < std::size(unowned); ++i)
        bank.Record(1)[unowned[i]] = static_cast<uint8_t>(0xb1 + i);
    const uint8_t gate1[] = {0xfe, 0x00, 0x7f, 0x80, 0xff};
    WritePresetSection(bank.Record(1), kNoiseGateSection, gate1);

    // This is the last record byte of the bank, index 25,599, which lands just before the checksum
    // in the file. Record 99 has no signature, yet the load below returns 0: the bank loader does
    // not validate single records.
    bank.Record(99)[255] = 0xab;

    const std::vector<uint8_t> saved = EncodeBankFile(bank);
    const std::vector<uint8_t> want =
        ReadHexFixture(std::string(VELMORA_CORE_FIXTURES) + "/saved_bank.txt", kBankFileSize);
    // The sizes must agree before the loop indexes both vectors. The loop then stops at the first
    // difference rather than reporting thousands of shifted bytes.
    ASSERT_EQ(saved.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        ASSERT_EQ(saved[i], want[i]) << "first difference at file offset " << i;
    }

    ScratchDir dir;
    ASSERT_TRUE(dir.Ok());
    PresetBank loaded;
    EXPECT_EQ(LoadPresetFile(dir.Write("preset.dat", saved), loaded), 0);
    EXPECT_EQ(loaded.records, bank.records);
}

// Record bytes that are never 0x00 or 0xff, so that they cannot be mistaken for old bank contents.
std::vector<uint8_t> PatternRecords() {
    std::vector<uint8_t> records(kBankBytes);
    // The values run from 1 to 251. As 251 does not divide 256, neighbouring records start
    // differently (record 0 with 1, record 1 with 6), so data loaded into the wrong record shows
    // up.
    for (size_t i = 0; i < records.size(); ++i) records[i] = static_cast<uint8_t>(i % 251 + 1);
    return records;
}

// Works out the bank checksum without calling BankChecksum, so the load cases do not rely on the
// code under test.
uint32_t TwiceTheSum(const std::vector<uint8_t>& records) {
    uint32_t sum = 0;
    for (uint8_t b : records) sum += 2u * b;
    return sum;
}

// Joins tag, the first `keep` record bytes and the tail. `keep` must not exceed records.size(); a
// smaller value imitates a file cut short.
std::vector<uint8_t> FileOf(const std::vector<uint8_t>& tag, const std::vector<uint8_t>& records,
                            size_t keep, std::vector<uint8_t> tail) {
    std::vector<uint8_t> file = tag;
    file.insert(file.end(), records.begin(), records.begin() + static_cast<std::ptrdiff_t>(keep));
    file.insert(file.end(), tail.begin(), tail.end());
    return file;
}

struct LoadCase {
    const char* what;
    std::vector<uint8_t> file;
    int result;
    size_t recordBytesTaken;  // the bank's first bytes that must come from the file
};

// The results follow the reading order: -1 cannot be opened, -2 shorter than the tag, -3 wrong
// tag, -4 records incomplete, -5 checksum incomplete, -6 checksum differs. From -4 on, the record
// bytes that were read are already in the bank although the load failed.
TEST(PresetBankFile, LoadResultsAndWhatStaysInTheBank) {
    const std::vector<uint8_t> records = PatternRecords();
    const std::vector<uint8_t> tag = {0x02, 0x00, 0xaa, 0x55};
    std::vector<uint8_t> cs;
    PutLittleEndian(cs, TwiceTheSum(records));
    std::vector<uint8_t> plainSum;
    // The doubled sum is even, so halving it is exact and gives the sum that counts each byte
    // once.
    PutLittleEndian(plainSum, TwiceTheSum(records) / 2);
    std::vector<uint8_t> offByOne;
    PutLittleEndian(offByOne, TwiceTheSum(records) + 1);
    std::vector<uint8_t> trailing = cs;
    trailing.insert(trailing.end(), {0xde, 0xad, 0xbe, 0xef, 0x00});

    const std::vector<LoadCase> cases = {
        {"complete file", FileOf(tag, records, kBankBytes, cs), 0, kBankBytes},
        {"bytes after the checksum are ignored", FileOf(tag, records, kBankBytes, trailing), 0,
         kBankBytes},
        {"empty file", {}, -2, 0},
        {"three bytes", {0x02, 0x00, 0xaa}, -2, 0},
        {"wrong tag", FileOf({0x03, 0x00, 0xaa, 0x55}, records, kBankBytes, cs), -3, 0},
        {"tag most significant byte first",
         FileOf({0x55, 0xaa, 0x00, 0x02}, records, kBankBytes, cs), -3, 0},
        {"tag only", tag, -4, 0},
        {"cut after 1,000 record bytes", FileOf(tag, records, 1000, {}), -4, 1000},
        {"one record byte missing", FileOf(tag, records, kBankBytes - 1, {}), -4, kBankBytes - 1},
        {"no checksum", FileOf(tag, records, kBankBytes, {}), -5, kBankBytes},
        {"half a checksum", FileOf(tag, records, kBankBytes, {cs[0], cs[1]}), -5, kBankBytes},
        {"checksum is the plain byte sum", FileOf(tag, records, kBankBytes, plainSum), -6,
         kBankBytes},
        {"checksum off by one", FileOf(tag, records, kBankBytes, offByOne), -6, kBankBytes},
    };

    ScratchDir dir;
    ASSERT_TRUE(dir.Ok());
    // 0x00 is the bank at start-up; 0xff shows that untouched bytes keep whatever was there.
    for (const uint8_t previous : {uint8_t{0x00}, uint8_t{0xff}}) {
        for (const LoadCase& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", bank filled with " + std::to_string(previous));
            PresetBank bank;
            bank.records.fill(previous);
            EXPECT_EQ(LoadPresetFile(dir.Write("preset.dat", c.file), bank), c.result);
            size_t wrong = 0;
            for (size_t i = 0; i < kBankBytes; ++i) {
                const uint8_t want = i < c.recordBytesTaken ? records[i] : previous;
                // The counter advances on each mismatch, but only the first one adds a message;
                // the total is checked after the loop.
                if (bank.records[i] != want && wrong++ == 0)
                    ADD_FAILURE() << "first wrong bank byte " << i;
            }
            EXPECT_EQ(wrong, 0u);
        }
    }

    PresetBank bank;
    bank.records.fill(0x5a);
    EXPECT_EQ(LoadPresetFile(dir.Missing(), bank), -1);
    EXPECT_EQ(bank.records[0], 0x5a);
    EXPECT_EQ(bank.records[kBankBytes - 1], 0x5a);
}

TEST(PresetBankFile, CutAfter1000RecordBytesFillsThreeRecordsAndPartOfTheFourth) {
    ScratchDir dir;
    ASSERT_TRUE(dir.Ok());
    // 1,000 is 3 * 256 + 232, so record 3 receives its bytes 0 to 231. The pattern contains no
    // zero, which makes the 0 at byte 232 proof that loading stopped there.
    const std::vector<uint8_t> records = PatternRecords();
    std::vector<uint8_t> file = {0x02, 0x00, 0xaa, 0x55};
    file.insert(file.end(), records.begin(), records.begin() + 1000);

    PresetBank bank;
    ASSERT_EQ(LoadPresetFile(dir.Write("preset.dat", file), bank), -4);
    for (int r = 0; r < 3; ++r)
        EXPECT_EQ(0, std::memcmp(bank.Record(r), records.data() + r * 256, 256)) << r;
    EXPECT_EQ(0, std::memcmp(bank.Record(3), records.data() + 768, 232));
    EXPECT_EQ(bank.Record(3)[231], records[999]);
    EXPECT_EQ(bank.Record(3)[232], 0);
    for (int r = 4; r < kPresetCount; ++r) EXPECT_EQ(bank.Record(r)[0], 0) << r;
}

TEST(PresetBankFile, RecordsOfARefusedFileStillValidateOnTheirOwn) {
    // A file whose checksum is the plain byte sum is refused, yet its valid preset still loads.
    PresetBank source;
    const uint8_t chorus[] = {1, 2, 3, 4, 5, 6, 7, 8};
    WritePresetSection(source.Record(7), kChorusSection, chorus);
    std::vector<uint8_t> file = EncodeBankFile(source);
    // Half the stored checksum is the plain byte sum. It replaces the last four bytes of the file,
    // leaving tag and records intact, so the load gets as far as -6 with all records in the bank.
    const uint32_t plain = BankChecksum(source.records.data()) / 2;
    for (int i = 0; i < 4; ++i)
        file[kBankFileSize - 4 + i] = static_cast<uint8_t>(plain >> (8 * i));

    ScratchDir dir;
    ASSERT_TRUE(dir.Ok());
    PresetBank bank;
    ASSERT_EQ(LoadPresetFile(dir.Write("preset.dat", file), bank), -6);
    // Swallows the trace lines of the two reads. The empty sink at the end keeps this lambda from
    // staying installed for later tests.
    trace::SetSink([](const trace::Line&) {});
    uint8_t got[8] = {};
    EXPECT_EQ(ReadPresetSection(bank.Record(7), kChorusSection, got, "src/chorusdlg", "Chorus:"),
              0);
    EXPECT_EQ(0, std::memcmp(got, chorus, sizeof got));
    // A record never written is all zero: checksum fine, signature not.
    EXPECT_EQ(ReadPresetSection(bank.Record(8), kChorusSection, got, "src/chorusdlg", "Chorus:"),
              -3);
    trace::SetSink({});
}

// With all 25,600 bytes at 0xff the result is 25,600 * 255 * 2 = 13,056,000, which needs more than
// 16 bits.
TEST(PresetBankFile, ChecksumCountsEveryByteTwice) {
    PresetBank bank;
    EXPECT_EQ(BankChecksum(bank.records.data()), 0u);
    bank.records[12345] = 1;
    EXPECT_EQ(BankChecksum(bank.records.data()), 2u);
    bank.records.fill(0xff);
    EXPECT_EQ(BankChecksum(bank.records.data()), 13'056'000u);
}

// ---------------------------------------------------------------- presetname.txt

std::vector<std::string> Names(std::vector<std::string> first, const std::string& rest) {
    // Pads to 100 names with copies of `rest`: Names({"A"}, "B") is one A followed by 99 times B.
    first.resize(kPresetCount, rest);
    return first;
}

struct NamesCase {
    const char* what;
    std::string text;
    std::vector<std::string> names;
};

TEST(PresetNames, WordsBecomeNames) {
    const std::string forty = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmn";
    // The second half uses another letter, so a decoder that cut the word into pieces would
    // produce names made of y.
    const std::string longWord = std::string(100, 'x') + std::string(100, 'y');
    std::string hundredAndFive;
    std::vector<std::string> firstHundred;
    for (int i = 0; i < 105; ++i) {
        const std::string word = std::string(1, 'n').append(std::to_string(i));
        hundredAndFive.append(word).append("\n");
        if (i < kPresetCount) firstHundred.push_back(word);
    }

    // The case with a zero byte passes its length, 9, explicitly, because a string built from the
    // bare literal would end at that byte.
    const std::vector<NamesCase> cases = {
        {"three words: the last repeats", "Alpha\nBeta\nGamma\n",
         Names({"Alpha", "Beta"}, "Gamma")},
        {"40 characters: first 32 kept, next word is the next name", forty + "\nNext\n",
         Names({forty.substr(0, 32)}, "Next")},
        {"two words on one line", "A B\n", Names({"A"}, "B")},
        {"ISO 8859-1 byte kept as one character", "Caf\xe9\n", Names({}, "Caf\xe9")},
        {"over-long word: the rest is skipped, not a name", longWord + "\nTail\n",
         Names({std::string(32, 'x')}, "Tail")},
        {"every white-space byte separates", "  \ta\tb\rc\vd\fe f\r\n",
         Names({"a", "b", "c", "d", "e"}, "f")},
        {"a zero byte ends the name", std::string("ab\0cd efg", 9), Names({"ab"}, "efg")},
        {"only the first 100 words are used", hundredAndFive, firstHundred},
        {"no word at all: every name empty", " \r\n\t\n", Names({}, "")},
        {"empty file", "", Names({}, "")},
    };

    ScratchDir dir;
    ASSERT_TRUE(dir.Ok());
    for (const NamesCase& c : cases) {
        SCOPED_TRACE(c.what);
        PresetBank decoded;
        // A name the decoder failed to set would still read "old", which matters for the cases
        // that expect empty names.
        decoded.names.fill("old");
        DecodePresetNames(reinterpret_cast<const uint8_t*>(c.text.data()), c.text.size(), decoded);
        EXPECT_EQ(std::vector<std::string>(decoded.names.begin(), decoded.names.end()), c.names);

        // The same text read through a file must give the same names as decoding it from memory.
        PresetBank loaded;
        loaded.names.fill("old");
        EXPECT_EQ(LoadPresetNames(dir.Write("presetname.txt", Bytes(c.text)), loaded), 0);
        EXPECT_EQ(loaded.names, decoded.names);
    }
}

// Unlike an empty file, which loads with 0 and clears the names, a file that cannot be opened
// returns -1 and touches nothing.
TEST(PresetNames, MissingFileLeavesNamesUnchanged) {
    ScratchDir dir;
    ASSERT_TRUE(dir.Ok());
    PresetBank bank;
    bank.names.fill("kept");
    EXPECT_EQ(LoadPresetNames(dir.Missing(), bank), -1);
    EXPECT_EQ(bank.names[0], "kept");
    EXPECT_EQ(bank.names[99], "kept");
}

}  // namespace
}  // namespace velmora

/*
 * Checks the 256-byte preset record that all pages share, down to single bytes. Each write stores
 * one page's section, the signature in bytes 0 to 7, the 0xFF fill in bytes 80 to 243 and a
 * checksum over bytes 0 to 251, kept in bytes 252 to 255. Each read checks the whole record before
 * copying out its section, so one page's write must leave the record valid for the others. The
 * tests build records through WritePresetSection, damage chosen bytes, and compare result code,
 * output buffer and trace lines.
 */
#include "core/presetrecord.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/trace.h"

namespace velmora {
namespace {

// Handed to each read and expected back on the trace lines; it is not opened as a file.
constexpr const char* kTraceFile = "src/noisegatedlg";

struct Page {
    Section section;
    const char* traceName;
};
// In the order the main window stores them.
constexpr Page kStoreOrder[] = {{kNoiseGateSection, "NoiseGate:"},
                                {kReverbSection, "Reverb:"},
                                {kDelaySection, "Delay:"},
                                {kChorusSection, "Chorus:"},
                                {kMiscSection, "Misc:"}};

// Collects trace lines for the lifetime of the object.
class TraceCapture {
  public:
    // The sink captures `this`, so the object must stay where it is while installed; a copy would
    // not receive any lines.
    TraceCapture() {
        trace::SetSink([this](const trace::Line& line) { lines_.push_back(line); });
    }
    // The sink has to go before lines_ is destroyed, or a later trace call would write into a dead
    // object.
    ~TraceCapture() { trace::SetSink({}); }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    std::vector<std::string> Texts() const {
        std::vector<std::string> texts;
        for (const trace::Line& l : lines_) texts.push_back(l.text);
        return texts;
    }
    const std::vector<trace::Line>& Lines() const { return lines_; }

  private:
    std::vector<trace::Line> lines_;
};

// Uses EXPECT, not ASSERT, so a single run lists all differing bytes.
void ExpectSameBytes(const PresetRecord& actual, const PresetRecord& expected) {
    for (size_t i = 0; i < kPresetRecordSize; ++i) {
        EXPECT_EQ(actual[i], expected[i]) << "byte " << i;
    }
}

TEST(PresetRecord, StoringEveryPageIntoAZeroRecordGivesTheFrame) {
    // Row p belongs to kStoreOrder[p], and its length must match that section's length, since the
    // write receives only a pointer and takes the length from the section.
    const std::vector<std::vector<uint8_t>> entries = {
        {0x01, 0x10, 0x20, 0x30, 0x40},                                // noise gate
        {0x11, 0x12, 0x13, 0x14, 0x15, 0x16},                          // reverb
        {0x21, 0x22, 0x23, 0x24, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a},  // delay
        {0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38},              // chorus
        {0x41, 0x42, 0x43},                                            // misc
    };
    PresetRecord record{};
    for (size_t p = 0; p < std::size(kStoreOrder); ++p) {
        // Each call renews the checksum, so after the last one it covers all five sections.
        WritePresetSection(record.data(), kStoreOrder[p].section, entries[p].data());
    }

    PresetRecord expected{};
    std::memcpy(expected.data(), "KELVOR10", 8);
    // The expected record is assembled with plain copies, independent of the writer, with the
    // checksum given as a worked constant.
    for (size_t p = 0; p < std::size(kStoreOrder); ++p) {
        std::memcpy(expected.data() + kStoreOrder[p].section.start, entries[p].data(),
                    entries[p].size());
    }
    for (size_t i = 80; i <= 243; ++i) expected[i] = 0xFF;
    // Signature 564 + sections 1271 + fill 41,820 = 43,655 = 0xaa87, least significant byte first.
    expected[252] = 0x87;
    expected[253] = 0xaa;
    ExpectSameBytes(record, expected);
}

TEST(PresetRecord, WritingLeavesEveryOtherByteAndCountsItInTheChecksum) {
    PresetRecord record;
    // 37 is odd, so the 256 values are all different (11, 48, 85 and so on), and a byte that was
    // moved or overwritten cannot match by chance.
    for (size_t i = 0; i < kPresetRecordSize; ++i) record[i] = static_cast<uint8_t>(i * 37 + 11);
    const PresetRecord before = record;
    const uint8_t gate[] = {9, 8, 7, 6, 5};

    WritePresetSection(record.data(), kNoiseGateSection, gate);

    uint32_t sum = 0;
    for (size_t i = 0; i < kPresetRecordSize; ++i) {
        // Starts from the old byte and overrides it for signature, gate section (72 to 76) and
        // fill. The ranges do not overlap, so the order of the tests does not matter. All bytes
        // below 252 enter the sum, whether the writer touched them or not.
        uint8_t want = before[i];
        if (i < 8) want = static_cast<uint8_t>("KELVOR10"[i]);
        if (i >= 72 && i <= 76) want = gate[i - 72];
        if (i >= 80 && i <= 243) want = 0xFF;
        if (i < 252) {
            EXPECT_EQ(record[i], want) << "byte " << i;
            sum += want;
        }
    }
    // 252 bytes of at most 255 add up to at most 64,260, so the sum fits in 16 bits and the upper
    // two checksum bytes are 0. They held pattern bytes before, so this also shows that the full
    // word is written.
    EXPECT_EQ(record[252], sum & 0xFF);
    EXPECT_EQ(record[253], (sum >> 8) & 0xFF);
    EXPECT_EQ(record[254], 0);
    EXPECT_EQ(record[255], 0);

    // Every page, not only the writer, now finds a valid record holding its section.
    TraceCapture quiet;
    for (const Page& page : kStoreOrder) {
        std::vector<uint8_t> got(page.section.length);
        ASSERT_EQ(
            ReadPresetSection(record.data(), page.section, got.data(), kTraceFile, page.traceName),
            0)
            << page.traceName;
        EXPECT_EQ(0, std::memcmp(got.data(), record.data() + page.section.start, got.size()))
            << page.traceName;
    }
}

TEST(PresetRecord, EveryPageReadsBackWhatItWrote) {
    PresetRecord record{};
    std::vector<std::vector<uint8_t>> written;
    for (size_t p = 0; p < std::size(kStoreOrder); ++p) {
        std::vector<uint8_t> entries(kStoreOrder[p].section.length);
        // Page p counts up from 0xF0 - 16p: the gate holds f0 to f4, the delay d0 to d9. No
        // section is longer than 16 bytes, so no two pages share a value and a mixed-up section is
        // noticed.
        for (size_t k = 0; k < entries.size(); ++k)
            entries[k] = static_cast<uint8_t>(0xF0 - 16 * p + k);
        WritePresetSection(record.data(), kStoreOrder[p].section, entries.data());
        written.push_back(entries);
    }
    // Reading starts only after all pages are stored, so a write that damaged an earlier section
    // would be caught.
    TraceCapture quiet;
    for (size_t p = 0; p < std::size(kStoreOrder); ++p) {
        std::vector<uint8_t> got(kStoreOrder[p].section.length, 0);
        EXPECT_EQ(ReadPresetSection(record.data(), kStoreOrder[p].section, got.data(), kTraceFile,
                                    kStoreOrder[p].traceName),
                  0);
        EXPECT_EQ(got, written[p]) << kStoreOrder[p].traceName;
    }
}

// A noise gate record holding 5, 6, 7, 8, 9: checksum 564 + 35 + 41,820 = 0xa5b3.
PresetRecord ValidGateRecord() {
    PresetRecord record{};
    const uint8_t gate[] = {5, 6, 7, 8, 9};
    WritePresetSection(record.data(), kNoiseGateSection, gate);
    return record;
}

// Puts a checksum in by hand, least significant byte first, so that a case can alter a byte and
// still pass the checksum test: 0xa5d3 is stored as d3 a5 00 00.
void SetStored(PresetRecord& r, uint32_t v) {
    for (int i = 0; i < 4; ++i) r[252 + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The lines of a successful read of that record, ending with the computed sum.
std::vector<std::string> OkTrace(const std::string& sum) {
    // A successful read traces the page label, each entry in brackets and then the sum in
    // hexadecimal without a prefix.
    return {"NoiseGate:", "[5]", "[6]", "[7]", "[8]", "[9]", "\nUD OK:" + sum + "\n"};
}

// `change` damages a fresh valid record; `trace` lists the exact lines the read must then produce.
struct ValidityCase {
    const char* what;
    std::function<void(PresetRecord&)> change;
    int result;
    std::vector<std::string> trace;
};

TEST(PresetRecord, ValidityChecksTheChecksumFirstThenTheSignature) {
    // The checksum line shows the stored word, then the computed one. Turning 'R' into 'r' adds
    // 0x20, so a5b3 becomes a5d3, and the signature line gives position 5 and the byte found, 72.
    // Clearing a fill byte takes away 0xff, giving a4b4.
    const std::vector<ValidityCase> cases = {
        {"valid record", [](PresetRecord&) {}, 0, OkTrace("a5b3")},
        {"zero record: sum 0 matches, signature fails at 0",
         [](PresetRecord& r) { r.fill(0); },
         -3,
         {"UD SIGN:0:0\n"}},
        {"checksum stored most significant byte first",
         [](PresetRecord& r) {
             std::swap(r[252], r[255]);
             std::swap(r[253], r[254]);
         },
         -2,
         {"UD CS:b3a50000:a5b3\n"}},
        {"whole word compared, not only its low half",
         [](PresetRecord& r) { r[254] = 1; },
         -2,
         {"UD CS:1a5b3:a5b3\n"}},
        {"section byte changed without correcting the checksum",
         [](PresetRecord& r) { r[72] = 6; },
         -2,
         {"UD CS:a5b3:a5b4\n"}},
        {"signature byte 5 changed, checksum corrected",
         [](PresetRecord& r) {
             r[5] = 'r';
             SetStored(r, 0xa5d3);
         },
         -3,
         {"UD SIGN:5:72\n"}},
        {"signature and checksum both wrong: only the checksum is reported",
         [](PresetRecord& r) { r[5] = 'r'; },
         -2,
         {"UD CS:a5b3:a5d3\n"}},
        {"fill byte changed, checksum corrected: the fill is not checked",
         [](PresetRecord& r) {
             r[100] = 0;
             SetStored(r, 0xa4b4);
         },
         0, OkTrace("a4b4")},
        {"byte nobody writes changed, checksum corrected",
         [](PresetRecord& r) {
             r[250] = 1;
             SetStored(r, 0xa5b4);
         },
         0, OkTrace("a5b4")},
    };
    for (const ValidityCase& c : cases) {
        SCOPED_TRACE(c.what);
        PresetRecord record = ValidGateRecord();
        c.change(record);
        // 0xEE is not among the stored entries, so it shows that a refused read leaves the
        // caller's buffer alone.
        uint8_t entries[5] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
        TraceCapture capture;

        EXPECT_EQ(
            ReadPresetSection(record.data(), kNoiseGateSection, entries, kTraceFile, "NoiseGate:"),
            c.result);
        const std::vector<uint8_t> want =
            c.result == 0 ? std::vector<uint8_t>{5, 6, 7, 8, 9} : std::vector<uint8_t>(5, 0xEE);
        EXPECT_EQ(std::vector<uint8_t>(entries, entries + 5), want);
        // The lines are compared only when tracing is enabled; result code and buffer are checked
        // either way.
        if (trace::Enabled()) {
            EXPECT_EQ(capture.Texts(), c.trace);
            for (const trace::Line& line : capture.Lines()) EXPECT_EQ(line.file, kTraceFile);
        }
    }
}

// A null record gives -1 before anything is read, copied or traced.
TEST(PresetRecord, NullRecordIsRefusedSilently) {
    uint8_t entries[5] = {1, 2, 3, 4, 5};
    TraceCapture capture;
    EXPECT_EQ(ReadPresetSection(nullptr, kNoiseGateSection, entries, kTraceFile, "NoiseGate:"), -1);
    EXPECT_EQ(std::vector<uint8_t>(entries, entries + 5), (std::vector<uint8_t>{1, 2, 3, 4, 5}));
    EXPECT_TRUE(capture.Lines().empty());
}

}  // namespace
}  // namespace velmora

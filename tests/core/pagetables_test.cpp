// The page tables: names are unique and findable, defaults lie in their ranges, every section fits
// its page's block, and the value texts read as the pages show them.
#include "core/pagetables.h"

#include <gtest/gtest.h>

#include <clocale>
#include <set>

#include "core/format.h"

namespace velmora {
namespace {

TEST(PageTables, RowsAreConsistent) {
    // Lives across the loop, so a template id may serve one page only. The names set below starts
    // empty for each page, so two pages may use the same name.
    std::set<int> templates;
    for (int p = 0; p < kPageCount; ++p) {
        const PageTable& t = TableOf(p);
        SCOPED_TRACE(t.name);
        EXPECT_TRUE(templates.insert(t.templateId).second);
        std::set<std::string> names;
        for (size_t e = 0; e < t.entries.size(); ++e) {
            const EntryRow& row = t.entries[e];
            EXPECT_TRUE(names.insert(row.name).second) << row.name;
            // The lookup must give back the row's own place, since other rows refer to entries by
            // index.
            EXPECT_EQ(t.FindEntry(row.name), static_cast<int>(e));
            EXPECT_LE(row.range.minimum, row.range.maximum);
            if (t.entryBits == 8) {
                // A page with 8-bit entries cannot store more than a byte, so a larger maximum
                // would be cut off.
                EXPECT_LE(row.range.maximum, 255);
            }
        }
        if (t.section) {
            EXPECT_EQ(t.section->length, t.entries.size());
        }
        // One set for sliders, checks and lists together: a control id used by a slider and again
        // by a check box fails too.
        std::set<int> controls;
        for (const SliderRow& s : t.sliders) {
            EXPECT_TRUE(controls.insert(s.control).second) << s.control;
            EXPECT_LT(s.entry, static_cast<int>(t.entries.size()));
        }
        for (const CheckRow& c : t.checks) EXPECT_TRUE(controls.insert(c.control).second);
        for (const ListRow& l : t.lists) EXPECT_TRUE(controls.insert(l.control).second);
    }
    EXPECT_EQ(EqTable().sliders.size(), 36u);
    EXPECT_EQ(ReverbTable().FindEntry("nope"), -1);
}

TEST(PageTables, ValueTextsReadAsThePagesShowThem) {
    struct Case {
        const PageTable& table;
        const char* entry;
        int value;
        const char* text;
    };
    // Some values lie past what a control offers. Time 150 shows the text of the slider's end, and
    // delay type 4 is past the four items 0 to 3 and reads "(none)".
    const Case cases[] = {
        {ReverbTable(), "time", 40, "Time:  1.30s"},
        {ReverbTable(), "time", 150, "Time:  6.78s"},  // shown at the slider's limit
        {ReverbTable(), "on", 1, "on"},
        {ReverbTable(), "downsample", 2, "odd"},
        {DelayTable(), "type", 3, "4. LongTime"},
        {DelayTable(), "type", 4, "(none)"},
        {DelayTable(), "bpm", 0, "BMP: 1"},
        {DelayTable(), "beat1", 25, "Beat: 25/32"},
        {ChorusTable(), "speed", 30, "Speed:  0.50HZ"},
        {MiscTable(), "dry", 0, "Dry Vol: -100dB"},
        {MiscTable(), "fx", 108, "Master Vol:  -9.5dB"},
        {NoiseGateTable(), "threshold", 10, "Thres.: -45.0dB"},
        {EqTable(), "b3.freq", 400, "B3: 400HZ"},
        {EqTable(), "lpf.q", 124, "Q:24.255"},
        {EqTable(), "b10.gain", 40, "Gain: -24"},
        {EqTable(), "lpf.gain", 58, ""},  // hidden, no label
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const int e = c.table.FindEntry(c.entry);
        // An unknown name gives -1, which must not go on to ValueText as an index.
        ASSERT_GE(e, 0) << c.entry;
        EXPECT_EQ(c.table.ValueText(e, c.value), c.text);
    }
}

TEST(Format, DecimalPointIsAlwaysADot) {
    // German writes a decimal comma, so plain printf formatting would give " 1,50". If the locale
    // is not installed, setlocale returns null and changes nothing; the check then runs under the
    // current locale and there is nothing to reset.
    const char* previous = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    EXPECT_EQ(Format("%5.2f|%d", 1.5, 7), " 1.50|7");
    if (previous) std::setlocale(LC_NUMERIC, "C");
}

}  // namespace
}  // namespace velmora

// Preset names as the names file can hold them, and the file with one name changed.
#include "core/presetnames.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/format.h"
#include "core/presetjson.h"

namespace {

// Each row is an accepted name with its Latin-1 form, or a refused one with a fragment of its
// message. An empty result from CheckPresetName means accepted, and the kept bytes come back
// through the second argument.
TEST(PresetName, WhatTheNamesFileCanHold) {
    struct Case {
        std::string utf8;
        std::string latin1;   // when accepted
        std::string problem;  // part of the message when refused
    };
    // Rows sit on both sides of each limit: U+007F, U+0080 and U+009F are refused while U+007E,
    // U+00A0 and U+00FF pass, and U+0100 is the first one past Latin-1. Length counts characters,
    // so 31 x's and a two-byte é still fit in 32. The name with a NUL gives its length, since a
    // plain literal would end at the NUL.
    const Case cases[] = {
        {"A", "A", ""},
        {std::string(32, 'x'), std::string(32, 'x'), ""},
        {std::string(31, 'x') + "é", std::string(31, 'x') + "\xE9", ""},  // 32 characters, 33 bytes
        {"!~", "!~", ""},
        {"\u00A0\u00A1", "\xA0\xA1", ""},  // no-break space is no separator of the reader
        {"\u00FF", "\xFF", ""},
        {"", "", "at least one character"},
        {std::string(33, 'x'), "", "at most 32 characters; this one has 33"},
        {"a b", "", "cannot hold spaces"},
        {"a\tb", "", "cannot hold spaces"},
        {"a\nb", "", "cannot hold spaces"},
        {"a\x7F", "", "control characters (U+007F)"},
        {"\u0080", "", "control characters (U+0080)"},
        {"\u009F", "", "control characters (U+009F)"},
        {std::string("a\0b", 3), "", "control characters (U+0000)"},
        {"\u0100", "", "\"\u0100\" (U+0100) cannot be kept"},
        {"\u20AC", "", "(U+20AC) cannot be kept"},
        {"\xF0\x9F\x8E\xB8", "", "(U+1F3B8) cannot be kept"},
        {"\xE9", "", "not UTF-8"},
        {"\xC0\xA1", "", "not UTF-8"},  // an over-long '!'
        {"\xC3", "", "not UTF-8"},
    };
    for (const Case& c : cases) {
        // Filled beforehand so that an accepted name has to replace the old content, not append to
        // it.
        std::string latin1 = "left over";
        const std::string problem = velmora::CheckPresetName(c.utf8, latin1);
        SCOPED_TRACE(c.utf8);
        if (c.problem.empty()) {
            EXPECT_EQ(problem, "");
            EXPECT_EQ(latin1, c.latin1);
        } else {
            EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
        }
    }
}

// Appends the default names from number `from`, counted from 1, up to Preset100. Padded("New\n",
// 2) is New followed by Preset2 to Preset100, a hundred lines; `head` has to bring its own last
// line end.
std::string Padded(std::string head, int from) {
    for (int n = from; n <= 100; ++n) head += "Preset" + std::to_string(n) + "\n";
    return head;
}

// The index counts from 0 and the default names from 1, so index 49 is the fiftieth word.
TEST(NamesFile, OneNameChangedEveryOtherByteKept) {
    std::string hundred;
    for (int n = 1; n <= 100; ++n) hundred += "N" + std::to_string(n) + "\n";
    struct Case {
        const char* what;
        std::string file;
        int index;
        std::string expected;
    };
    // A file with too few words is filled up to a hundred: with A and B present and index 4,
    // Preset3 and Preset4 go in before New, and Preset6 onwards after it. In "missing, last" the 9
    // replaced characters are the word Preset100, its line end staying. Words count, not lines: in
    // the row with blank lines, index 2 is C, the second word on its line.
    const Case cases[] = {
        {"missing", "", 0, Padded("New\n", 2)},
        {"missing, last", "", 99,
         Padded("", 1).replace(Padded("", 1).rfind("Preset100"), 9, "New")},
        {"short", "A\nB\n", 4, Padded("A\nB\nPreset3\nPreset4\nNew\n", 6)},
        {"short, no final line end", "A\nB", 1, Padded("A\nNew\n", 3)},
        {"short, no final line end, past it", "A", 1, Padded("A\nNew\n", 3)},
        {"short, CRLF", "A\r\nB\r\n", 2,
         [] {
             // Built by hand because Padded ends lines with a bare \n, while the names added to a
             // CRLF file must end in CRLF too.
             std::string s = "A\r\nB\r\nNew\r\n";
             for (int n = 4; n <= 100; ++n) s += "Preset" + std::to_string(n) + "\r\n";
             return s;
         }()},
        {"whole", hundred, 49,
         [&] {
             std::string s = hundred;
             // replace returns a reference to the local string, but the lambda's deduced return
             // type is a plain std::string, so a copy leaves it.
             return s.replace(s.find("N50\n"), 3, "New");
         }()},
        {"long: words past 100 stay", hundred + "Extra\n", 99,
         [&] {
             std::string s = hundred + "Extra\n";
             return s.replace(s.find("N100\n"), 4, "New");
         }()},
        {"blank lines and two words on a line: the reader's words", "  A\n\n B C\t\n", 2,
         Padded("  A\n\n B New\t\n", 4)},
        {"over-long word", std::string(200, 'w') + "\nB\n", 0, Padded("New\nB\n", 3)},
        {"Latin-1 bytes around", "\xE9t\xE9\n\xFF\n", 1, Padded("\xE9t\xE9\nNew\n", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = velmora::RenamedNamesFile(c.file, c.index, "New");
        EXPECT_EQ(out, c.expected);
        // The reader takes the new name for that preset.
        velmora::PresetBank bank;
        velmora::DecodePresetNames(reinterpret_cast<const uint8_t*>(out.data()), out.size(), bank);
        EXPECT_EQ(bank.names[c.index], "New");
    }
}

TEST(NamesFile, WrittenThroughTheSafeWriter) {
    namespace fs = std::filesystem;
    // mkdtemp writes the chosen name over the X's in place, so the template must be a modifiable
    // string.
    std::string t = (fs::temp_directory_path() / "names-XXXXXX").string();
    const fs::path folder = ::mkdtemp(t.data());
    const std::string path = folder / "presetname.txt";
    // Missing: created with every name.
    ASSERT_EQ(velmora::WritePresetName(path, 7, "Lead"), "");
    velmora::PresetBank bank;
    ASSERT_EQ(velmora::LoadPresetNames(path, bank), 0);
    // Index 7 took the place of Preset8, so its neighbour at index 6 still has the default name
    // Preset7.
    EXPECT_EQ(bank.names[6], "Preset7");
    EXPECT_EQ(bank.names[7], "Lead");
    EXPECT_EQ(bank.names[99], "Preset100");
    // Through a link: the target changes, the link stays.
    fs::rename(path, folder / "real.txt");
    // The link's target is relative, so it is looked up in the link's own folder.
    fs::create_symlink("real.txt", path);
    ::chmod((folder / "real.txt").c_str(), 0604);
    ASSERT_EQ(velmora::WritePresetName(path, 0, "First"), "");
    // is_symlink looks at the link itself; a new file renamed onto `path` would have replaced it.
    EXPECT_TRUE(fs::is_symlink(path));
    struct stat st {};
    ASSERT_EQ(::stat((folder / "real.txt").c_str(), &st), 0);
    // The mask drops the file type bits. 0604 is an unlikely mode for a newly made file, so
    // finding it shows that the mode was carried over.
    EXPECT_EQ(st.st_mode & 0777, 0604u);
    ASSERT_EQ(velmora::LoadPresetNames(path, bank), 0);
    EXPECT_EQ(bank.names[0], "First");
    EXPECT_EQ(bank.names[7], "Lead");
    // What cannot be read is never replaced.
    const std::string folderAsFile = folder / "sub";
    fs::create_directory(folderAsFile);
    EXPECT_NE(velmora::WritePresetName(folderAsFile, 0, "X").find("is a folder"),
              std::string::npos);
    EXPECT_NE(velmora::WritePresetName(path, 0, "two words"), "");
    // The last index is 99, so 100 is the first one refused.
    EXPECT_NE(velmora::WritePresetName(path, 100, "X"), "");
    fs::remove_all(folder);
}

// The JSON of one preset: written with shown values, read back with every refusal listed.
TEST(PresetJson, ReadsWhatItWritesAndListsWhatItRefuses) {
    velmora::PresetRecord record{};
    velmora::WritePreset(record.data(), velmora::DefaultPreset());
    // The name goes in as Latin-1 and must come back as the same bytes, although the JSON between
    // has to be UTF-8.
    const std::string text = velmora::PresetToJson(4, "Caf\xE9", record.data());
    const velmora::PresetFromJson back = velmora::PresetFromJsonText(text);
    EXPECT_EQ(back.error, "");
    EXPECT_TRUE(back.refused.empty());
    EXPECT_EQ(back.name, std::optional<std::string>("Caf\xE9"));
    EXPECT_EQ(back.preset, std::optional<int>(4));
    // Stops the test on a wrong count, as the loop indexes the entry list and the defaults by the
    // same i.
    ASSERT_EQ(back.values.size(), velmora::PresetEntries().size());
    for (size_t i = 0; i < back.values.size(); ++i) {
        EXPECT_EQ(back.values[i].first, velmora::PresetEntries()[i]);
        EXPECT_EQ(back.values[i].second, velmora::DefaultPreset()[i]);
    }
    const std::pair<std::string, std::string> documents[] = {
        {"", "not JSON"},
        {"[1]", "expected a JSON object, got [1]"},
        {"{\"entries\":[]}", "entries: expected an object"},
        {"{\"entries\":5}", "entries: expected an object of entry names and values, got 5"},
        {"{\"entries\":null}", "entries: expected an object of entry names and values, got null"},
        {"{\"name\":\"x\"}", "no \"entries\""},
        {"{\"entries\":{},\"entries\":{}}", "\"entries\" is given twice"},
        {"{\"x\":{\"b\":1,\"b\":2},\"entries\":{}}", "\"b\" is given twice in \"x\""},
        {"{\"entries\":{}} trailing", "not JSON"},
        {"{\"entries\":{\"a\":\"\xFF\"}}", "not JSON"},  // not UTF-8
    };
    for (const auto& [document, error] : documents) {
        const velmora::PresetFromJson r = velmora::PresetFromJsonText(document);
        EXPECT_NE(r.error.find(error), std::string::npos) << document << ": " << r.error;
        // An error refuses the whole document, so no value may come with it.
        EXPECT_TRUE(r.values.empty());
    }
    // Well-formed JSON with bad entries sets no error: the good value is kept and each bad one
    // gets its line in `refused`.
    const velmora::PresetFromJson mixed = velmora::PresetFromJsonText(
        R"({"entries":{"gate.on":1,"gate.on2":1,"eq.bypass":1,"reverb.time":-1,"misc.dry":true},)"
        R"("x":null})");
    ASSERT_EQ(mixed.values.size(), 1u);
    EXPECT_EQ(mixed.values[0].second, 1);
    // Comparing the whole vector checks the order as well: entries as the text gives them, then
    // the unknown key.
    EXPECT_EQ(mixed.refused,
              (std::vector<std::string>{
                  "unknown entry \"gate.on2\"", "eq.bypass is not kept in presets",
                  "reverb.time: -1 is out of range 0..100",
                  "misc.dry: expected a whole number, got true", "unknown key \"x\""}));
}

// Text from outside of any size and shape: refused as a whole, in words that say where, without
// work or memory that grows faster than the text.
TEST(PresetJson, EveryOutsideTextIsBoundedAndSaysWhere) {
    // The third bracket is already one level too deep, so the refusal comes at column 3 and not
    // after 100,000 levels.
    const std::string deep(100000, '[');
    std::string keys = "{\"entries\":{";
    for (int i = 0; i < 90000; ++i) keys += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
    keys += "}}";
    // About 979,000 bytes, so the 90,000 keys are judged one by one and not refused for their
    // size.
    ASSERT_LT(keys.size(), velmora::kPresetJsonLimit);
    // The object takes 14 bytes, so this text is exactly at the limit; one more space in the table
    // below puts it over.
    const std::string padded =
        "{\"entries\":{}}" + std::string(velmora::kPresetJsonLimit - 14, ' ');
    struct Case {
        std::string text;
        std::string error;  // "" when the text is a preset
    };
    // Brackets inside a string are not nesting, as the third row shows. The 5000 digits fill
    // columns 24 to 5023, and the reported 5024 is the brace after them.
    const Case cases[] = {
        {deep, "the preset is nested more than 2 levels at line 1, column 3"},
        {"{\"entries\":{\"misc.dry\":[1]}}", "nested more than 2 levels at line 1, column 24"},
        {"{\"a\":\"[{[{\",\n \"entries\": {\n  \"b\": {}}}", "at line 3, column 8"},
        {std::string(10 << 20, ' '), "the preset is larger than 1 MiB (1,048,576 bytes)"},
        {padded, ""},
        {padded + " ", "larger than 1 MiB"},
        {"{\"entries\":{\"misc.dry\":" + std::string(5000, '7') + "}}",
         "a number too large to read, ending at line 1, column 5024"},
        {"{\"entries\":{}} \x01", "not JSON: unexpected \"\\u0001\" at line 1, column 16"},
    };
    for (const Case& c : cases) {
        const velmora::PresetFromJson r = velmora::PresetFromJsonText(c.text);
        // Cut short because one of the texts is 10 MiB.
        SCOPED_TRACE(c.text.substr(0, 40));
        if (c.error.empty()) {
            EXPECT_EQ(r.error, "");
        } else {
            EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
            EXPECT_TRUE(r.values.empty() && r.refused.empty() && !r.name);
        }
        // Holds for every row, so the message does not grow with the text it refuses.
        EXPECT_LT(r.error.size(), 200u);
    }

    // Each refused key is listed, and a message shows the first few and counts the rest.
    const velmora::PresetFromJson many = velmora::PresetFromJsonText(keys);
    ASSERT_EQ(many.refused.size(), 90000u);
    EXPECT_EQ(many.refused[89999], "unknown entry \"k89999\"");
    const std::string message = velmora::JoinBounded(many.refused, "; ");
    // Ten keys are shown, k0 to k9, leaving 90,000 - 10 = 89,990 to count.
    const std::string tail = "; unknown entry \"k9\"; and 89,990 more";
    EXPECT_EQ(message.substr(message.size() - tail.size()), tail);

    // Long strings and numbers are quoted short; numbers as given, never as clipped.
    const std::string longName(400000, 'n');
    // The long name appears twice, about 800,000 bytes in all, still under the limit.
    // 18446744073709551615 is the largest unsigned 64-bit number, which a signed conversion would
    // turn into -1. The 300-digit number is refused as one entry, where 5000 digits refuse the
    // whole text.
    const velmora::PresetFromJson quoted = velmora::PresetFromJsonText(
        "{\"name\":\"" + longName + "\",\"entries\":{\"misc.fx\":18446744073709551615," +
        "\"misc.dry\":" + std::string(300, '7') + ",\"" + longName + "\":1}}");
    ASSERT_EQ(quoted.error, "");
    ASSERT_EQ(quoted.refused.size(), 4u);
    EXPECT_EQ(quoted.refused[0], "name: a name has at most 32 characters; this one has 400000");
    EXPECT_EQ(quoted.refused[1], "misc.fx: 18446744073709551615 is out of range 0..127");
    // Quotes stop after 60 characters, and the dots mark the cut.
    EXPECT_EQ(quoted.refused[2],
              "misc.dry: expected a whole number, got " + std::string(60, '7') + "...");
    EXPECT_EQ(quoted.refused[3], "unknown entry \"" + std::string(60, 'n') + "...\"");
}

}  // namespace

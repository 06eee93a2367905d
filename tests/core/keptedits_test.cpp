// The file of unsaved edits: what it holds comes back exactly, and a name that is no name is left
// out without losing the values.
#include "core/keptedits.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using velmora::KeptEdits;

KeptEdits Sample(std::optional<std::string> name) {
    KeptEdits kept;
    kept.preset = 42;
    // The cast wraps at 256, so byte 37 holds 259 - 256 = 3. As 7 is odd, 256 bytes in a row are
    // all different, and a shifted or swapped byte would be noticed.
    for (size_t i = 0; i < kept.record.size(); ++i) kept.record[i] = static_cast<uint8_t>(i * 7);
    kept.name = std::move(name);
    return kept;
}

bool Same(const KeptEdits& a, const KeptEdits& b) {
    return a.preset == b.preset && a.record == b.record && a.name == b.name;
}

TEST(KeptEdits, WhatIsWrittenComesBack) {
    // No name at all, plain letters, bytes above 0x7F, and the percent sign, which the file uses
    // for its own escapes and must therefore escape too.
    for (const std::optional<std::string>& name :
         {std::optional<std::string>(), std::optional<std::string>("Warm"),
          std::optional<std::string>("Cr\xE8me_br\xFBl\xE9"), std::optional<std::string>("100%")}) {
        const KeptEdits kept = Sample(name);
        const std::string text = velmora::KeptEditsText("/home/a b/presets", kept);
        const std::optional<KeptEdits> back = velmora::ParseKeptEdits(text, "/home/a b/presets");
        ASSERT_TRUE(back) << text;
        EXPECT_TRUE(Same(*back, kept)) << text;
        // The text is bound to its folder: edits kept for one folder are not offered for another.
        EXPECT_FALSE(velmora::ParseKeptEdits(text, "/home/a b/other"));
    }
}

TEST(KeptEdits, ANameThatIsNoNameIsLeftOutAndTheValuesStand) {
    // Without a name the text stops where a name line would follow, so each tail below can simply
    // be appended.
    const std::string values = velmora::KeptEditsText("/f", Sample(std::nullopt));
    // A name is judged after its escapes are decoded: "Two%20words" is well formed but gives a
    // space. A name without its line end counts as cut short and is dropped, though "Lead" itself
    // would do.
    const struct {
        const char* what;
        std::string tail;
        std::optional<std::string> name;
    } cases[] = {
        {"no name line: an older file", "", std::nullopt},
        {"a name", "name Lead\n", "Lead"},
        {"a name without its line end", "name Lead", std::nullopt},
        {"white space", "name Two%20words\n", std::nullopt},
        {"a control character", "name A%0AB\n", std::nullopt},
        {"longer than a name", "name " + std::string(33, 'x') + "\n", std::nullopt},
        {"empty", "name \n", std::nullopt},
        {"a broken escape", "name A%4\n", std::nullopt},
        {"another line", "colour red\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<KeptEdits> back = velmora::ParseKeptEdits(values + c.tail, "/f");
        ASSERT_TRUE(back);
        // The record must be complete whatever became of the name line.
        EXPECT_EQ(back->record, Sample(std::nullopt).record);
        EXPECT_EQ(back->name, c.name);
    }
}

}  // namespace

// The one check of entries handed in from outside, and the canceller's values between what a user
// gives and what its block holds.
#include "core/entrymap.h"

#include <gtest/gtest.h>

#include "core/pagetables.h"

namespace {

using velmora::CheckGivenEntries;
using velmora::GivenEntry;

// Each row is checked alone, so it must end in exactly one accepted value or exactly one refusal,
// never both or neither.
TEST(EntryMap, EachRefusalNamesItsEntryAndTheRestStandAccepted) {
    // The given text is what a refusal quotes when there is no number, as for the string "40" with
    // its quotes. The line break in "bad\nname" comes back as \x0A, which keeps a refusal on one
    // line. The same fbc.lpf value passes or fails by presetsOnly alone.
    const struct {
        GivenEntry given;
        bool presetsOnly;
        const char* refusal;  // "" when accepted
    } cases[] = {
        {{"reverb.time", 40, "40"}, true, ""},
        {{"fbc.lpf", 9000, "9000"}, false, ""},
        {{"fbc.lpf", 9000, "9000"}, true, "fbc.lpf is not kept in presets"},
        {{"reverb.tim", 40, "40"}, false, "unknown entry \"reverb.tim\""},
        {{"bad\nname", 1, "1"}, false, "unknown entry \"bad\\x0Aname\""},
        {{"reverb.time", std::nullopt, "\"40\""},
         false,
         "reverb.time: expected a whole number, got \"40\""},
        {{"reverb.time", -1, "-1"}, false, "reverb.time: -1 is out of range 0..100"},
        // A list takes no index past its items, though its byte would hold one.
        {{"delay.type", 4, "4"}, false, "delay.type: 4 is out of range 0..3"},
        {{"fbc.lock", 3, "3"}, false, "fbc.lock: 3 is out of range 0..2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.given.name);
        const velmora::CheckedEntries checked = CheckGivenEntries({c.given}, c.presetsOnly);
        if (*c.refusal == '\0') {
            ASSERT_EQ(checked.values.size(), 1u);
            EXPECT_TRUE(checked.refused.empty());
            EXPECT_EQ(checked.values[0].first.Name(), c.given.name);
            // An accepted entry has a number, so it can be dereferenced here.
            EXPECT_EQ(checked.values[0].second, *c.given.number);
        } else {
            EXPECT_TRUE(checked.values.empty());
            ASSERT_EQ(checked.refused.size(), 1u);
            EXPECT_EQ(checked.refused[0], c.refusal);
        }
    }
}

TEST(EntryMap, ANameGivenTwiceIsRefusedTheSecondTime) {
    const velmora::CheckedEntries checked = CheckGivenEntries(
        {{"gate.on", 1, "1"}, {"gate.on", 0, "0"}, {"reverb.time", 3, "3"}}, true);
    ASSERT_EQ(checked.values.size(), 2u);
    // The first value stands: 1, not the 0 given later. The refusal does not stop the check
    // either, as reverb.time after it is still accepted.
    EXPECT_EQ(checked.values[0].second, 1);
    EXPECT_EQ(checked.refused, std::vector<std::string>{"gate.on is given more than once"});
}

TEST(EntryMap, TheCancellersCodesGoBothWays) {
    const velmora::EntryRef lock = *velmora::FindEntry("fbc.lock");
    const velmora::EntryRef bypass = *velmora::FindEntry("fbc.bypass");
    // The user's value is the position in the list, the block holds that row's code. Going there
    // and back must give the same position, so no two rows may share a code.
    for (int position = 0; position < 3; ++position) {
        EXPECT_EQ(velmora::BlockValue(lock, position), velmora::kFbcLockRows[position].code);
        EXPECT_EQ(velmora::UserValue(lock, velmora::BlockValue(lock, position)), position);
    }
    EXPECT_EQ(velmora::BlockValue(bypass, 1), velmora::kFbcBypassOn);
    EXPECT_EQ(velmora::BlockValue(bypass, 0), velmora::kFbcBypassOff);
    EXPECT_EQ(velmora::UserValue(bypass, velmora::kFbcBypassOn), 1);
    EXPECT_EQ(velmora::UserValue(bypass, velmora::kFbcBypassOff), 0);
    // Before the lock slider first drew the block holds 0: the page shows Un-lock.
    EXPECT_EQ(velmora::UserValue(lock, 0), 0);

    velmora::PanelState state;
    // The state holds block values, so StateValue has to translate: the bypass code comes back as
    // 1, while reverb.time has no codes and its 77 comes back unchanged.
    state.fbc[3] = velmora::kFbcBypassOn;
    state.reverb[3] = 77;
    EXPECT_EQ(velmora::StateValue(state, bypass), 1);
    EXPECT_EQ(velmora::StateValue(state, *velmora::FindEntry("reverb.time")), 77);
}

}  // namespace

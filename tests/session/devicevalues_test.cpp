// The equaliser's and the canceller's values kept per processor.
#include "session/devicevalues.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "scratchfiles.h"
#include "session/session.h"

namespace {

using velmora::DeviceValues;
using velmora::EntryValues;

// Both names must be known to FindEntry: the results are dereferenced without a check, before main
// runs.
const velmora::EntryRef kGain = *velmora::FindEntry("eq.b1.gain");
const velmora::EntryRef kLpf = *velmora::FindEntry("fbc.lpf");

// Gives -1 for an entry that is not among the values, so it can only serve entries whose values
// are never -1.
int ValueOf(const EntryValues& values, velmora::EntryRef ref) {
    for (const auto& [r, v] : values) {
        if (r == ref) return v;
    }
    return -1;
}

TEST(DeviceValues, EveryValueNoPresetKeepsButTheRequests) {
    velmora::PanelState state = velmora::DefaultState();
    state.eq[kGain.entry] = 80;
    const EntryValues values = velmora::DeviceValuesOf(state);
    EXPECT_EQ(ValueOf(values, kGain), 80);
    for (const auto& [ref, value] : values) {
        EXPECT_FALSE(ref.InPresets()) << ref.Name();
        EXPECT_NE(ref.Name(), "eq.store");
    }
    const std::string text = velmora::DeviceValuesText("chip-1", values);
    // The text must be read back under the identity it was written for; with another one the
    // parser returns nothing.
    EXPECT_EQ(velmora::ParseDeviceValues(text, "chip-1"), values);
}

TEST(DeviceValues, WhatAFileMayHold) {
    const std::string head = "velmora processor values 1\nidentity chip-1\n";
    struct Case {
        const char* what;
        std::string text;
        bool read;
        int gain;  // -1: not among the values
    };
    // A bad line costs only itself: "eq.b1.gain 39" leaves the file read but without a gain, and
    // the line after "reverb.time 5" still gives 47. Only a wrong head or identity loses the whole
    // file.
    const Case cases[] = {
        {"a value", head + "eq.b1.gain 80\n", true, 80},
        {"no line end at the end", head + "eq.b1.gain 81", true, 81},
        {"out of its limits", head + "eq.b1.gain 39\n", true, -1},
        {"not a number", head + "eq.b1.gain loud\n", true, -1},
        {"a preset's entry", head + "reverb.time 5\neq.b1.gain 47\n", true, 47},
        {"unknown entry", head + "eq.b99.gain 5\n", true, -1},
        {"given twice: the first", head + "eq.b1.gain 47\neq.b1.gain 49\n", true, 47},
        {"another processor's", "velmora processor values 1\nidentity chip-2\neq.b1.gain 7\n",
         false, -1},
        {"no such file", "[general]\n", false, -1},
        {"empty", "", false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::optional<EntryValues> values = velmora::ParseDeviceValues(c.text, "chip-1");
        ASSERT_EQ(values.has_value(), c.read);
        if (values) {
            EXPECT_EQ(ValueOf(*values, kGain), c.gain);
            EXPECT_EQ(ValueOf(*values, *velmora::FindEntry("reverb.time")), -1);
        }
    }
}

TEST(DeviceValues, KeptPerProcessorAndTheLatestFoundAtStart) {
    velmora_test::Folder dir;
    DeviceValues store(dir.Path().string());
    EXPECT_FALSE(store.ReadLatest());
    store.Keep("chip-1", {{kGain, 80}});
    // The file has to be on disk here, because its time is set next and utimensat fails on a
    // missing file.
    store.Flush();
    // A second later by the file's clock, whatever the file system's resolution.
    const struct timespec earlier[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, store.PathOf("chip-1").c_str(), earlier, 0), 0);
    store.Keep("chip-2", {{kGain, 20}, {kLpf, 8000}});
    store.Flush();
    EXPECT_EQ(store.Read("chip-1"), (EntryValues{{kGain, 80}}));
    EXPECT_EQ(ValueOf(*store.Read("chip-2"), kLpf), 8000);
    EXPECT_FALSE(store.Read("chip-3"));
    const auto latest = store.ReadLatest();
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->first, "chip-2");

    // An identity is never a path.
    EXPECT_EQ(store.PathOf("../x/y"), dir.Path().string() + "/processor-%2E%2E%2Fx%2Fy.values");
    store.Keep("../x/y", {{kGain, 41}});
    store.Flush();
    EXPECT_EQ(store.Read("../x/y"), (EntryValues{{kGain, 41}}));
    // One file each for chip-1, chip-2 and the escaped identity. Asking for chip-3 made none, and
    // no temporary file stays behind.
    EXPECT_EQ(dir.Names().size(), 3u);
}

}  // namespace

// The session's commands on real files, without any window: what each does under unsaved edits
// and under another program's change, and what it tells.
#include "session/session.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/bankstore.h"
#include "core/presetbank.h"
#include "core/presetentries.h"
#include "scratchfiles.h"

namespace {

using velmora::Session;
using velmora_test::Folder;

// The tests tell presets apart by the reverb time. The time and the threshold are stored in
// presets; the equaliser gain is not, which EntriesOutsidePresetsAreNoEdit relies on.
const velmora::EntryRef kTime = *velmora::FindEntry("reverb.time");
const velmora::EntryRef kThreshold = *velmora::FindEntry("gate.threshold");
const velmora::EntryRef kEqGain = *velmora::FindEntry("eq.b1.gain");

// The record with one entry's value changed, framed anew.
velmora::PresetRecord WithValue(velmora::PresetRecord record, velmora::EntryRef ref, int value) {
    // ReadPreset gives the values in the order of PresetEntries, so one index serves both lists.
    // An entry that no preset stores matches nothing and leaves the values as they were.
    std::vector<int> values = velmora::ReadPreset(record.data());
    const auto& entries = velmora::PresetEntries();
    for (size_t e = 0; e < entries.size(); ++e) {
        if (entries[e] == ref) values[e] = value;
    }
    velmora::WritePreset(record.data(), values);
    return record;
}

// A bank whose preset i has reverb time 10 + i, named "P<i>".
velmora::PresetBank MakeBank() {
    velmora::PresetBank bank;
    for (int i = 0; i < velmora::kPresetCount; ++i) {
        std::vector<int> values = velmora::DefaultPreset();
        const auto& entries = velmora::PresetEntries();
        for (size_t e = 0; e < entries.size(); ++e) {
            if (entries[e] == kTime) values[e] = 10 + i;
        }
        velmora::WritePreset(bank.Record(i), values);
        bank.names[i] = "P" + std::to_string(i);
    }
    return bank;
}

// One name to a line in preset order, with a line end after the last one too.
std::string NamesText(const velmora::PresetBank& bank) {
    std::string text;
    for (const std::string& name : bank.names) text += name + "\n";
    return text;
}

// Stands in for the store that outlives a kill and remembers just the latest call. A kept of -1
// means that nothing is kept; Drop leaves the name as it was, so the name counts only while kept
// is not -1.
class Keeper : public velmora::EditKeeper {
  public:
    void Keep(const velmora::KeptEdits& edits) override {
        kept = edits.preset;
        name = edits.name;
    }
    void Drop() override { kept = -1; }
    int kept = -1;
    std::optional<std::string> name;
};

// Gives each test its own folder with a fresh bank, a session opened on it, and helpers that act
// either as the user, through the session, or as another program, through the files. Comparing
// Time with TimeOnDisk shows whether a command changed the panel, the file or both.
class SessionTest : public testing::Test {
  protected:
    SessionTest() {
        // The session member is already constructed at this point but has read nothing, so the
        // files must be written before Open.
        WriteBank(MakeBank());
        session.SetKeeper(&keeper);
        // The flags are gathered with OR: a test sees which kinds of change were told, but neither
        // their order nor how often.
        session.SetListener([this](unsigned what) { told |= what; });
        session.Open();
        // Forgets what Open told, so that a test sees only the effects of its own commands.
        told = 0;
    }

    // Replaces both files behind the session's back. After Open the session learns of it only when
    // it looks at the disk again, as with any other program's write.
    void WriteBank(const velmora::PresetBank& bank) {
        velmora_test::WriteAll(dir / "preset.dat", velmora::EncodeBankFile(bank));
        const std::string names = NamesText(bank);
        velmora_test::WriteAll(dir / "presetname.txt",
                               velmora_test::Bytes(names.begin(), names.end()));
    }
    // Another program's write of one preset's reverb time.
    void TheyWrite(int preset, int time) {
        // A store of its own, so the session's copy of the bank stays as it was until FollowDisk
        // or Save finds the change.
        velmora::BankStore theirs(dir / "preset.dat");
        theirs.Reload();
        velmora::BankStore::Change change;
        velmora::PresetRecord record;
        std::copy_n(theirs.Bank().Record(preset), record.size(), record.begin());
        change.records[preset] = WithValue(record, kTime, time);
        // A failed ASSERT here leaves only this helper; the calling test is marked as failed but
        // runs on.
        ASSERT_TRUE(theirs.Write(change).Ok());
    }
    // What the file holds now.
    velmora::PresetBank OnDisk() {
        // Read anew at each call, so the answer never comes from what the session holds in memory.
        velmora::BankStore store(dir / "preset.dat");
        store.Reload();
        return store.Bank();
    }
    int TimeOnDisk(int preset) { return velmora::EntryValue(OnDisk().Record(preset), kTime); }
    // The value on the panel, edits included, which may differ from both the session's bank and
    // the file.
    int Time() const { return session.State().reverb[kTime.entry]; }
    void Edit(int time) { session.SetEntries({{kTime, time}}); }
    // Reading also clears, so each call covers just the time since the one before. Tests call it
    // with the result unused to forget their own preparations.
    unsigned Told() { return std::exchange(told, 0u); }

    // Must stay declared before session, whose initialiser takes the path from it; members are
    // constructed in this order.
    Folder dir;
    Session session{dir / "preset.dat"};
    Keeper keeper;
    unsigned told = 0;
};

TEST_F(SessionTest, OpenShowsTheFirstPresetUnedited) {
    EXPECT_EQ(session.Current(), 0);
    EXPECT_EQ(Time(), 10);
    EXPECT_FALSE(session.Edited());
    EXPECT_EQ(session.Name(7), "P7");
    EXPECT_EQ(session.Shown().presetIndex, 0);
}

TEST_F(SessionTest, LoadUnderEachPolicy) {
    struct Case {
        const char* what;
        bool edited;
        int index;
        Session::Leave leave;
        Session::Loaded result;
        int current, time;
        unsigned told;
    };
    using L = Session::Leave;
    using R = Session::Loaded;
    // Times show whose values are on the panel: 15 is preset 5 as stored (10 + 5), 77 is the edit,
    // and 10 is preset 0 as stored. A load that is not carried out tells nothing, while a
    // completed one tells kConflict even though no other program has written.
    const Case cases[] = {
        {"unedited", false, 5, L::Refuse, R::Loaded, 5, 15,
         Session::kEntries | Session::kEdited | Session::kPreset | Session::kConflict},
        {"edits refused", true, 5, L::Refuse, R::Refused, 0, 77, 0},
        {"edits discarded", true, 5, L::Discard, R::Loaded, 5, 15,
         Session::kEntries | Session::kEdited | Session::kPreset | Session::kConflict},
        {"the one shown keeps its edits", true, 0, L::Discard, R::Already, 0, 77, 0},
        {"no such preset", false, 100, L::Discard, R::NoPreset, 0, 10, 0},
        {"none below zero", false, -1, L::Discard, R::NoPreset, 0, 10, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Loading the preset already shown keeps its edits whatever the policy, so this line alone
        // would carry the 77 of "edits refused" into the next case. The Discard after it clears
        // them.
        session.Load(0, Session::Leave::Discard);
        session.Discard();
        if (c.edited) Edit(77);
        Told();
        EXPECT_EQ(session.Load(c.index, c.leave), c.result);
        EXPECT_EQ(session.Current(), c.current);
        EXPECT_EQ(Time(), c.time);
        EXPECT_EQ(Told(), c.told);
        EXPECT_EQ(session.Shown().presetIndex, c.current);
    }
}

TEST_F(SessionTest, EditsAreKeptUntilSavedOrLeft) {
    Edit(50);
    EXPECT_TRUE(session.Edited());
    EXPECT_EQ(Told(), Session::kEntries | Session::kEdited);
    // The keeper gets the edits through this call, which the test makes itself after each change.
    session.KeepEdits();
    EXPECT_EQ(keeper.kept, 0);
    // Back to the loaded value is no edit, and nothing is kept for it.
    Edit(10);
    // Whether there is an edit is judged by comparing with the loaded value, 10 here, not by
    // whether something was set.
    EXPECT_FALSE(session.Edited());
    session.KeepEdits();
    EXPECT_EQ(keeper.kept, -1);

    Edit(50);
    session.KeepEdits();
    ASSERT_EQ(session.Save().result, Session::SaveOutcome::Result::Saved);
    EXPECT_FALSE(session.Edited());
    EXPECT_EQ(keeper.kept, -1);
    EXPECT_EQ(TimeOnDisk(0), 50);
    EXPECT_EQ(TimeOnDisk(1), 11);  // only the current preset is written

    Edit(60);
    session.KeepEdits();
    // Leaving the preset gives up the 60: the kept copy goes too, and the file still has the 50
    // saved before. Otherwise a restart would bring back edits the user had let go.
    session.Load(3, Session::Leave::Discard);
    EXPECT_EQ(keeper.kept, -1);
    EXPECT_EQ(TimeOnDisk(0), 50);
}

TEST_F(SessionTest, SaveOverAnotherProgramsChange) {
    Edit(50);
    TheyWrite(0, 90);
    Told();
    // FollowDisk has not run since the other write, so Save must find the change by itself before
    // it writes.
    const Session::SaveOutcome first = session.Save();
    ASSERT_EQ(first.result, Session::SaveOutcome::Result::Conflict);
    EXPECT_EQ(velmora::EntryValue(first.theirs.data(), kTime), 90);
    EXPECT_EQ(TimeOnDisk(0), 90);  // nothing written
    EXPECT_TRUE(session.Theirs().has_value());
    EXPECT_TRUE(Told() & Session::kConflict);
    EXPECT_EQ(Time(), 50);  // the edits stay

    // A change newer than the one let go is asked about again.
    TheyWrite(0, 91);
    // The argument is the foreign record the user agreed to overwrite. It holds 90 but the file
    // now holds 91, so the consent does not cover it and nothing is written.
    const Session::SaveOutcome second = session.Save(&first.theirs);
    ASSERT_EQ(second.result, Session::SaveOutcome::Result::Conflict);
    EXPECT_EQ(velmora::EntryValue(second.theirs.data(), kTime), 91);

    // This time the record passed is the one in the file, so the edit's 50 replaces the 91.
    ASSERT_EQ(session.Save(&second.theirs).result, Session::SaveOutcome::Result::Saved);
    EXPECT_EQ(TimeOnDisk(0), 50);
    EXPECT_FALSE(session.Theirs().has_value());
    EXPECT_FALSE(session.Edited());
}

TEST_F(SessionTest, AnotherProgramsChangeFollowed) {
    struct Case {
        const char* what;
        bool edited;
        int preset;  // the one they change
        int shownTime;
        bool conflict;
        unsigned told;
    };
    // What decides is whether their change hits the preset being edited. A change to preset 4 goes
    // into the bank and leaves the 50 on the panel; one to preset 0 would overwrite the edit, so
    // it waits in Theirs.
    const Case cases[] = {
        {"unedited: shown at once", false, 0, 90, false, Session::kEntries | Session::kEdited},
        {"another preset: taken in quietly", true, 4, 50, false, 0},
        {"edited: kept aside", true, 0, 50, true, Session::kConflict | Session::kNotes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Puts the files back, lets the session take them in and drops the edits of the case
        // before, so that each case starts from a time of 10.
        WriteBank(MakeBank());
        session.FollowDisk();
        session.Discard();
        if (c.edited) Edit(50);
        Told();
        TheyWrite(c.preset, 90);
        session.FollowDisk();
        EXPECT_EQ(Time(), c.shownTime);
        EXPECT_EQ(session.Theirs().has_value(), c.conflict);
        EXPECT_EQ(Told(), c.told);
        // Under a conflict the session's bank still has the value that was loaded, 10 for preset
        // 0, because their 90 is held only in Theirs. Otherwise the bank already has the 90.
        EXPECT_EQ(velmora::EntryValue(session.Bank().Record(c.preset), kTime),
                  c.conflict ? 10 + c.preset : 90);
    }
    // Discarding the edits shows the last case's change.
    session.Discard();
    // Discard goes to what the file holds now, not back to the 10 that was loaded when the editing
    // began.
    EXPECT_EQ(Time(), 90);
    EXPECT_FALSE(session.Theirs().has_value());
    EXPECT_FALSE(session.Edited());
}

TEST_F(SessionTest, LeavingEditsOverTheirChangeLeavesTheirsInTheBank) {
    Edit(50);
    TheyWrite(0, 90);
    session.FollowDisk();
    // Leaving settles the conflict in their favour: the bank takes the 90 that was set aside, so
    // coming back shows neither the abandoned 50 nor the old 10.
    session.Load(2, Session::Leave::Discard);
    EXPECT_EQ(velmora::EntryValue(session.Bank().Record(0), kTime), 90);
    session.Load(0, Session::Leave::Discard);
    EXPECT_EQ(Time(), 90);
}

TEST_F(SessionTest, RenameAndCopyWriteTheFiles) {
    EXPECT_EQ(session.Rename(3, "Lectern"), "");
    EXPECT_EQ(session.Name(3), "Lectern");
    // Only this flag is asked for; others may be told along with it.
    EXPECT_TRUE(Told() & Session::kNames);
    EXPECT_EQ(session.Rename(100, "X"), "no such preset");

    Edit(33);
    // The copy takes the values on the panel, so preset 8 gets the unsaved 33 rather than the 10
    // stored for preset 0.
    EXPECT_EQ(session.CopyTo(8), "");
    EXPECT_EQ(TimeOnDisk(8), 33);
    EXPECT_EQ(TimeOnDisk(0), 10);
    EXPECT_TRUE(session.Edited());  // a copy saves nothing of the current preset
    EXPECT_EQ(velmora::EntryValue(session.Bank().Record(8), kTime), 33);
    EXPECT_EQ(session.CopyTo(-1), "no such preset");
}

TEST_F(SessionTest, ImportedNameIsPartOfTheEdit) {
    const std::string json = R"({"name": "Warm", "entries": {"reverb.time": 70}})";
    const Session::Imported imported = session.Import(json, true);
    ASSERT_TRUE(imported.imported);
    EXPECT_EQ(Time(), 70);
    // Until Save the new name exists only as a pending one, and Name goes on giving the stored
    // "P0".
    EXPECT_EQ(session.PendingName(), std::optional<std::string>("Warm"));
    EXPECT_EQ(session.Name(0), "P0");  // nothing written yet
    EXPECT_TRUE(session.Edited());

    // Discard drops the name with the values.
    session.Discard();
    EXPECT_EQ(session.PendingName(), std::nullopt);
    EXPECT_EQ(Time(), 10);
    velmora::BankStore store(dir / "preset.dat");
    store.Reload();
    EXPECT_EQ(store.Bank().names[0], "P0");

    // Save writes both.
    session.Import(json, true);
    ASSERT_EQ(session.Save().result, Session::SaveOutcome::Result::Saved);
    // This store still has the bank it read before the save, so it must read the file again.
    store.Reload();
    EXPECT_EQ(store.Bank().names[0], "Warm");
    EXPECT_EQ(TimeOnDisk(0), 70);
    EXPECT_EQ(session.PendingName(), std::nullopt);
    EXPECT_FALSE(session.Edited());

    // A name alone is an edit too, and leaving drops it.
    session.Import(R"({"name": "Cold", "entries": {"reverb.time": 70}})", true);
    EXPECT_TRUE(session.Edited());
    EXPECT_FALSE(session.ValuesEdited());
    // The pending name alone is enough to make Refuse hold the session on its preset.
    EXPECT_EQ(session.Load(1, Session::Leave::Refuse), Session::Loaded::Refused);
    session.Load(1, Session::Leave::Discard);
    session.Load(0, Session::Leave::Discard);
    EXPECT_EQ(session.Name(0), "Warm");
    EXPECT_EQ(session.PendingName(), std::nullopt);
}

// A kill keeps an imported name with the values, and the next start takes it back while no other
// preset has taken it meanwhile.
TEST_F(SessionTest, AnImportedNameIsKeptAcrossAKill) {
    session.Import(R"({"name": "Warm", "entries": {}})", true);
    session.KeepEdits();
    EXPECT_EQ(keeper.kept, 0);
    EXPECT_EQ(keeper.name, std::optional<std::string>("Warm"));

    velmora::PresetRecord record;
    std::copy_n(session.Bank().Record(5), record.size(), record.begin());
    const struct {
        const char* name;
        std::optional<std::string> pending;
    } cases[] = {{"Warm", "Warm"}, {"P7", std::nullopt}, {"P5", std::nullopt}};
    // "Warm" was never saved, so no preset has it and it becomes pending again. "P7" belongs to
    // preset 7 and is dropped. "P5" is already preset 5's own name, so there is nothing to change.
    // The values come back in all three cases.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session.Load(0, Session::Leave::Discard);
        session.Restore({5, WithValue(record, kTime, 33), std::string(c.name)});
        EXPECT_EQ(session.Current(), 5);
        EXPECT_EQ(Time(), 33);
        EXPECT_EQ(session.PendingName(), c.pending);
    }
}

TEST_F(SessionTest, ImportRefusals) {
    struct Case {
        const char* what;
        std::string json;
        bool whole;
        bool imported;
        int time;
        // Set only for text that cannot be read as JSON; a bad entry is counted in refused
        // instead.
        bool errorSaid;
        size_t refused;
        bool nameTaken;
    };
    // Entries and name are judged apart. With whole set, the unknown "x" also blocks the valid
    // time, which stays 10; without it the time becomes 70 and "x" is listed as refused. An
    // unusable name, either another preset's or a bare number, is left out while the values still
    // go in, even with whole set.
    const Case cases[] = {
        {"not JSON", "{", true, false, 10, true, 0, false},
        {"whole refuses any bad entry", R"({"entries": {"reverb.time": 70, "x": 1}})", true, false,
         10, false, 1, false},
        {"partial takes the rest", R"({"entries": {"reverb.time": 70, "x": 1}})", false, true, 70,
         false, 1, false},
        {"nothing a page takes", R"({"entries": {"x": 1}})", false, false, 10, false, 1, false},
        {"another preset's name", R"({"name": "P4", "entries": {"reverb.time": 70}})", true, true,
         70, false, 0, false},
        {"a number for a name", R"({"name": "12", "entries": {"reverb.time": 70}})", true, true, 70,
         false, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Goes back to the stored time of 10, as some cases before leave 70 on the panel.
        session.Discard();
        Told();
        const Session::Imported imported = session.Import(c.json, c.whole);
        EXPECT_EQ(imported.imported, c.imported);
        EXPECT_EQ(!imported.error.empty(), c.errorSaid);
        EXPECT_EQ(imported.refused.size(), c.refused);
        EXPECT_EQ(Time(), c.time);
        EXPECT_EQ(session.PendingName().has_value(), c.nameTaken);
        // No case here has an acceptable name, so a name that was given must come with the reason
        // it was not taken.
        if (imported.name) {
            EXPECT_FALSE(imported.nameProblem.empty());
        }
        // An import that takes nothing must tell nothing, so that the panel is not redrawn for it.
        EXPECT_EQ(Told() != 0, c.imported);
    }
}

TEST_F(SessionTest, EntriesOutsidePresetsAreNoEdit) {
    session.SetEntries({{kEqGain, 80}});
    EXPECT_EQ(session.State().eq[kEqGain.entry], 80);
    EXPECT_FALSE(session.Edited());
    // A preset load leaves the equaliser as it is.
    session.Load(4, Session::Leave::Refuse);
    EXPECT_EQ(session.State().eq[kEqGain.entry], 80);
}

TEST_F(SessionTest, RestoreMakesTheKeptEditsCurrent) {
    velmora::PresetRecord kept;
    std::copy_n(session.Bank().Record(6), kept.size(), kept.begin());
    kept = WithValue(kept, kThreshold, 42);
    session.Restore({6, kept, std::nullopt});
    EXPECT_EQ(session.Current(), 6);
    EXPECT_EQ(session.State().gate[kThreshold.entry], 42);
    EXPECT_TRUE(session.Edited());
    // No KeepEdits was called here: Restore itself hands the edits to the keeper again, so they
    // would outlast another kill too.
    EXPECT_EQ(keeper.kept, 6);
}

TEST_F(SessionTest, DamagedBankIsSaidAndReplacedBySave) {
    velmora_test::WriteAll(dir / "preset.dat", velmora_test::Bytes(100, 0x55));
    // A second session on the same folder, because the fixture's own one opened the bank while it
    // was still whole.
    Session damaged(dir / "preset.dat");
    damaged.Open();
    EXPECT_NE(damaged.DamageText(), "");
    damaged.SetEntries({{kTime, 20}});
    const Session::SaveOutcome saved = damaged.Save();
    ASSERT_EQ(saved.result, Session::SaveOutcome::Result::Saved);
    // The unreadable file is not overwritten: Save moves it aside and says where it went.
    EXPECT_NE(saved.movedTo, "");
    EXPECT_EQ(damaged.DamageText(), "");
    // Read through a fresh store, which shows that the file Save wrote is a whole bank again and
    // has the edit in it.
    EXPECT_EQ(TimeOnDisk(0), 20);
}

}  // namespace

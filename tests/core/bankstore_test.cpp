/*
 * Exercises a store that keeps a bank of preset records and a text file of their names in one
 * folder shared with other programs. A typical test lays out known files, lets a store take them
 * in with Reload, changes the disk behind its back through a second store, then hands Write a
 * sparse Change. The returned Outcome is checked, and the files are read afresh so that the
 * store's memory cannot vouch for itself. Order matters: conflicts are measured against what the
 * store last read, so its Reload has to come before the other program's write.
 */
#include "core/bankstore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/presetbank.h"
#include "forcedflock.h"
#include "scratchfiles.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;
using velmora_test::Bytes;
using velmora_test::Folder;
using velmora_test::ReadAll;
using velmora_test::WriteAll;

// One byte value throughout, so a single comparison shows whether a write reached the whole
// record.
PresetRecord Filled(uint8_t value) {
    PresetRecord record;
    record.fill(value);
    return record;
}

// A whole bank whose record i is filled with i + 1.
Bytes NumberedBank() {
    PresetBank bank;
    for (int i = 0; i < kPresetCount; ++i) {
        // The fills run from 1 to 100, so they fit a byte and no record is all zero, which is how
        // a missing or unread record looks.
        std::fill_n(bank.Record(i), kPresetRecordSize, static_cast<uint8_t>(i + 1));
    }
    return EncodeBankFile(bank);
}

// The bank file's record `index`, read straight from disk.
PresetRecord RecordOnDisk(const std::string& path, int index) {
    // Goes through a bank of its own, so nothing a store remembers can hide what the file lacks.
    // Expecting kLoadOk also catches a write that left the checksum wrong. It is EXPECT because a
    // fatal ASSERT cannot be used in a function that returns a value.
    PresetBank bank;
    EXPECT_EQ(LoadPresetFile(path, bank), kLoadOk);
    PresetRecord record;
    std::copy_n(bank.Record(index), kPresetRecordSize, record.begin());
    return record;
}

std::string NameOnDisk(const std::string& bankPath, int index) {
    PresetBank bank;
    LoadPresetNames(NamesPathOf(bankPath), bank);
    return bank.names[index];
}

// The text goes in byte for byte, so a test chooses its own line ends and white space.
void WriteNames(const std::string& bankPath, const std::string& text) {
    WriteAll(NamesPathOf(bankPath), Bytes(text.begin(), text.end()));
}

// "A0 A1 ... A99": each preset named after its place.
std::string NumberedNames() {
    std::string text;
    for (int i = 0; i < kPresetCount; ++i) text += "A" + std::to_string(i) + "\n";
    return text;
}

// Another program's write of one record, through its own store.
void OtherWritesRecord(const std::string& path, int index, uint8_t value) {
    BankStore other(path);
    // Read first, so that this second store starts from the files as they are and its own write
    // meets no conflict.
    other.Reload();
    BankStore::Change change;
    change.records[index] = Filled(value);
    // A failed ASSERT leaves only this helper; the test that called it runs on.
    ASSERT_TRUE(other.Write(change).Ok());
}

void OtherRenames(const std::string& path, int index, const std::string& name) {
    BankStore other(path);
    other.Reload();
    BankStore::Change change;
    change.names[index] = name;
    const BankStore::Outcome done = other.Write(change);
    ASSERT_TRUE(done.Ok()) << done.message;
}

TEST(BankStore, ReloadSaysWhatAnotherProgramChanged) {
    Folder folder;
    const std::string path = folder / "preset.dat";
    WriteAll(path, NumberedBank());
    WriteNames(path, NumberedNames());
    BankStore store(path);
    // The first Reload compares the files with a store that has read nothing, so both count as
    // changed. The next one compares with this read and must find nothing.
    const BankStore::Diff first = store.Reload();
    EXPECT_TRUE(first.bankFile && first.namesFile);
    EXPECT_EQ(store.LoadResult(), kLoadOk);
    EXPECT_EQ(store.Bank().names[42], "A42");
    EXPECT_FALSE(store.Reload().Any());

    // One write to each file, and a single Reload has to report both. The exact bitsets also show
    // that rewriting a whole file does not mark its unchanged neighbours.
    OtherWritesRecord(path, 3, 0xEE);
    OtherRenames(path, 7, "Seven");
    const BankStore::Diff diff = store.Reload();
    EXPECT_EQ(diff.records, std::bitset<kPresetCount>().set(3));
    EXPECT_EQ(diff.names, std::bitset<kPresetCount>().set(7));
    EXPECT_TRUE(diff.bankFile && diff.namesFile);
    EXPECT_EQ(store.Bank().Record(3)[0], 0xEE);
    EXPECT_EQ(store.Bank().names[7], "Seven");

    // A file gone is a change too.
    fs::remove(NamesPathOf(path));
    const BankStore::Diff gone = store.Reload();
    EXPECT_TRUE(gone.namesFile);
    // All the numbered names fall back to "" at once, so each preset's bit is set.
    EXPECT_EQ(gone.names.count(), static_cast<size_t>(kPresetCount));
    EXPECT_EQ(store.Bank().names[0], "");
}

// What the store last read against what another program wrote since: stale memory never goes
// over another program's record or name; only a change of the same one, to something else, is
// a conflict, and then nothing at all is written.
TEST(BankStore, WritesOnlyTheChangeOverTheFilesAsTheyAreNow) {
    // One row is one run: the other program's write, this store's change, the conflicts it must
    // report, and what the disk must then hold. Places not listed in the expectations are not
    // looked at by name.
    struct Case {
        const char* what;
        std::function<void(const std::string&)> other;  // another program's write after the read
        std::map<int, uint8_t> records;                 // this store's change
        std::map<int, std::string> names;
        bool overwrite;
        std::vector<int> conflicts, nameConflicts;
        std::map<int, uint8_t> expectRecords;  // on disk afterwards
        std::map<int, std::string> expectNames;
    };
    // Record 5 starts filled with 6. If the other program writes 0xEE and this store wants 0x55, 5
    // is a conflict, and record 6 keeps its 7 although nobody else touched it. If the other
    // program also wrote 0x55, both want the same bytes and there is no conflict. A name conflict
    // holds back records in the same way.
    const std::vector<Case> cases = {
        {"another record changed",
         [](auto& p) { OtherWritesRecord(p, 4, 0xEE); },
         {{5, 0x55}},
         {},
         false,
         {},
         {},
         {{4, 0xEE}, {5, 0x55}, {6, 7}},
         {}},
        {"the same record changed",
         [](auto& p) { OtherWritesRecord(p, 5, 0xEE); },
         {{5, 0x55}, {6, 0x66}},
         {},
         false,
         {5},
         {},
         {{5, 0xEE}, {6, 7}},
         {}},
        {"the same record, overwritten",
         [](auto& p) { OtherWritesRecord(p, 5, 0xEE); },
         {{5, 0x55}},
         {},
         true,
         {},
         {},
         {{5, 0x55}},
         {}},
        {"the same record, to the same bytes",
         [](auto& p) { OtherWritesRecord(p, 5, 0x55); },
         {{5, 0x55}},
         {},
         false,
         {},
         {},
         {{5, 0x55}},
         {}},
        {"another name changed",
         [](auto& p) { OtherRenames(p, 4, "Four"); },
         {},
         {{5, "Five"}},
         false,
         {},
         {},
         {},
         {{4, "Four"}, {5, "Five"}, {6, "A6"}}},
        {"the same name changed",
         [](auto& p) { OtherRenames(p, 5, "Other"); },
         {{6, 0x66}},
         {{5, "Five"}},
         false,
         {},
         {5},
         {{6, 7}},
         {{5, "Other"}}},
        {"the same name, overwritten",
         [](auto& p) { OtherRenames(p, 5, "Other"); },
         {},
         {{5, "Five"}},
         true,
         {},
         {},
         {},
         {{5, "Five"}}},
        {"a record and a name while the other renamed",
         [](auto& p) { OtherRenames(p, 9, "Nine"); },
         {{5, 0x55}},
         {{5, "Five"}},
         false,
         {},
         {},
         {{5, 0x55}},
         {{5, "Five"}, {9, "Nine"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Folder folder;
        const std::string path = folder / "preset.dat";
        WriteAll(path, NumberedBank());
        WriteNames(path, NumberedNames());
        BankStore store(path);
        store.Reload();
        c.other(path);
        // Taken after the other program's write: a refused change must leave that write standing,
        // not bring back the starting files.
        const Bytes bankBefore = ReadAll(path), namesBefore = ReadAll(NamesPathOf(path));

        BankStore::Change change;
        for (const auto& [i, v] : c.records) change.records[i] = Filled(v);
        change.names = c.names;
        change.overwriteOthers = c.overwrite;
        const BankStore::Outcome done = store.Write(change);
        EXPECT_EQ(done.conflicts, c.conflicts);
        EXPECT_EQ(done.nameConflicts, c.nameConflicts);
        // Conflicts are told apart from errors: error stays 0 even in the rows that fill conflicts
        // or nameConflicts.
        EXPECT_EQ(done.error, 0) << done.message;
        // The other program's write was unread when Write began, so the diff is not empty even
        // where the change is refused.
        EXPECT_TRUE(done.diff.Any());
        if (!done.Ok()) {
            EXPECT_EQ(ReadAll(path), bankBefore);
            EXPECT_EQ(ReadAll(NamesPathOf(path)), namesBefore);
        }
        for (const auto& [i, v] : c.expectRecords) EXPECT_EQ(RecordOnDisk(path, i), Filled(v)) << i;
        for (const auto& [i, n] : c.expectNames) EXPECT_EQ(NameOnDisk(path, i), n) << i;
        // Written or not, the store now shows the disk.
        EXPECT_FALSE(store.Reload().Any());
    }
}

TEST(BankStore, EveryOtherByteOfTheFilesStays) {
    Folder folder;
    const std::string path = folder / "preset.dat";
    Bytes bank = NumberedBank();
    // Bytes past the bank's own length are not the store's to drop: the file must keep both its
    // size and these four.
    const Bytes tail = {'t', 'a', 'i', 'l'};
    bank.insert(bank.end(), tail.begin(), tail.end());
    WriteAll(path, bank);
    const std::string names = "A0\r\n  A1\tA2\r\n";  // too few: the rest are added
    WriteNames(path, names);
    BankStore store(path);
    store.Reload();
    BankStore::Change change;
    change.records[1] = Filled(0x11);
    change.names[1] = "One";
    ASSERT_TRUE(store.Write(change).Ok());

    const Bytes after = ReadAll(path);
    ASSERT_EQ(after.size(), bank.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), after.end() - 4));
    PresetBank read;
    // Loading cleanly means the checksum was renewed for the changed record, and that the extra
    // tail does not count as damage.
    EXPECT_EQ(DecodeBankFile(after.data(), after.size(), read), kLoadOk);
    for (int i = 0; i < kPresetCount; ++i) {
        // Byte 9 stands for its record: record 1 now gives 0x11 instead of 2, while record 2 still
        // gives 3.
        EXPECT_EQ(read.Record(i)[9], i == 1 ? 0x11 : i + 1) << i;
    }
    const Bytes namesAfter = ReadAll(NamesPathOf(path));
    const std::string text(namesAfter.begin(), namesAfter.end());
    // Only the word A1 is exchanged; the indent, the tab and the CRLF line ends stay. The three
    // given names take 14 bytes after the change, so the remaining 6 of the 20 show the first
    // added name beginning right behind them.
    EXPECT_EQ(text.substr(0, 20), "A0\r\n  One\tA2\r\nPreset");
    EXPECT_FALSE(store.Reload().Any());
}

// A first start in an empty folder: no bank, no names.
TEST(BankStore, CreatesAMissingBankAndNamesOnlyWhenANameChanges) {
    Folder folder;
    const std::string path = folder / "preset.dat";
    BankStore store(path);
    // A missing bank reads as all zero records, which is what a new store holds already, so no
    // record counts as changed.
    EXPECT_TRUE(store.Reload().records.none());
    EXPECT_EQ(store.LoadResult(), kLoadNoFile);
    // Missing is not damaged, so the write below needs no replaceDamaged.
    EXPECT_FALSE(store.Damaged());

    BankStore::Change change;
    change.records[2] = Filled(0x22);
    change.names[2] = "";  // no name, as an export without a names file says
    BankStore::Outcome done = store.Write(change);
    ASSERT_TRUE(done.Ok()) << done.message;
    // With no names file, an empty name asks for nothing, and the write must not create the file
    // just to say so.
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"preset.dat"});
    EXPECT_EQ(RecordOnDisk(path, 2), Filled(0x22));
    EXPECT_EQ(RecordOnDisk(path, 3), Filled(0));

    // Clears the record as well, so that the next write is about a name alone.
    change = {};
    change.names[2] = "Two";
    done = store.Write(change);
    ASSERT_TRUE(done.Ok()) << done.message;
    EXPECT_EQ(NameOnDisk(path, 2), "Two");
    // Creating the names file fills in the presets nobody named. The default counts from 1, so
    // index 99 becomes Preset100.
    EXPECT_EQ(NameOnDisk(path, 99), "Preset100");
    EXPECT_EQ(store.Bank().names[99], "Preset100");

    // "" in a names file that exists: the installed file's name for the preset.
    change.names[2] = "";
    ASSERT_TRUE(store.Write(change).Ok());
    EXPECT_EQ(NameOnDisk(path, 2), "Preset3");
    EXPECT_FALSE(store.Reload().Any());
}

TEST(BankStore, RefusesANameThatWouldNotSayOnePreset) {
    // The second text is a part of the expected refusal, or "" where the name is accepted. Preset
    // 3 is the one renamed, so "A7" collides with preset 7, while "A3" is what it is called
    // already and collides with nothing.
    const std::pair<const char*, const char*> cases[] = {
        {"A7", "preset 7 is already named \"A7\""},
        {"42", "is a number"},
        {"-1", "is a number"},
        {"two words", "white space"},
        {"caf\xE9", ""},  // Latin-1 é is a name
        {"A3", ""},       // its own name again
    };
    for (const auto& [name, problem] : cases) {
        SCOPED_TRACE(name);
        Folder folder;
        const std::string path = folder / "preset.dat";
        WriteAll(path, NumberedBank());
        WriteNames(path, NumberedNames());
        const Bytes before = ReadAll(path);
        BankStore store(path);
        store.Reload();
        BankStore::Change change;
        // A valid record travels with the name to show that a refused name holds back the whole
        // change.
        change.records[3] = Filled(0x33);
        change.names[3] = name;
        const BankStore::Outcome done = store.Write(change);
        if (*problem == '\0') {
            EXPECT_TRUE(done.Ok()) << done.message;
            EXPECT_EQ(NameOnDisk(path, 3), name);
            continue;
        }
        // A bad name is an error with a message, not a conflict, since no other program's write is
        // involved.
        EXPECT_EQ(done.error, EINVAL);
        EXPECT_NE(done.message.find(problem), std::string::npos) << done.message;
        EXPECT_EQ(ReadAll(path), before);  // the record neither
        EXPECT_EQ(NameOnDisk(path, 3), "A3");
    }
}

// A bank that is not whole: its intact records read, a change refused unless the caller said to
// keep the old file aside.
TEST(BankStore, DamagedBank) {
    const Bytes whole = NumberedBank();
    Bytes badTag = whole;
    // One flipped bit in the first byte spoils the tag and leaves the records and checksum alone.
    badTag[0] ^= 1;
    Bytes badSum = whole;
    // The file's last byte belongs to the checksum, so here all records are still as they were
    // written.
    badSum[kBankFileSize - 1] ^= 1;
    struct Case {
        const char* what;
        Bytes bytes;
        int load;
        const char* text;
        int intact;  // records read as they were
    };
    // The cut leaves 1000 bytes after the 4 of the tag: three whole records and a part of the
    // fourth, hence 3 intact. Losing the last 2 bytes touches only the checksum, so all records
    // are read. Under a wrong tag none are, as the file may not be a bank at all.
    const std::vector<Case> cases = {
        {"cut", Bytes(whole.begin(), whole.begin() + 4 + 1000), kLoadTruncated,
         "is cut: 1004 of 25608 bytes", 3},
        {"no checksum", Bytes(whole.begin(), whole.end() - 2), kLoadNoChecksum, "is cut",
         kPresetCount},
        {"wrong tag", badTag, kLoadBadTag, "wrong tag", 0},
        {"wrong checksum", badSum, kLoadChecksum, "wrong bank checksum", kPresetCount},
    };
    for (const Case& c : cases) {
        for (const bool replace : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (replace ? ", replaced" : ""));
            Folder folder;
            const std::string path = folder / "preset.dat";
            WriteAll(path, c.bytes);
            BankStore store(path);
            store.Reload();
            EXPECT_TRUE(store.Damaged());
            EXPECT_EQ(store.LoadResult(), c.load);
            EXPECT_NE(store.DamageText().find(path + " "), std::string::npos);
            EXPECT_NE(store.DamageText().find(c.text), std::string::npos) << store.DamageText();
            for (int i = 0; i < kPresetCount; ++i) {
                // The last byte is there only if the record was read to its end. In "cut" records
                // 0 to 2 give 1 to 3, and from the partial fourth on it is 0.
                EXPECT_EQ(store.Bank().Record(i)[kPresetRecordSize - 1], i < c.intact ? i + 1 : 0)
                    << i;
            }
            // A name needs no whole bank.
            BankStore::Change rename;
            rename.names[0] = "Zero";
            EXPECT_TRUE(store.Write(rename).Ok());

            BankStore::Change change;
            change.records[50] = Filled(0x50);
            change.replaceDamaged = replace;
            const BankStore::Outcome done = store.Write(change);
            if (!replace) {
                EXPECT_EQ(done.error, EINVAL);
                EXPECT_NE(done.message.find(c.text), std::string::npos) << done.message;
                // The refusal leaves the damaged file byte for byte, so its owner can still rescue
                // it.
                EXPECT_EQ(ReadAll(path), c.bytes);
                continue;
            }
            ASSERT_TRUE(done.Ok()) << done.message;
            EXPECT_EQ(done.movedAside, path + ".damaged");
            // The old file survives whole under the new name, including whatever could not be read
            // from it.
            EXPECT_EQ(ReadAll(done.movedAside), c.bytes);
            EXPECT_FALSE(store.Damaged());
            EXPECT_EQ(RecordOnDisk(path, 50), Filled(0x50));
            // The new bank is built on the records that could be read: record 1 still ends in 2,
            // except under the wrong tag, where none were read and it is 0.
            EXPECT_EQ(RecordOnDisk(path, 1)[kPresetRecordSize - 1], c.intact > 1 ? 2 : 0);
            EXPECT_FALSE(store.Reload().Any());
        }
    }
}

TEST(BankStore, WhatIsNoFileIsNeverReplaced) {
    Folder folder;
    const std::string path = folder / "preset.dat";
    // A folder in the bank's place exists but cannot be read as a file, so it counts as damaged,
    // not as missing.
    fs::create_directory(path);
    BankStore store(path);
    store.Reload();
    EXPECT_TRUE(store.Damaged());
    EXPECT_EQ(store.DamageText(), path + " cannot be read: is a folder");
    BankStore::Change change;
    change.records[0] = Filled(1);
    // This permission covers a damaged file only. For a folder the write is still refused, and
    // nothing is moved aside or created.
    change.replaceDamaged = true;
    const BankStore::Outcome done = store.Write(change);
    EXPECT_EQ(done.error, EINVAL);
    EXPECT_TRUE(fs::is_directory(path));
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"preset.dat"});
}

TEST(BankStore, WaitsForTheLockAndSaysWhoHoldsIt) {
    Folder folder;
    const std::string path = folder / "preset.dat";
    WriteAll(path, NumberedBank());
    BankStore store(path);
    store.Reload();
    BankStore::Change change;
    change.records[0] = Filled(9);
    {
        // A flock belongs to the open file, not to the process, so a lock taken here keeps the
        // store out just as another program's would. It is taken through the names path while the
        // change touches only the bank.
        const FileLock other = LockFile(NamesPathOf(path));  // one folder, one lock
        ASSERT_TRUE(other.Held());
        // The 20 bounds the wait; the lock is held until the block ends, so the write has to give
        // up by itself.
        const BankStore::Outcome done = store.Write(change, 20);
        EXPECT_EQ(done.error, EWOULDBLOCK);
        EXPECT_NE(done.message.find("locked by another program"), std::string::npos);
        EXPECT_EQ(ReadAll(path), NumberedBank());
    }
    // The lock went with the block above, and the same change now goes through: a timed-out write
    // uses nothing up.
    EXPECT_TRUE(store.Write(change, 20).Ok());
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"preset.dat"});  // no lock file
}

// On a file system that locks only files open for writing: the bank and its names take one lock
// file, a writer holding it keeps the store out, and a write leaves only the user's files.
TEST(BankStore, WritesWhereTheFolderCannotBeLocked) {
    // Declared first and so destroyed last: the substitute stays in place while the folder and the
    // store live. A folder can be opened only for reading, so its flock fails with EBADF and
    // locking has to fall back to a file.
    const velmora_test::ForcedFlock forced(velmora_test::RefusedUnlessWritable<EBADF>);
    Folder folder;
    const std::string path = folder / "preset.dat";
    WriteAll(path, NumberedBank());
    BankStore store(path);
    store.Reload();
    BankStore::Change change;
    change.records[0] = Filled(9);
    change.names[0] = "Nine";
    {
        const FileLock other = LockFile(NamesPathOf(path));
        ASSERT_TRUE(other.Held()) << other.Message();
        const BankStore::Outcome done = store.Write(change, 20);
        EXPECT_EQ(done.error, EWOULDBLOCK);
        // The message names the lock file, which shows that the fallback was taken and that both
        // paths lead to the same one.
        EXPECT_NE(done.message.find(kFolderLockName), std::string::npos) << done.message;
        EXPECT_EQ(ReadAll(path), NumberedBank());
    }
    const BankStore::Outcome done = store.Write(change, 20);
    ASSERT_TRUE(done.Ok()) << done.message;
    EXPECT_EQ(RecordOnDisk(path, 0), Filled(9));
    EXPECT_EQ(NameOnDisk(path, 0), "Nine");
    // The names file is there because the change carries a name; the lock file and any temporaries
    // must be gone.
    EXPECT_EQ(folder.Names(), (std::vector<std::string>{"preset.dat", "presetname.txt"}));
}

// A writer killed between its fsync and its rename left its temporaries; the next write, under the
// lock, removes them.
TEST(BankStore, RemovesWhatAKilledWriterLeft) {
    Folder folder;
    const std::string path = folder / "preset.dat";
    WriteAll(path, NumberedBank());
    // One leftover for each of the two files. The change below touches only the bank, yet the
    // names file's leftover must go too.
    WriteAll(folder / ".preset.dat.00000000deadbeef.tmp", {1});
    WriteAll(folder / ".presetname.txt.00000000deadbeef.tmp", {2});
    BankStore store(path);
    store.Reload();
    BankStore::Change change;
    change.records[0] = Filled(9);
    ASSERT_TRUE(store.Write(change).Ok());
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"preset.dat"});
}

// Two programs on one folder, each writing its own presets many times at once: every write of
// each survives, whatever the other's store last read.
TEST(BankStore, TwoStoresOnOneFolder) {
    Folder folder;
    const std::string path = folder / "preset.dat";
    WriteAll(path, NumberedBank());
    WriteNames(path, NumberedNames());
    // Presets first + 1 to first + 10 are written, so the threads have 1 to 10 and 51 to 60. They
    // never share a preset, and any conflict reported would be a false one.
    const auto writer = [&](int first) {
        BankStore store(path);
        // Read once only. In later rounds the other thread's writes may be unknown here, and Write
        // itself has to merge with them.
        store.Reload();
        for (int round = 1; round <= 10; ++round) {
            BankStore::Change change;
            // Record i started as i + 1 and is now filled with i, so a lost write would show as
            // the old value.
            change.records[first + round] = Filled(static_cast<uint8_t>(first + round));
            change.names[first + round] = "N" + std::to_string(first + round);
            const BankStore::Outcome done = store.Write(change);
            EXPECT_TRUE(done.Ok()) << done.message;
        }
    };
    std::thread a(writer, 0), b(writer, 50);
    a.join();
    b.join();
    for (const int first : {0, 50}) {
        for (int i = first + 1; i <= first + 10; ++i) {
            EXPECT_EQ(RecordOnDisk(path, i), Filled(static_cast<uint8_t>(i))) << i;
            EXPECT_EQ(NameOnDisk(path, i), "N" + std::to_string(i));
        }
    }
    // A name neither thread touched has to come through twenty rewrites of the file.
    EXPECT_EQ(NameOnDisk(path, 99), "A99");
}

}  // namespace
}  // namespace velmora

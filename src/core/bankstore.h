// The preset bank on disk, preset.dat and presetname.txt, for every program that reads or writes
// it: the panel's Save, Copy, Rename and Import and each velmoractl bank command. It remembers what
// it last read, says what another program changed since, and writes only what its caller changed,
// merged over the files as they are at that moment, under the lock that every writer takes.
// One store is used by one thread at a time; two stores, in one program or two, share the lock.
#pragma once

#include <bitset>
#include <map>
#include <string>
#include <vector>

#include "core/presetbank.h"
#include "core/safefile.h"

namespace velmora {

// The bank's file in the presets folder, and the names file beside a bank.
inline constexpr const char* kBankFileName = "preset.dat";
inline constexpr const char* kNamesFileName = "presetname.txt";
// The names file that goes with the bank at `bankPath`: kNamesFileName in the same folder.
std::string NamesPathOf(const std::string& bankPath);

class BankStore {
  public:
    explicit BankStore(std::string bankPath);

    const std::string& BankPath() const { return bankPath_; }
    const std::string& NamesPath() const { return namesPath_; }

    // What differs between two reads of the files.
    struct Diff {
        std::bitset<kPresetCount> records, names;
        bool bankFile = false, namesFile = false;  // the file's bytes (or its presence) differ
        bool Any() const { return records.any() || names.any() || bankFile || namesFile; }
    };

    // Reads both files through the guarded reader; what differs from the last read (or write).
    Diff Reload();

    // Records and names as last read or written; `current` and `stepLimit` are not used. Records
    // of a damaged bank are what arrived of them (zero past a cut); names are "" when the names
    // file is missing or cannot be read.
    const PresetBank& Bank() const { return view_.bank; }
    int LoadResult() const { return view_.load; }  // LoadPresetFile's result of the last read
    // A file is there but holds no whole bank (cut, wrong tag or checksum, or nothing readable).
    bool Damaged() const;
    // What is wrong with it, for messages: "/x/preset.dat is cut: 1004 of 25608 bytes",
    // "/x/preset.dat cannot be read: is a folder"; "" when not damaged.
    std::string DamageText() const;
    // The bank file's bytes as last read or written, and why it could not be read (errno-like and
    // in words; 0 and "" when it was).
    const std::vector<uint8_t>& BankBytes() const { return view_.bankBytes; }
    int BankError() const { return view_.bankSeen.error; }
    const std::string& BankReason() const { return view_.bankSeen.reason; }
    // Why the names file could not be read ("" when it was, or is missing).
    const std::string& NamesProblem() const { return view_.namesProblem; }

    struct Change {
        std::map<int, PresetRecord> records;  // whole records to write
        // Latin-1 names to write. "" is no name: a names file cannot hold an empty word, so the
        // preset gets the installed file's name for it, "Preset<n+1>".
        std::map<int, std::string> names;
        // Write even where another program changed the same record or name since the last read.
        bool overwriteOthers = false;
        // A damaged bank is moved aside and a new one written from what could be read of it;
        // otherwise a change of records is refused.
        bool replaceDamaged = false;
    };

    struct Outcome {
        int error = 0;        // errno-like; EINVAL for a refusal (damaged bank, name refused)
        std::string message;  // "" when written; else names the file and the cause
        std::string warning;  // written, but e.g. the folder could not be synced afterwards
        // Changed on disk by another program since the last read; nothing was written.
        std::vector<int> conflicts, nameConflicts;
        std::string movedAside;  // where a damaged bank went
        // What changed on disk since the last read, found while writing; Bank() holds it now,
        // also when nothing was written, so a caller told of a conflict sees the other change.
        Diff diff;
        bool Ok() const { return error == 0 && conflicts.empty() && nameConflicts.empty(); }
    };

    // Takes the lock, reads both files again, merges the changed records and names over the files
    // as they are now, writes what changed and releases the lock. Everything not in `change` is
    // written exactly as it is on disk (a bank's bytes past its checksum too), never from this
    // store's memory. A missing bank is created with every other record zero, as a first Save
    // writes it; a missing names file is created only when a name changes. After a write Bank()
    // equals the disk.
    Outcome Write(const Change& change, int lockWaitMs = kLockWaitMs);

  private:
    struct View {
        PresetBank bank;
        int load = kLoadNoFile;
        FileSeen bankSeen, namesSeen;
        std::vector<uint8_t> bankBytes;   // as read, for the merge and the damage text
        std::vector<uint8_t> namesBytes;  // as read, so a rename keeps every other byte
        std::string namesProblem;
    };
    View Read() const;
    static Diff Compare(const View& before, const View& after);

    std::string bankPath_, namesPath_;
    View view_;
};

}  // namespace velmora

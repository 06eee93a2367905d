/*
 * Reads a preset bank and its names file into one view in memory, tells how two views differ, and
 * merges changed records and names over what the files hold now. Reload and Write both take a
 * fresh view from Read and compare it with the kept one to find what another program changed.
 * Write keeps a fixed order: indexes, lock, new read, conflicts, names, new bytes, and only then
 * the files, bank before names. The kept view follows each step that changes a file, so it still
 * matches the disk when a later step fails.
 */
#include "core/bankstore.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "core/format.h"
#include "core/presetnames.h"

namespace velmora {
namespace {

constexpr size_t kChecksumAt = 4 + kBankBytes;

// Goes from the highest byte down: 78 56 34 12 gives 0x12345678. Too few bytes give 0, so a damage
// text can ask for a value in a short file.
uint32_t LittleEndianAt(const std::vector<uint8_t>& bytes, size_t at) {
    if (bytes.size() < at + 4) return 0;
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | bytes[at + static_cast<size_t>(i)];
    return v;
}

// Only ENOENT counts as absent; a folder or an unreadable file is seen as present, with its error
// and reason.
FileSeen SeenOf(const ReadResult& read) {
    return {read.error != ENOENT, ContentHash(read.bytes), read.error, read.reason};
}

// Gives written bytes the form of a successful read, so that Decode and SeenOf can build the view
// without going back to the disk.
ReadResult Written(const std::vector<uint8_t>& bytes) {
    ReadResult read;
    read.bytes = bytes;
    return read;
}

// The name a names file holds for "no name": the installed file's.
std::string StoredName(int index, const std::string& latin1) {
    return latin1.empty() ? "Preset" + std::to_string(index + 1) : latin1;
}

// The bank file `base` with the records of `records` in place and its checksum brought up to
// date; every other byte stays.
std::vector<uint8_t> Merged(std::vector<uint8_t> base, const std::map<int, PresetRecord>& records) {
    // Nothing is checked here: the base must be a full-length bank file and each index in range.
    // Write sees to both before it calls.
    for (const auto& [index, record] : records) {
        const size_t at = 4 + static_cast<size_t>(index) * kPresetRecordSize;
        std::copy(record.begin(), record.end(), base.begin() + static_cast<long>(at));
    }
    // Summed after the records are in place and from behind the four tag bytes; an earlier sum
    // would describe the old records.
    const uint32_t sum = BankChecksum(base.data() + 4);
    for (size_t i = 0; i < 4; ++i) base[kChecksumAt + i] = static_cast<uint8_t>(sum >> (8 * i));
    return base;
}

// Builds the view of two files' contents as the readers take them.
void Decode(const ReadResult& bank, const ReadResult& names, PresetBank& out, int& load) {
    out = PresetBank{};
    // A missing bank is kept apart from an unreadable one because Write creates the first and
    // treats the second as damaged.
    if (bank.error == ENOENT) {
        load = kLoadNoFile;
    } else if (!bank.Ok()) {
        load = kLoadUnreadable;
    } else {
        load = DecodeBankFile(bank.bytes.data(), bank.bytes.size(), out);
    }
    // The names are taken whatever became of the bank, so a missing or damaged bank does not hide
    // them.
    if (names.Ok()) DecodePresetNames(names.bytes.data(), names.bytes.size(), out);
}

}  // namespace

std::string NamesPathOf(const std::string& bankPath) {
    const size_t slash = bankPath.rfind('/');
    return (slash == std::string::npos ? std::string() : bankPath.substr(0, slash + 1)) +
           kNamesFileName;
}

// The parameter has been moved from by the time the names path is made, so that path comes from
// the member. This needs bankPath_ declared before namesPath_.
BankStore::BankStore(std::string bankPath)
    : bankPath_(std::move(bankPath)), namesPath_(NamesPathOf(bankPath_)) {}

BankStore::Diff BankStore::Reload() {
    View now = Read();
    const Diff diff = Compare(view_, now);
    view_ = std::move(now);
    return diff;
}

BankStore::View BankStore::Read() const {
    const ReadResult bank = ReadFileGuarded(bankPath_, kBankReadLimit);
    const ReadResult names = ReadFileGuarded(namesPath_, kNamesReadLimit);
    View view;
    Decode(bank, names, view.bank, view.load);
    view.bankSeen = SeenOf(bank);
    view.namesSeen = SeenOf(names);
    view.bankBytes = bank.bytes;
    view.namesBytes = names.bytes;
    // A missing names file is an ordinary state and leaves no problem text; with any other failure
    // the text makes Write refuse to change names.
    if (!names.Ok() && names.error != ENOENT) view.namesProblem = namesPath_ + " " + names.reason;
    return view;
}

BankStore::Diff BankStore::Compare(const View& before, const View& after) {
    Diff diff;
    for (int i = 0; i < kPresetCount; ++i) {
        diff.records[i] =
            std::memcmp(before.bank.Record(i), after.bank.Record(i), kPresetRecordSize) != 0;
        diff.names[i] = before.bank.names[i] != after.bank.names[i];
    }
    // A file can differ while no record or name does, for instance in a bank's bytes past its
    // checksum.
    diff.bankFile = !before.bankSeen.SameContents(after.bankSeen);
    diff.namesFile = !before.namesSeen.SameContents(after.namesSeen);
    return diff;
}

bool BankStore::Damaged() const {
    return view_.load != kLoadOk && view_.load != kLoadNoFile;
}

std::string BankStore::DamageText() const {
    // Describes the kept view, not the disk. Write may use it for its refusals because it has
    // replaced the view with a fresh read by then.
    const std::vector<uint8_t>& bytes = view_.bankBytes;
    const char* path = bankPath_.c_str();
    switch (view_.load) {
        case kLoadShort:
            return Format("%s is too short for a bank (%zu bytes)", path, bytes.size());
        case kLoadBadTag:
            return Format("%s has the wrong tag 0x%08X (a bank starts with 0x%08X)", path,
                          LittleEndianAt(bytes, 0), kBankTag);
        case kLoadTruncated:
        case kLoadNoChecksum:
            return Format("%s is cut: %zu of %zu bytes", path, bytes.size(), kBankFileSize);
        case kLoadChecksum:
            return Format("%s has a wrong bank checksum 0x%08X (the records sum to 0x%08X)", path,
                          LittleEndianAt(bytes, kChecksumAt),
                          BankChecksum(view_.bank.records.data()));
        case kLoadUnreadable:
            return bankPath_ + " cannot be read: " + view_.bankSeen.reason;
    }
    return "";
}

BankStore::Outcome BankStore::Write(const Change& change, int lockWaitMs) {
    Outcome out;
    // Returns the outcome as filled so far, so a refusal still carries the diff and, late in the
    // write, the place of a bank moved aside.
    const auto refuse = [&](int error, std::string message) {
        out.error = error;
        out.message = std::move(message);
        return out;
    };
    // Checked before an index reaches an array or a file offset, and before the lock, so a bad one
    // leaves files and view as they were.
    for (const auto& [index, record] : change.records) {
        if (index < 0 || index >= kPresetCount)
            return refuse(EINVAL, Format("no preset %d", index));
    }
    for (const auto& [index, name] : change.names) {
        if (index < 0 || index >= kPresetCount)
            return refuse(EINVAL, Format("no preset %d", index));
    }

    // Held until the function returns, so that the read, the merge and both writes are one step to
    // other stores.
    const FileLock lock = LockFiles({bankPath_, namesPath_}, lockWaitMs);
    if (!lock.Held()) return refuse(lock.Error(), lock.Message());
    // Under the lock no writer is between its fsync and its rename: a temporary is a killed one's.
    RemoveStaleTemporaries(bankPath_);
    RemoveStaleTemporaries(namesPath_);

    // Whatever happens next, the store shows the files as they are now.
    View now = Read();
    out.diff = Compare(view_, now);
    // Copied, not moved: the rest works from the new view, while the old one is needed to tell
    // whose change a difference is.
    const View before = std::exchange(view_, now);

    // A conflict: another program changed what this change changes, to something else.
    for (const auto& [index, record] : change.records) {
        // If the record was A at the last read and the caller wants B, then A on disk is
        // unchanged, B is already as wanted, and only a third content C is a conflict.
        const uint8_t* disk = now.bank.Record(index);
        if (std::memcmp(disk, before.bank.Record(index), kPresetRecordSize) != 0 &&
            std::memcmp(disk, record.data(), kPresetRecordSize) != 0)
            out.conflicts.push_back(index);
    }
    // The names each changed preset will have, where they differ from the file's.
    std::map<int, std::string> names;
    for (const auto& [index, name] : change.names) {
        const std::string& disk = now.bank.names[index];
        // Compared before the stored form is made: clearing a name when the names file is missing
        // finds "" on both sides and creates no file.
        if (name == disk) continue;
        const std::string stored = StoredName(index, name);
        if (stored == disk) continue;
        if (disk != before.bank.names[index]) out.nameConflicts.push_back(index);
        names[index] = stored;
    }
    if (change.overwriteOthers) {
        out.conflicts.clear();
        out.nameConflicts.clear();
    }
    // One conflict holds back the whole change, also its other records and names. The error stays
    // 0; the lists tell the caller.
    if (!out.conflicts.empty() || !out.nameConflicts.empty()) return out;

    // The names first, so that a refused name writes nothing at all.
    PresetBank named = now.bank;
    // All new names go in before the first check, so each is checked against the names as they
    // will be.
    for (const auto& [index, name] : names) named.names[index] = name;
    for (const auto& [index, name] : change.names) {
        if (name.empty() || names.count(index) == 0) continue;
        std::string latin1;
        if (std::string problem = CheckNewName(named, index, Latin1ToUtf8(name), latin1);
            !problem.empty())
            return refuse(EINVAL, Format("preset %d: ", index) + problem);
    }
    // The bytes of an unreadable names file are unknown, so a rename would lose the other names.
    // Refused here, before the bank is written.
    if (!names.empty() && !now.namesProblem.empty())
        return refuse(now.namesSeen.error, now.namesProblem + "; the names were not changed");

    std::vector<uint8_t> bankBytes = now.bankBytes;
    const bool damaged = now.load != kLoadOk && now.load != kLoadNoFile;
    // A change of names alone skips this, so presets can be renamed while the bank is damaged.
    if (!change.records.empty()) {
        if (now.load == kLoadNoFile) {
            bankBytes = EncodeBankFile(PresetBank{});
        } else if (damaged) {
            // Only a regular file can be kept aside; a folder or a device in its place is left
            // for the user to look at.
            const bool aFile = now.bankSeen.error == 0 || now.bankSeen.error == EFBIG;
            if (!aFile) return refuse(EINVAL, DamageText() + "; nothing was written");
            if (!change.replaceDamaged) {
                return refuse(EINVAL, DamageText() + "; a bank that is not whole is not changed");
            }
            // Encoding what was decoded gives a full-length file; a cut one could be too short for
            // the offsets Merged writes to.
            bankBytes = EncodeBankFile(now.bank);
        }
        bankBytes = Merged(std::move(bankBytes), change.records);
    }

    // These two stand for the files as they are on disk from here on. The old errors are carried
    // over, or a missing file would pass for an empty one.
    ReadResult bankRead = Written(now.bankBytes);
    bankRead.error = now.bankSeen.error;
    bankRead.reason = now.bankSeen.reason;
    ReadResult namesRead = Written(now.namesBytes);
    namesRead.error = now.namesSeen.error;
    namesRead.reason = now.namesSeen.reason;
    // The old names problem can stay: names are written only when there was none.
    const auto adopt = [&] {
        view_ = View{};
        Decode(bankRead, namesRead, view_.bank, view_.load);
        view_.bankSeen = SeenOf(bankRead);
        view_.namesSeen = SeenOf(namesRead);
        view_.bankBytes = bankRead.bytes;
        view_.namesBytes = namesRead.bytes;
        view_.namesProblem = now.namesProblem;
    };

    if (!change.records.empty() && (now.load != kLoadOk || bankBytes != now.bankBytes)) {
        if (damaged) {
            out.movedAside = MoveAside(bankPath_);
            if (out.movedAside.empty()) {
                // Saved first, since building the message may change errno.
                const int err = errno;
                return refuse(err, "cannot move " + bankPath_ + " aside: " + std::strerror(err));
            }
            // The old file is gone from its place: the view follows, whatever the write does.
            bankRead = ReadResult{};
            bankRead.error = ENOENT;
            adopt();
        }
        const WriteResult written = WriteFileSafely(bankPath_, bankBytes);
        // If a damaged bank was moved aside before this failure, the view now says there is no
        // bank.
        if (!written.Ok()) return refuse(written.error, written.message);
        out.warning = written.warning;
        bankRead = Written(bankBytes);
        adopt();
    }
    if (!names.empty()) {
        std::string text(now.namesBytes.begin(), now.namesBytes.end());
        // Each rename works on the text the one before it left, starting from the bytes read under
        // the lock.
        for (const auto& [index, name] : names) text = RenamedNamesFile(text, index, name);
        const std::vector<uint8_t> namesBytes(text.begin(), text.end());
        const WriteResult written = WriteFileSafely(namesPath_, namesBytes);
        if (!written.Ok()) {
            std::string message = written.message;
            // The bank is not rolled back when the names fail, so the message has to say which
            // half stands.
            if (!change.records.empty()) message += "; the presets were written, their names not";
            return refuse(written.error, message);
        }
        // There is room for one warning, and the bank's comes first.
        if (out.warning.empty()) out.warning = written.warning;
        namesRead = Written(namesBytes);
        adopt();
    }
    return out;
}

}  // namespace velmora

#include "session/session.h"

#include <algorithm>

#include "core/entrymap.h"
#include "core/presetjson.h"
#include "core/presetnames.h"
#include "core/shownstate.h"

namespace velmora {

namespace {

// The pages that keep presets, in tab order, with their blocks.
template <class State, class F>
void ForEachSectionPage(State& state, F&& f) {
    f(kPageNoiseGate, state.gate);
    f(kPageReverb, state.reverb);
    f(kPageDelay, state.delay);
    f(kPageChorus, state.chorus);
    f(kPageMisc, state.misc);
}

template <class Block>
void SetDefaults(int page, Block& block) {
    const PageTable& table = TableOf(page);
    for (size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<typename Block::value_type>(table.entries[i].range.byDefault);
    }
}

}  // namespace

void ReadRecordIntoState(const uint8_t* record, PanelState& state) {
    ForEachSectionPage(state, [record](int page, auto& block) {
        const PageTable& table = TableOf(page);
        if (ReadPresetSection(record, *table.section, block.data(), table.traceFile,
                              table.traceName) != kReadOk) {
            SetDefaults(page, block);
        }
    });
}

void WriteStateIntoRecord(const PanelState& state, uint8_t* record) {
    // The misc page writes last, as the window always did; each section writes the whole frame.
    ForEachSectionPage(state, [record](int page, const auto& block) {
        WritePresetSection(record, *TableOf(page).section, block.data());
    });
}

PanelState DefaultState() {
    PanelState state;
    SetDefaults(kPageEq, state.eq);
    SetDefaults(kPageFbc, state.fbc);
    ForEachSectionPage(state, [](int page, auto& block) { SetDefaults(page, block); });
    return state;
}

Session::Session(std::string bankPath) : store_(std::move(bankPath)), state_(DefaultState()) {
    bank_.current = 0;
    bank_.stepLimit = 24;
}

PresetRecord Session::RecordAt(int index) const {
    PresetRecord record;
    std::copy_n(bank_.Record(index), record.size(), record.begin());
    return record;
}

void Session::SetRecordAt(int index, const PresetRecord& record) {
    std::copy(record.begin(), record.end(), bank_.Record(index));
}

void Session::Open() {
    store_.Reload();
    bank_.names = store_.Bank().names;
    bank_.records = store_.Bank().records;
    // Start-up stays silent; the notes say what the first Save will do about it.
    damage_ = store_.Damaged() ? store_.DamageText() : std::string();
    bank_.current = 0;
    LoadCurrent();
    Tell(kEntries | kEdited | kPreset | kNames | kConflict | kNotes);
}

PanelState Session::Shown() const {
    PanelState shown = ClampedToSliders(state_);
    shown.presetIndex = bank_.current;
    return shown;
}

PresetRecord Session::StateRecord(int index) const {
    PresetRecord record = RecordAt(index);
    WriteStateIntoRecord(state_, record.data());
    return record;
}

bool Session::ValuesEdited() const {
    return StateRecord(bank_.current) != atLoad_;
}

void Session::SetWriteWarning(std::string warning) {
    if (warning == writeWarning_) return;
    writeWarning_ = std::move(warning);
    Tell(kNotes);
}

void Session::LoadCurrent() {
    ReadRecordIntoState(bank_.Record(bank_.current), state_);
    state_.presetIndex = bank_.current;
    atLoad_ = StateRecord(bank_.current);
    baseline_ = RecordAt(bank_.current);
    pendingName_.reset();
    theirs_.reset();
}

Session::Loaded Session::Load(int index, Leave leave) {
    if (index < 0 || index >= kPresetCount) return Loaded::NoPreset;
    if (index == bank_.current) return Loaded::Already;
    if (Edited() && leave == Leave::Refuse) return Loaded::Refused;
    // Left edits are gone: the record is what the file holds now.
    if (theirs_) SetRecordAt(bank_.current, *theirs_);
    DropKept();
    bank_.current = index;
    LoadCurrent();
    Tell(kEntries | kEdited | kPreset | kConflict);
    return Loaded::Loaded;
}

void Session::Discard() {
    // What another program wrote meanwhile is what the preset now is.
    if (theirs_) SetRecordAt(bank_.current, *theirs_);
    LoadCurrent();
    DropKept();
    Tell(kEntries | kEdited | kConflict);
}

void Session::SetEntries(const std::vector<std::pair<EntryRef, int>>& values) {
    for (const auto& [ref, value] : values) SetStateEntry(state_, ref, BlockValue(ref, value));
    if (!values.empty()) Tell(kEntries | kEdited);
}

void Session::SetPendingName(const std::string& latin1) {
    if (latin1 == Name(bank_.current)) {
        pendingName_.reset();
    } else {
        pendingName_ = latin1;
    }
    Tell(kEdited);
}

void Session::TakeNames() {
    if (store_.Bank().names == bank_.names) return;
    bank_.names = store_.Bank().names;
    Tell(kNames);
}

void Session::FollowDisk() {
    const bool hadTheirs = theirs_.has_value();
    const std::string namesProblem = store_.NamesProblem();
    store_.Reload();
    const PresetBank& onDisk = store_.Bank();
    unsigned told = namesProblem != store_.NamesProblem() ? unsigned{kNotes} : 0u;
    // Only a whole bank is taken in: a file being replaced, or one another program damaged, leaves
    // the session as it is, and Save then says what it finds.
    if (store_.LoadResult() == kLoadOk) {
        const int current = bank_.current;
        const bool edited = ValuesEdited();
        PresetRecord disk;
        std::copy_n(onDisk.Record(current), disk.size(), disk.begin());
        const PresetRecord held = RecordAt(current);
        for (int i = 0; i < kPresetCount; ++i) {
            if (i != current) std::copy_n(onDisk.Record(i), kPresetRecordSize, bank_.Record(i));
        }
        if (!damage_.empty()) {
            damage_.clear();
            told |= kNotes;
        }
        if (!edited) {
            SetRecordAt(current, disk);
            if (disk != held) {
                // An unedited preset shows the other program's change; a pending name stays.
                std::optional<std::string> name = std::move(pendingName_);
                LoadCurrent();
                pendingName_ = std::move(name);
                told |= kEntries | kEdited;
            }
        } else if (disk != baseline_) {
            theirs_ = disk;
        } else {
            theirs_.reset();
        }
    }
    if (theirs_.has_value() != hadTheirs) told |= kConflict | kNotes;
    Tell(told);
    TakeNames();
}

int Session::WriteCurrent(std::string& why) {
    BankStore::Change change;
    change.records[bank_.current] = RecordAt(bank_.current);
    // An imported name goes with the values, unless another preset took it meanwhile.
    std::string nameNotWritten;
    if (pendingName_) {
        std::string latin1;
        nameNotWritten = CheckNewName(bank_, bank_.current, Latin1ToUtf8(*pendingName_), latin1);
        if (nameNotWritten.empty()) change.names[bank_.current] = latin1;
    }
    // A bank that is not whole is the user's: kept aside, and a new one written.
    change.replaceDamaged = true;
    const BankStore::Outcome outcome = store_.Write(change);
    movedTo_ = outcome.movedAside;
    if (!outcome.conflicts.empty()) return 1;
    if (!outcome.Ok()) {
        why = outcome.message;
        return -1;
    }
    SetWriteWarning(nameNotWritten.empty()
                        ? outcome.warning
                        : "the imported name was not written: " + nameNotWritten);
    pendingName_.reset();
    TakeNames();
    // Every other record as the file now holds it.
    bank_.records = store_.Bank().records;
    baseline_ = RecordAt(bank_.current);
    theirs_.reset();
    damage_.clear();
    return 0;
}

Session::SaveOutcome Session::Save(const PresetRecord* replacing) {
    // An unedited preset takes in what another program wrote to it before it is written back.
    FollowDisk();
    SaveOutcome out;
    if (theirs_ && (!replacing || *theirs_ != *replacing)) {
        out.result = SaveOutcome::Result::Conflict;
        out.theirs = *theirs_;
        return out;
    }
    if (theirs_) baseline_ = *theirs_;
    const PresetRecord held = RecordAt(bank_.current);
    SetRecordAt(bank_.current, StateRecord(bank_.current));
    const int written = WriteCurrent(out.why);
    out.movedTo = movedTo_;
    if (written == 1) {
        // Changed again between the look and the lock: the record as it was, and the change seen.
        SetRecordAt(bank_.current, held);
        FollowDisk();
        out.result = SaveOutcome::Result::Conflict;
        if (theirs_) out.theirs = *theirs_;
        return out;
    }
    if (written != 0) {
        SetRecordAt(bank_.current, held);
        out.result = SaveOutcome::Result::Failed;
        return out;
    }
    atLoad_ = StateRecord(bank_.current);
    DropKept();
    Tell(kEdited | kConflict | kNotes);
    return out;
}

std::string Session::Rename(int index, const std::string& latin1) {
    if (index < 0 || index >= kPresetCount) return "no such preset";
    // The names another program gave meanwhile come in first; this one goes over them.
    FollowDisk();
    BankStore::Change change;
    change.names[index] = latin1;
    const BankStore::Outcome outcome = store_.Write(change);
    // Every name as the file has it now, this one or not.
    FollowDisk();
    if (!outcome.nameConflicts.empty()) {
        return "another program renamed the preset meanwhile; its name stands";
    }
    if (!outcome.Ok()) return outcome.message;
    // The preset's own name now: a pending one that is the same has nothing left to write.
    if (index == bank_.current && pendingName_ && *pendingName_ == Name(index)) {
        pendingName_.reset();
        Tell(kEdited);
    }
    SetWriteWarning(outcome.warning);
    return "";
}

std::string Session::CopyTo(int target) {
    if (target < 0 || target >= kPresetCount) return "no such preset";
    // What other programs wrote comes in first, so that the session holds what it writes.
    FollowDisk();
    BankStore::Change change;
    change.records[target] = StateRecord(target);
    const BankStore::Outcome outcome = store_.Write(change);
    FollowDisk();
    if (!outcome.conflicts.empty()) {
        return "another program changed the preset meanwhile; it was not replaced";
    }
    if (!outcome.Ok()) return outcome.message;
    SetWriteWarning(outcome.warning);
    return "";
}

Session::Imported Session::Import(std::string_view json, bool whole) {
    Imported out;
    const PresetFromJson doc = PresetFromJsonText(json);
    if (!doc.error.empty()) {
        out.error = doc.error;
        return out;
    }
    out.refused = doc.refused;
    out.name = doc.name;
    // A name alone is an import too.
    if ((whole && !doc.refused.empty()) ||
        (doc.values.empty() && (!doc.name || !doc.refused.empty()))) {
        return out;
    }
    out.imported = true;
    SetEntries(doc.values);
    // The name is part of the edit: Save writes it, Discard drops it. One the names file cannot
    // take, or another preset's, is not taken and the preset keeps its own.
    if (doc.name) {
        std::string latin1;
        out.nameProblem = CheckNewName(bank_, bank_.current, Latin1ToUtf8(*doc.name), latin1);
        if (out.nameProblem.empty()) SetPendingName(latin1);
    }
    return out;
}

std::string Session::Export() const {
    const PresetRecord record = StateRecord(bank_.current);
    return PresetToJson(bank_.current, Name(bank_.current), record.data());
}

void Session::Restore(const KeptEdits& kept) {
    if (kept.preset < 0 || kept.preset >= kPresetCount) return;
    Load(kept.preset, Leave::Discard);
    ReadRecordIntoState(kept.record.data(), state_);
    // Taken again only while no other preset has taken it meanwhile.
    std::string latin1;
    if (kept.name && CheckNewName(bank_, kept.preset, Latin1ToUtf8(*kept.name), latin1).empty()) {
        SetPendingName(latin1);
    }
    Tell(kEntries | kEdited);
    KeepEdits();
}

void Session::KeepEdits() {
    if (!keeper_) return;
    if (Edited()) {
        keeper_->Keep({bank_.current, StateRecord(bank_.current), pendingName_});
    } else {
        keeper_->Drop();
    }
}

}  // namespace velmora

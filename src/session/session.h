// The panel's state in one place: the bank of presets as the files hold it, the current preset,
// the pages' values, what they were loaded or last saved as, another program's change of the
// current preset, a name still to be saved, and where unsaved edits are kept across a kill. The
// window, the bus service and the tray are views of it; its commands ask nobody and say what
// happened, so that each front applies its own policy (the window asks its user first, the bus
// refuses). Qt-free; one thread uses it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bankstore.h"
#include "core/keptedits.h"
#include "core/presetbank.h"
#include "core/presetentries.h"
#include "core/presetrecord.h"
#include "core/pushes.h"

namespace velmora {

// Keeps the current preset's unsaved edits outside the bank until they are saved or dropped.
class EditKeeper {
  public:
    virtual ~EditKeeper() = default;
    virtual void Keep(const KeptEdits& kept) = 0;
    virtual void Drop() = 0;
};

// The pages' blocks as a record's sections give them, in tab order: a page whose section the
// record does not hold whole (checksum, then signature) takes its defaults. The equaliser and the
// canceller keep nothing in presets and stay as they are.
void ReadRecordIntoState(const uint8_t* record, PanelState& state);
// The record with the sections of the pages that keep presets written from `state`.
void WriteStateIntoRecord(const PanelState& state, uint8_t* record);
// Every page's defaults.
PanelState DefaultState();

class Session {
  public:
    // What a change touched; a listener is told of each command's changes as it returns.
    enum What : unsigned {
        kEntries = 1u << 0,   // the pages' values
        kEdited = 1u << 1,    // whether the current preset has unsaved edits
        kPreset = 1u << 2,    // which preset is current
        kNames = 1u << 3,     // a preset's name
        kConflict = 1u << 4,  // another program's change of the current preset, while edited
        kNotes = 1u << 5,     // what the notes say: damage, names file, a save's warning
    };
    using Listener = std::function<void(unsigned what)>;

    // The bank at `bankPath` (its names file beside it); nothing is read until Open.
    explicit Session(std::string bankPath);

    void SetListener(Listener listener) { listener_ = std::move(listener); }
    void SetKeeper(EditKeeper* keeper) { keeper_ = keeper; }

    // Reads both files and makes preset 0 current, its values in the pages.
    void Open();

    // ---- what it holds ----
    // Records and names as the files held them when last read or written, with the current
    // preset's record as loaded (another program's change of it while edited is Theirs()).
    // `current` is the current preset; `stepLimit` the last preset the step buttons reach.
    const PresetBank& Bank() const { return bank_; }
    int Current() const { return bank_.current; }
    const std::string& Name(int index) const { return bank_.names.at(static_cast<size_t>(index)); }
    // The pages' values. A view's controls change them in place; the panel's notices look at them
    // once a turn of the event loop.
    PanelState& State() { return state_; }
    const PanelState& State() const { return state_; }
    // What the pages show and the pushes send: every slider's entry within its range, and the
    // current preset.
    PanelState Shown() const;
    // The record the values would be saved as in preset `index`.
    PresetRecord StateRecord(int index) const;
    // The values differ from what the current preset was loaded or saved as.
    bool ValuesEdited() const;
    // The values, or a name still to be saved.
    bool Edited() const { return ValuesEdited() || pendingName_.has_value(); }
    // A name for the current preset that its next Save writes with the values and leaving its
    // edits drops (an imported preset's).
    const std::optional<std::string>& PendingName() const { return pendingName_; }
    // Another program's change of the current preset, made while it had unsaved edits here.
    const std::optional<PresetRecord>& Theirs() const { return theirs_; }
    const BankStore& Store() const { return store_; }

    // What the notes say, as facts: why the bank could not be read ("" when it was, or once a
    // save replaced it), why the names file could not be read, what a write had to add.
    const std::string& DamageText() const { return damage_; }
    const std::string& NamesProblem() const { return store_.NamesProblem(); }
    const std::string& WriteWarning() const { return writeWarning_; }
    void SetWriteWarning(std::string warning);

    // A front is asking its user about the session (the window's boxes and dialogs): the other
    // fronts change nothing meanwhile, so that the answer acts on what the user saw.
    bool Asking() const { return questions_ > 0; }
    void BeginQuestion() { ++questions_; }
    void EndQuestion() { --questions_; }

    // ---- commands ----
    enum class Leave { Refuse, Discard };
    enum class Loaded { Loaded, Already, Refused, NoPreset };
    // Makes `index` current with its values from the bank. Unsaved edits are refused (nothing
    // changes) or discarded; the preset already current keeps its edits (Already).
    Loaded Load(int index, Leave leave);
    // The current preset as the bank holds it now, its edits and pending name dropped, and
    // another program's change taken in.
    void Discard();
    // Sets entries to values already checked against their limits (user values).
    void SetEntries(const std::vector<std::pair<EntryRef, int>>& values);
    // Sets the pending name (Latin-1, checked); the preset's own name takes it away.
    void SetPendingName(const std::string& latin1);

    struct SaveOutcome {
        enum class Result { Saved, Conflict, Failed } result = Result::Saved;
        PresetRecord theirs{};  // the other program's change, on Conflict
        std::string why;        // on Failed
        std::string movedTo;    // where an unreadable bank was kept aside
    };
    // Writes the values (and the pending name) into the current preset over the bank as it is on
    // disk. Conflict, writing nothing, when another program changed the preset after it was
    // loaded here, unless that change is the one `replacing` points at.
    SaveOutcome Save(const PresetRecord* replacing = nullptr);
    // Writes a checked Latin-1 name for preset `index`; "" or what failed.
    std::string Rename(int index, const std::string& latin1);
    // Writes the values into preset `target` as a preset of its own; "" or what failed.
    std::string CopyTo(int target);

    struct Imported {
        bool imported = false;             // the values hold the accepted entries
        std::string error;                 // the text is no preset at all, and why
        std::vector<std::string> refused;  // entries refused (with `whole`, all were then)
        std::optional<std::string> name;   // the JSON's name (Latin-1)
        std::string nameProblem;           // why it was not taken
    };
    // A preset as velmoractl's JSON into the values, as an edit: the accepted entries go over the
    // values, the name becomes the pending name. `whole`: any refused entry refuses all of it.
    Imported Import(std::string_view json, bool whole);
    // The current preset and its values as JSON.
    std::string Export() const;

    // Takes in what other programs wrote to the files since they were last read: an unedited
    // current preset shows their change, an edited one keeps it as Theirs().
    void FollowDisk();
    // Edits kept by a run that ended without saving them: their preset becomes current (its own
    // edits discarded), the values are the kept record's and a kept name is pending again.
    void Restore(const KeptEdits& kept);
    // Has the keeper hold the unsaved edits, or drop them when there are none.
    void KeepEdits();

  private:
    void Tell(unsigned what) {
        if (what != 0 && listener_) listener_(what);
    }
    // The values from the current preset's record; it and the state it was loaded as.
    void LoadCurrent();
    // 0 written, 1 changed on disk since `baseline_` (nothing written), -1 with `why`.
    int WriteCurrent(std::string& why);
    PresetRecord RecordAt(int index) const;
    void SetRecordAt(int index, const PresetRecord& record);
    void TakeNames();
    void DropKept() {
        if (keeper_) keeper_->Drop();
    }

    BankStore store_;
    PresetBank bank_{};
    PanelState state_{};
    PresetRecord atLoad_{};    // StateRecord(current) when loaded or saved
    PresetRecord baseline_{};  // the current record as the file held it when last read or written
    std::optional<PresetRecord> theirs_;
    std::optional<std::string> pendingName_;
    std::string damage_;
    std::string writeWarning_;
    std::string movedTo_;
    Listener listener_;
    EditKeeper* keeper_ = nullptr;
    int questions_ = 0;
};

}  // namespace velmora

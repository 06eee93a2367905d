// The main window's preset bank: the two files, the pages' load and store, the preset controls.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSessionManager>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "bankwatch.h"
#include "core/bankstore.h"
#include "core/presetnames.h"
#include "dlg/messagebox.h"
#include "panelsettings.h"
#include "presetactions.h"
#include "recovery.h"
#include "velmoradlg.h"
#include "velmoradlgids.h"

using namespace velmoradlg;

namespace {

velmora::PresetRecord RecordOf(const velmora::PresetBank& bank, int index) {
    velmora::PresetRecord record;
    std::copy_n(bank.Record(index), record.size(), record.begin());
    return record;
}

void SetRecord(velmora::PresetBank& bank, int index, const velmora::PresetRecord& record) {
    std::copy(record.begin(), record.end(), bank.Record(index));
}

}  // namespace

int CVelmoraDlg::LoadPresetNames() {
    store_->Reload();
    bank_.names = store_->Bank().names;
    NoteNamesProblem();
    const bool read = QFileInfo::exists(QString::fromStdString(store_->NamesPath())) &&
                      store_->NamesProblem().empty();
    return read ? 0 : -1;
}

void CVelmoraDlg::NoteNamesProblem() {
    const std::string& problem = store_->NamesProblem();
    SetNote(Note::Names, problem.empty()
                             ? QString()
                             : tr("The preset names were not read: %1. The list shows none.")
                                   .arg(QString::fromStdString(problem)));
}

int CVelmoraDlg::LoadPresetFile() {
    store_->Reload();
    bank_.records = store_->Bank().records;
    baseline_ = RecordOf(bank_, bank_.current);
    if (store_->Damaged()) {
        // Start-up stays silent; the notes say what the first Save will do about it.
        SetNote(Note::Damaged,
                tr("The preset bank is damaged: %1. The presets that could be read are shown, the "
                   "others show their defaults. The first Save keeps the old file aside and "
                   "writes a new one.")
                    .arg(QString::fromStdString(store_->DamageText())));
    }
    return store_->LoadResult();
}

int CVelmoraDlg::SavePresetFile() {
    QString why;
    return WriteCurrentPreset(why) == 0 ? 0 : -1;
}

int CVelmoraDlg::WriteCurrentPreset(QString& why) {
    velmora::BankStore::Change change;
    change.records[bank_.current] = RecordOf(bank_, bank_.current);
    // An imported name goes with the values, unless another preset took it meanwhile.
    std::string nameNotWritten;
    if (pendingName_) {
        std::string latin1;
        nameNotWritten = velmora::CheckNewName(bank_, bank_.current,
                                               velmora::Latin1ToUtf8(*pendingName_), latin1);
        if (nameNotWritten.empty()) change.names[bank_.current] = latin1;
    }
    // A bank that is not whole is the user's: kept aside, and a new one written.
    change.replaceDamaged = true;
    const velmora::BankStore::Outcome outcome = store_->Write(change);
    bankMovedTo_ = outcome.movedAside;
    if (!outcome.conflicts.empty()) return 1;
    if (!outcome.Ok()) {
        why = QString::fromStdString(outcome.message);
        return -1;
    }
    NoteWriteWarning(nameNotWritten.empty()
                         ? outcome.warning
                         : "the imported name was not written: " + nameNotWritten);
    if (pendingName_) {
        pendingName_.reset();
        bank_.names = store_->Bank().names;
        if (presetActions_) presetActions_->ShowNames();
    }
    // Every other record as the file now holds it.
    bank_.records = store_->Bank().records;
    baseline_ = RecordOf(bank_, bank_.current);
    theirs_.reset();
    SetNote(Note::Damaged, QString());
    SetNote(Note::OtherChange, QString());
    return 0;
}

void CVelmoraDlg::NoteWriteWarning(const std::string& warning) {
    SetNote(Note::SaveWarning, warning.empty()
                                   ? QString()
                                   : tr("Saved, but %1.").arg(QString::fromStdString(warning)));
}

int CVelmoraDlg::LoadPresetToPages(int index) {
    if (index < 0 || index >= velmora::kPresetCount) return -1;
    for (auto& page : pages_) {
        if (page->ReadPreset(bank_.Record(index)) != 0) page->SetDefaults();
        page->UpdateControls();
    }
    pagesAtLoad_ = PagesRecord(index);
    if (index == bank_.current) {
        pendingName_.reset();
        baseline_ = RecordOf(bank_, index);
        theirs_.reset();
        SetNote(Note::OtherChange, QString());
    }
    SendEditsSoon();
    return 0;
}

velmora::PresetRecord CVelmoraDlg::PagesRecord(int index) const {
    velmora::PresetRecord record = RecordOf(bank_, index);
    const auto i8 = static_cast<uint8_t>(index);
    for (int i = 0; i < velmora::kPageCount; ++i) {
        if (i != velmora::kPageFbc) pages_[i]->WritePreset(record.data(), i8);
    }
    return record;
}

bool CVelmoraDlg::HasUnsavedEdits() const {
    return PagesEdited() || pendingName_.has_value();
}

bool CVelmoraDlg::PagesEdited() const {
    return PagesRecord(bank_.current) != pagesAtLoad_;
}

void CVelmoraDlg::SetPendingName(const std::string& latin1) {
    if (latin1 == bank_.names[bank_.current]) {
        pendingName_.reset();
    } else {
        pendingName_ = latin1;
    }
    if (presetActions_) presetActions_->UpdateMarker();
    NoticeSoon();
}

int CVelmoraDlg::StorePagesToPreset(int index) {
    if (index < 0 || index >= velmora::kPresetCount) return -1;
    uint8_t* record = bank_.Record(index);
    const auto i8 = static_cast<uint8_t>(index);
    // Every page but the canceller, in tab order: the misc page writes last, so its checksum is
    // the one that stands.
    for (int i = 0; i < velmora::kPageCount; ++i) {
        if (i != velmora::kPageFbc) pages_[i]->WritePreset(record, i8);
    }
    return 0;
}

void CVelmoraDlg::FollowFiles() {
    store_->Reload();
    const velmora::PresetBank& onDisk = store_->Bank();
    // Only a whole bank is taken in: a file being replaced, or one another program damaged, leaves
    // the window as it is, and Save then says what it finds.
    if (store_->LoadResult() == velmora::kLoadOk) {
        const int current = bank_.current;
        const bool edited = PagesEdited();
        const velmora::PresetRecord disk = RecordOf(onDisk, current);
        const velmora::PresetRecord held = RecordOf(bank_, current);
        for (int i = 0; i < velmora::kPresetCount; ++i) {
            if (i != current) SetRecord(bank_, i, RecordOf(onDisk, i));
        }
        SetNote(Note::Damaged, QString());
        if (!edited) {
            SetRecord(bank_, current, disk);
            if (disk != held) LoadPresetToPages(current);
        } else if (disk != baseline_) {
            theirs_ = disk;
            SetNote(Note::OtherChange,
                    tr("Another program changed preset %1 in %2 while it has unsaved edits here. "
                       "Save asks before replacing that change; Discard Edits shows it.")
                        .arg(current + 1)
                        .arg(QString::fromStdString(store_->BankPath())));
        } else {
            theirs_.reset();
            SetNote(Note::OtherChange, QString());
        }
    }
    NoteNamesProblem();
    if (onDisk.names != bank_.names) {
        bank_.names = onDisk.names;
        if (presetActions_) presetActions_->ShowNames();
    }
    NoticeSoon();
}

void CVelmoraDlg::DropEdits() {
    // What another program wrote meanwhile is what the preset now is.
    if (theirs_) SetRecord(bank_, bank_.current, *theirs_);
    LoadPresetToPages(bank_.current);
    if (recovery_) recovery_->Drop();
}

QString CVelmoraDlg::NotesText() const {
    QStringList lines;
    for (const QString& note : notes_) {
        if (!note.isEmpty()) lines << note;
    }
    return lines.join(QLatin1Char('\n'));
}

void CVelmoraDlg::SetNote(Note which, const QString& text) {
    QString& note = notes_[static_cast<size_t>(which)];
    if (note == text) return;
    note = text;
    SetDlgItemText(kNotes, NotesText());
}

void CVelmoraDlg::OnBnClickedSave(dlg::Notification&) {
    if (ShowBox(QStringLiteral("Are you sure save to hard disk!"), QStringLiteral("Save Presets"),
                dlg::MB_OKCANCEL) != dlg::IDOK) {
        return;
    }
    SaveCurrentPreset();
}

CVelmoraDlg::SaveOutcome CVelmoraDlg::WritePages(const velmora::PresetRecord* replacing) {
    // An unedited preset takes in what another program wrote to it before it is written back.
    FollowFiles();
    SaveOutcome out;
    if (theirs_ && (!replacing || *theirs_ != *replacing)) {
        out.result = SaveOutcome::Result::Conflict;
        out.theirs = *theirs_;
        return out;
    }
    if (theirs_) baseline_ = *theirs_;
    const velmora::PresetRecord held = RecordOf(bank_, bank_.current);
    StorePagesToPreset(bank_.current);
    const int written = WriteCurrentPreset(out.why);
    out.movedTo = bankMovedTo_;
    if (written == 1) {
        // Changed again between the look and the lock: the record as it was, and the change seen.
        SetRecord(bank_, bank_.current, held);
        FollowFiles();
        out.result = SaveOutcome::Result::Conflict;
        if (theirs_) out.theirs = *theirs_;
        return out;
    }
    if (written != 0) {
        out.result = SaveOutcome::Result::Failed;
        return out;
    }
    pagesAtLoad_ = PagesRecord(bank_.current);
    if (recovery_) recovery_->Drop();
    NoticeSoon();
    return out;
}

bool CVelmoraDlg::SaveCurrentPreset() {
    std::optional<velmora::PresetRecord> seen;  // the other program's change the user let go
    for (;;) {
        const int index = bank_.current;
        const SaveOutcome outcome = WritePages(seen ? &*seen : nullptr);
        if (outcome.result == SaveOutcome::Result::Conflict) {
            if (ShowBox(tr("Another program changed preset %1 after it was loaded here.\nReplace "
                           "that change with the edits shown?")
                            .arg(index + 1),
                        QStringLiteral("Save Presets"),
                        dlg::MB_OKCANCEL | dlg::MB_ICONWARNING) != dlg::IDOK ||
                bank_.current != index) {
                return false;
            }
            // Only the change the user saw is replaced; a newer one is asked about again.
            seen = outcome.theirs;
            continue;
        }
        const bool saved = outcome.result == SaveOutcome::Result::Saved;
        if (!saved) {
            ShowBox(tr("The presets were not saved.\n%1").arg(outcome.why), dlg::AppTitle(),
                    dlg::MB_OK | dlg::MB_ICONWARNING);
        }
        // Said also when the new bank could not be written: the old file is no longer where it
        // was.
        if (!outcome.movedTo.empty()) {
            ShowBox(tr("The preset file could not be read as a bank of presets, so it was kept as "
                       "%1%2.")
                        .arg(QString::fromStdString(outcome.movedTo),
                             saved ? tr(" and a new %1 was written").arg(velmora::kBankFileName)
                                   : QString()),
                    dlg::AppTitle(), dlg::MB_OK | dlg::MB_ICONWARNING);
        }
        return saved;
    }
}

bool CVelmoraDlg::MayLeaveEdits(const QString& question) {
    if (keepingEdits_ || !HasUnsavedEdits()) return true;
    const int answer =
        ShowBox(tr("The current preset has changes that were not saved.\n%1").arg(question),
                QStringLiteral("Save Presets"), dlg::MB_SAVEDISCARDCANCEL | dlg::MB_ICONWARNING);
    if (answer == dlg::IDSAVE) return SaveCurrentPreset();
    if (answer != dlg::IDDISCARD) return false;
    if (recovery_) recovery_->Drop();
    return true;
}

bool CVelmoraDlg::MayClose() {
    return MayLeaveEdits(tr("Save them to hard disk before closing?"));
}

void CVelmoraDlg::OnBnClickedDownLoad(dlg::Notification&) {
    PrimeLastHandled();
}

bool CVelmoraDlg::GoToPreset(int index) {
    if (index < 0 || index >= velmora::kPresetCount) return false;
    auto* list = GetComboBox(kPresetList);
    // The preset shown is already there, edits and all.
    if (index == bank_.current) {
        list->SetCurSel(bank_.current);
        return true;
    }
    if (!MayLeaveEdits(tr("Save them to hard disk before going to preset %1?").arg(index + 1))) {
        list->SetCurSel(bank_.current);
        return false;
    }
    // Discarded edits leave the record as the file has it now.
    if (theirs_) SetRecord(bank_, bank_.current, *theirs_);
    bank_.current = index;
    list->SetCurSel(bank_.current);
    LoadPresetToPages(bank_.current);
    if (presetActions_) presetActions_->UpdateMarker();
    RememberPreset();
    return true;
}

void CVelmoraDlg::OnBnClickedFirst(dlg::Notification&) {
    if (bank_.current > 0) GoToPreset(0);
}

void CVelmoraDlg::OnBnClickedPrevious(dlg::Notification&) {
    if (bank_.current > 0) GoToPreset(bank_.current - 1);
}

void CVelmoraDlg::OnBnClickedNext(dlg::Notification&) {
    if (bank_.current < bank_.stepLimit) GoToPreset(bank_.current + 1);
}

void CVelmoraDlg::OnBnClickedLast(dlg::Notification&) {
    if (bank_.current < bank_.stepLimit) GoToPreset(bank_.stepLimit);
}

void CVelmoraDlg::OnCbnSelChangePresetList(dlg::Notification&) {
    const int selected = GetComboBox(kPresetList)->GetCurSel();
    if (selected < 0) return;
    GoToPreset(selected);
}

void CVelmoraDlg::KeepEdits() {
    if (!recovery_) return;
    if (PagesEdited()) {
        recovery_->Keep(bank_.current, PagesRecord(bank_.current));
    } else {
        recovery_->Drop();
    }
    // The write runs on; its failure shows here a little later, and is tried again.
    const QString error = recovery_->LastError();
    if (!recovery_->Settled() || !error.isEmpty()) keepTimer_->start();
    SetNote(Note::Recovery,
            error.isEmpty()
                ? QString()
                : tr("Unsaved changes cannot be kept for the next start: %1").arg(error));
}

void CVelmoraDlg::OfferKeptEdits() {
    if (!recovery_) return;
    const std::optional<CRecovery::Left> left = recovery_->ReadLeft();
    if (!left) return;
    const CRecovery::Kept& kept = left->kept;
    const QString name = QString::fromLatin1(
        bank_.names[kept.preset].data(), static_cast<qsizetype>(bank_.names[kept.preset].size()));
    const int answer = ShowBox(
        tr("Velmora ended while preset %1 \"%2\" had changes that were not saved.\nRestore them "
           "into the pages?")
            .arg(kept.preset + 1)
            .arg(name),
        dlg::AppTitle(), dlg::MB_RESTOREDISCARD | dlg::MB_ICONWARNING);
    // No answer keeps the edits for the next start.
    if (answer == dlg::IDDISCARD) recovery_->DropLeft(*left);
    if (answer != dlg::IDRESTORE) return;
    GoToPreset(kept.preset);
    for (auto& page : pages_) {
        if (page->ReadPreset(kept.record.data()) != 0) page->SetDefaults();
        page->UpdateControls();
    }
    // Kept until they are saved or discarded, as any edit: in this panel's file from now on, the
    // gone panel's removed once they are there.
    recovery_->Keep(kept.preset, PagesRecord(kept.preset));
    recovery_->Flush();
    if (recovery_->LastError().isEmpty()) recovery_->DropLeft(*left);
}

void CVelmoraDlg::EndKeepingEdits() {
    KeepEdits();
    keepingEdits_ = true;
    EndDialog(dlg::IDCANCEL);
    // A box or dialog that is open runs an event loop of its own; it goes too, and its answer is
    // no answer.
    if (questionsOpen_ > 0) QCoreApplication::exit(0);
}

void CVelmoraDlg::OnCommitData(QSessionManager& manager) {
    if (!HasUnsavedEdits()) return;
    // Kept first: the session may end the program whatever is answered.
    KeepEdits();
    if (!manager.allowsInteraction()) {
        keepingEdits_ = true;
        return;
    }
    const int answer = ShowBox(
        tr("The current preset has changes that were not saved.\nSave them to hard disk before "
           "the session ends?"),
        QStringLiteral("Save Presets"), dlg::MB_SAVEDISCARDCANCEL | dlg::MB_ICONWARNING);
    manager.release();
    if (answer == dlg::IDSAVE && SaveCurrentPreset()) {
        keepingEdits_ = true;
    } else if (answer == dlg::IDDISCARD) {
        if (recovery_) recovery_->Drop();
        keepingEdits_ = true;
    } else if (answer != dlg::IDNONE) {
        manager.cancel();
    }
}

void CVelmoraDlg::RememberPreset() {
    ::RememberPreset(bank_.current);
}

void CVelmoraDlg::LoadRememberedPreset() {
    QString problem;
    const std::optional<int> index = RememberedPreset(problem);
    if (!index) return;
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "%s: %s; the first preset is loaded\n",
                     qPrintable(QCoreApplication::applicationFilePath().section('/', -1)),
                     qPrintable(problem));
    }
    // Edits kept from a run that was killed were restored into their own preset; they stay.
    if (HasUnsavedEdits()) return;
    GoToPreset(*index);
    // The processor gets the preset whole, whatever it held before.
    PrimeLastHandled();
}

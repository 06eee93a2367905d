// The main window's presets: the questions asked before edits are left or saved, the preset
// controls and the notes; the session does the work.
#include <QCoreApplication>
#include <QSessionManager>
#include <QThreadPool>
#include <QTimer>
#include <cstdio>

#include "dlg/messagebox.h"
#include "panelsettings.h"
#include "presetactions.h"
#include "recovery.h"
#include "responsewnd.h"
#include "velmoradlg.h"
#include "velmoradlgids.h"

using namespace velmoradlg;
using velmora::Session;

void CVelmoraDlg::OnSessionChange(unsigned what) {
    if (what & Session::kEntries) {
        for (auto& page : pages_) page->UpdateControls();
        if (response_) response_->SetEqualiser(session_.State().eq.data());
    }
    if (what & Session::kPreset) {
        GetComboBox(kPresetList)->SetCurSel(session_.Current());
        RememberPreset();
    }
    if (what & (Session::kNotes | Session::kConflict | Session::kPreset)) ShowSessionNotes();
    if (presetActions_) {
        if (what & Session::kNames) {
            presetActions_->ShowNames();
        } else if (what & (Session::kEdited | Session::kPreset)) {
            presetActions_->UpdateMarker();
        }
    }
    NoticeSoon();
}

void CVelmoraDlg::ShowSessionNotes() {
    const auto text = [](const std::string& s) { return QString::fromStdString(s); };
    SetNote(Note::Damaged,
            session_.DamageText().empty()
                ? QString()
                : tr("The preset bank is damaged: %1. The presets that could be read are shown, "
                     "the others show their defaults. The first Save keeps the old file aside and "
                     "writes a new one.")
                      .arg(text(session_.DamageText())));
    SetNote(Note::Names, session_.NamesProblem().empty()
                             ? QString()
                             : tr("The preset names were not read: %1. The list shows none.")
                                   .arg(text(session_.NamesProblem())));
    SetNote(Note::OtherChange,
            !session_.Theirs()
                ? QString()
                : tr("Another program changed preset %1 in %2 while it has unsaved edits here. "
                     "Save asks before replacing that change; Discard Edits shows it.")
                      .arg(session_.Current() + 1)
                      .arg(text(session_.Store().BankPath())));
    SetNote(Note::SaveWarning, session_.WriteWarning().empty()
                                   ? QString()
                                   : tr("Saved, but %1.").arg(text(session_.WriteWarning())));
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

bool CVelmoraDlg::SaveCurrentPreset() {
    using Result = Session::SaveOutcome::Result;
    std::optional<velmora::PresetRecord> seen;  // the other program's change the user let go
    for (;;) {
        const int index = session_.Current();
        const Session::SaveOutcome outcome = session_.Save(seen ? &*seen : nullptr);
        if (outcome.result == Result::Conflict) {
            if (ShowBox(tr("Another program changed preset %1 after it was loaded here.\nReplace "
                           "that change with the edits shown?")
                            .arg(index + 1),
                        QStringLiteral("Save Presets"),
                        dlg::MB_OKCANCEL | dlg::MB_ICONWARNING) != dlg::IDOK ||
                session_.Current() != index) {
                return false;
            }
            // Only the change the user saw is replaced; a newer one is asked about again.
            seen = outcome.theirs;
            continue;
        }
        const bool saved = outcome.result == Result::Saved;
        if (!saved) {
            ShowBox(tr("The presets were not saved.\n%1").arg(QString::fromStdString(outcome.why)),
                    dlg::AppTitle(), dlg::MB_OK | dlg::MB_ICONWARNING);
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
    if (keepingEdits_ || !session_.Edited()) return true;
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
    const int from = session_.Current();
    // The preset shown is already there, edits and all.
    if (index == from) {
        list->SetCurSel(from);
        return true;
    }
    // The answer is about the preset shown when it was asked.
    if (!MayLeaveEdits(tr("Save them to hard disk before going to preset %1?").arg(index + 1)) ||
        session_.Current() != from) {
        list->SetCurSel(session_.Current());
        return false;
    }
    session_.Load(index, Session::Leave::Discard);
    return true;
}

void CVelmoraDlg::OnBnClickedFirst(dlg::Notification&) {
    if (session_.Current() > 0) GoToPreset(0);
}

void CVelmoraDlg::OnBnClickedPrevious(dlg::Notification&) {
    if (session_.Current() > 0) GoToPreset(session_.Current() - 1);
}

void CVelmoraDlg::OnBnClickedNext(dlg::Notification&) {
    if (session_.Current() < session_.Bank().stepLimit) GoToPreset(session_.Current() + 1);
}

void CVelmoraDlg::OnBnClickedLast(dlg::Notification&) {
    if (session_.Current() < session_.Bank().stepLimit) GoToPreset(session_.Bank().stepLimit);
}

void CVelmoraDlg::OnCbnSelChangePresetList(dlg::Notification&) {
    const int selected = GetComboBox(kPresetList)->GetCurSel();
    if (selected < 0) return;
    GoToPreset(selected);
}

void CVelmoraDlg::KeepEdits() {
    if (!recovery_) return;
    session_.KeepEdits();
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
    const QString name =
        QString::fromLatin1(session_.Name(kept.preset).data(),
                            static_cast<qsizetype>(session_.Name(kept.preset).size()));
    const int answer = ShowBox(
        tr("Velmora ended while preset %1 \"%2\" had changes that were not saved.\nRestore them "
           "into the pages?")
            .arg(kept.preset + 1)
            .arg(name),
        dlg::AppTitle(), dlg::MB_RESTOREDISCARD | dlg::MB_ICONWARNING);
    // No answer keeps the edits for the next start.
    if (answer == dlg::IDDISCARD) recovery_->DropLeft(*left);
    if (answer != dlg::IDRESTORE) return;
    // Kept until they are saved or discarded, as any edit: in this panel's file from now on, the
    // gone panel's removed once they are there.
    session_.Restore(kept);
    recovery_->Flush();
    if (recovery_->LastError().isEmpty()) recovery_->DropLeft(*left);
}

void CVelmoraDlg::EndKeepingEdits() {
    KeepEdits();
    keepingEdits_ = true;
    EndDialog(dlg::IDCANCEL);
    // A box or dialog that is open runs an event loop of its own; it goes too, and its answer is
    // no answer.
    if (session_.Asking()) QCoreApplication::exit(0);
}

void CVelmoraDlg::OnCommitData(QSessionManager& manager) {
    if (!session_.Edited()) return;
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
    // The settings file is synced on a thread of its own, one write after another.
    if (!rememberQueue_) {
        rememberQueue_ = new QThreadPool(this);
        rememberQueue_->setMaxThreadCount(1);
    }
    rememberQueue_->start([index = session_.Current()] { ::RememberPreset(index); });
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
    if (session_.Edited()) return;
    GoToPreset(*index);
    // The processor gets the preset whole, whatever it held before.
    PrimeLastHandled();
}

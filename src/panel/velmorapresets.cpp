// The main window's preset bank: the two files, the pages' load and store, the preset controls.
#include <algorithm>
#include <cerrno>

#include "core/safefile.h"
#include "dlg/messagebox.h"
#include "velmoradlg.h"
#include "velmoradlgids.h"

using namespace velmoradlg;

int CVelmoraDlg::LoadPresetNames() {
    return velmora::LoadPresetNames(kNamesFile, bank_);
}

int CVelmoraDlg::LoadPresetFile() {
    return velmora::LoadPresetFile(kPresetFile, bank_, &bankSeen_);
}

int CVelmoraDlg::SavePresetFile() {
    bankMovedTo_.clear();
    // Read, merge and write under the lock that velmoractl's import takes too. An import holds it
    // for milliseconds; the window does not wait long on a holder that is stuck.
    constexpr int kLockWaitMs = 3000;
    const velmora::FileLock lock = velmora::LockFile(kPresetFile, kLockWaitMs);
    if (!lock.Held()) return -1;
    velmora::PresetBank onDisk;
    velmora::FileSeen now;
    const int load = velmora::LoadPresetFile(kPresetFile, onDisk, &now);
    if (load == velmora::kLoadOk && !now.SameContents(bankSeen_)) {
        // Another program wrote the bank since it was read: its records stand, but for the
        // current preset's, which is this Save's.
        velmora::PresetRecord current;
        std::copy_n(bank_.Record(bank_.current), current.size(), current.begin());
        bank_.records = onDisk.records;
        std::copy(current.begin(), current.end(), bank_.Record(bank_.current));
    }
    const bool damaged = load != velmora::kLoadOk && load != velmora::kLoadNoFile;
    // A regular file that holds no whole bank (cut, wrong tag or checksum, too large) is the
    // user's and is moved aside, never overwritten; anything else that cannot be read is left as
    // it is and nothing is written.
    if (damaged && (now.error == 0 || now.error == EFBIG)) {
        bankMovedTo_ = velmora::MoveAside(kPresetFile);
        if (bankMovedTo_.empty()) return -1;
    } else if (damaged) {
        return -1;
    }
    const std::vector<uint8_t> bytes = velmora::EncodeBankFile(bank_);
    if (!velmora::WriteFileSafely(kPresetFile, bytes).Ok()) return -2;
    bankSeen_ = {true, velmora::ContentHash(bytes), 0, {}};
    return 0;
}

int CVelmoraDlg::LoadPresetToPages(int index) {
    if (index < 0 || index >= velmora::kPresetCount) return -1;
    for (auto& page : pages_) {
        if (page->ReadPreset(bank_.Record(index)) != 0) page->SetDefaults();
        page->UpdateControls();
    }
    pagesAtLoad_ = PagesRecord(index);
    return 0;
}

velmora::PresetRecord CVelmoraDlg::PagesRecord(int index) const {
    velmora::PresetRecord record;
    std::copy_n(bank_.Record(index), record.size(), record.begin());
    const auto i8 = static_cast<uint8_t>(index);
    for (int i = 0; i < velmora::kPageCount; ++i) {
        if (i != velmora::kPageFbc) pages_[i]->WritePreset(record.data(), i8);
    }
    return record;
}

bool CVelmoraDlg::HasUnsavedEdits() const {
    return PagesRecord(bank_.current) != pagesAtLoad_;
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

void CVelmoraDlg::OnBnClickedSave(dlg::Notification&) {
    if (ShowBox(QStringLiteral("Are you sure save to hard disk!"), QStringLiteral("Save Presets"),
                dlg::MB_OKCANCEL) != dlg::IDOK) {
        return;
    }
    SaveCurrentPreset();
}

bool CVelmoraDlg::SaveCurrentPreset() {
    StorePagesToPreset(bank_.current);
    const bool saved = SavePresetFile() == 0;
    if (!saved) {
        ShowBox(QStringLiteral("The presets were not saved."), dlg::AppTitle(),
                dlg::MB_OK | dlg::MB_ICONWARNING);
    } else {
        pagesAtLoad_ = PagesRecord(bank_.current);
    }
    // Said also when the new bank could not be written: the old file is no longer where it was.
    if (!bankMovedTo_.empty()) {
        ShowBox(QStringLiteral("The preset file could not be read as a bank of presets, so it was "
                               "kept as %1%2.")
                    .arg(QString::fromStdString(bankMovedTo_),
                         saved ? QStringLiteral(" and a new %1 was written").arg(kPresetFile)
                               : QString()),
                dlg::AppTitle(), dlg::MB_OK | dlg::MB_ICONWARNING);
    }
    return saved;
}

bool CVelmoraDlg::MayClose() {
    if (!HasUnsavedEdits()) return true;
    const int answer =
        ShowBox(QStringLiteral("The current preset has changes that were not saved.\n"
                               "Save them to hard disk before closing?"),
                QStringLiteral("Save Presets"), dlg::MB_SAVEDISCARDCANCEL | dlg::MB_ICONWARNING);
    if (answer == dlg::IDSAVE) return SaveCurrentPreset();
    return answer == dlg::IDDISCARD;
}

void CVelmoraDlg::OnBnClickedDownLoad(dlg::Notification&) {
    PrimeLastHandled();
}

void CVelmoraDlg::GoToPreset(int index) {
    bank_.current = index;
    GetComboBox(kPresetList)->SetCurSel(bank_.current);
    LoadPresetToPages(bank_.current);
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
    bank_.current = selected;
    LoadPresetToPages(bank_.current);
}

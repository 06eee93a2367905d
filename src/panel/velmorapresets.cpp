// The main window's preset bank: the two files, the pages' load and store, the preset controls.
#include <QSaveFile>

#include "dlg/messagebox.h"
#include "velmoradlg.h"
#include "velmoradlgids.h"

using namespace velmoradlg;

int CVelmoraDlg::LoadPresetNames() {
    return velmora::LoadPresetNames(kNamesFile, bank_);
}

int CVelmoraDlg::LoadPresetFile() {
    return velmora::LoadPresetFile(kPresetFile, bank_);
}

int CVelmoraDlg::SavePresetFile() {
    // Written beside the old file and renamed over it only when every byte reached the disk, so a
    // full disk or a crash never destroys the bank that was there. A folder that takes no new
    // files but holds a writable preset.dat gets the bank written in place.
    QSaveFile file(QString::fromLatin1(kPresetFile));
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly)) return -1;
    const std::vector<uint8_t> bytes = velmora::EncodeBankFile(bank_);
    const qint64 written =
        file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    if (written != static_cast<qint64>(bytes.size()) || !file.flush()) {
        file.cancelWriting();
        return -2;
    }
    if (!file.commit()) return -2;
    return 0;
}

int CVelmoraDlg::LoadPresetToPages(int index) {
    if (index < 0 || index >= velmora::kPresetCount) return -1;
    for (auto& page : pages_) {
        if (page->ReadPreset(bank_.Record(index)) != 0) page->SetDefaults();
        page->UpdateControls();
    }
    return 0;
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
    StorePagesToPreset(bank_.current);
    if (SavePresetFile() != 0) {
        ShowBox(QStringLiteral("The presets were not saved."), dlg::AppTitle(),
                dlg::MB_OK | dlg::MB_ICONWARNING);
    }
}

void CVelmoraDlg::OnBnClickedDownLoad(dlg::Notification&) {
    PrimeLastSent();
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

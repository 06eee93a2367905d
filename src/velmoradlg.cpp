#include "velmoradlg.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QSaveFile>

#include "chorusdlg.h"
#include "delaydlg.h"
#include "dfbc.h"
#include "dlg/messagebox.h"
#include "dmiscdlg.h"
#include "ineqdlg.h"
#include "noisegatedlg.h"
#include "reverbdlg.h"

namespace {
constexpr int kTabControl = 1000;
constexpr int kPresetList = 1025;
constexpr int kSave = 1026;
constexpr int kDownLoad = 1027;
constexpr int kFirst = 1079;
constexpr int kPrevious = 1080;
constexpr int kNext = 1081;
constexpr int kLast = 1082;
constexpr int kStatusLine = 1077;
constexpr unsigned kPollTimer = 1;
constexpr int kPollPeriodMs = 300;

const char* const kPresetFile = "preset.dat";
const char* const kNamesFile = "presetname.txt";
}  // namespace

const dlg::MapEntry<CVelmoraDlg> CVelmoraDlg::kMessageMap[] = {
    {dlg::Notify::TabSelChange, kTabControl, &CVelmoraDlg::OnTabSelChange},
    {dlg::Notify::Timer, 0, &CVelmoraDlg::OnTimer},
    {dlg::Notify::Click, kSave, &CVelmoraDlg::OnBnClickedSave},
    {dlg::Notify::Click, kDownLoad, &CVelmoraDlg::OnBnClickedNoAction},
    {dlg::Notify::Click, kFirst, &CVelmoraDlg::OnBnClickedNoAction},
    {dlg::Notify::Click, kLast, &CVelmoraDlg::OnBnClickedNoAction},
    {dlg::Notify::Click, kPrevious, &CVelmoraDlg::OnBnClickedPrevious},
    {dlg::Notify::Click, kNext, &CVelmoraDlg::OnBnClickedNext},
    {dlg::Notify::SelChange, kPresetList, &CVelmoraDlg::OnCbnSelChangePresetList},
};

CVelmoraDlg::CVelmoraDlg(hid::Bus* bus)
    : dlg::Dialog(kTemplate),
      bus_(bus),
      inEQ_(std::make_unique<CInEQDlg>()),
      fbc_(std::make_unique<CDFbc>()),
      noiseGate_(std::make_unique<CNoiseGateDlg>()),
      reverb_(std::make_unique<CReverbDlg>()),
      delay_(std::make_unique<CDelayDlg>()),
      chorus_(std::make_unique<CChorusDlg>()),
      misc_(std::make_unique<CDMiscDlg>()),
      icon_(QStringLiteral(":/velmora.png")) {}

CVelmoraDlg::~CVelmoraDlg() {
    // The pages are children of the tab control; take them back before the widgets go.
    for (int i = 0; i < 7; ++i) {
        if (CEffectPage* p = Page(i)) p->setParent(nullptr);
    }
}

bool CVelmoraDlg::OnMessage(dlg::Notification& n) { return dlg::DispatchMap(this, kMessageMap, n); }

CEffectPage* CVelmoraDlg::Page(int tabIndex) const {
    switch (tabIndex) {
        case 1:
            return fbc_.get();
        case 2:
            return noiseGate_.get();
        case 3:
            return reverb_.get();
        case 4:
            return delay_.get();
        case 5:
            return chorus_.get();
        case 6:
            return misc_.get();
        default:
            return inEQ_.get();
    }
}

bool CVelmoraDlg::OnInitDialog() {
    dlg::Dialog::OnInitDialog();

    // The window menu (our stand-in for the system menu) carries the About item; see
    // CreateWindowMenu. The icon serves as the large and the small icon.
    setWindowIcon(icon_);

    auto* tab = GetTabControl(kTabControl);

    // Tab font: "Arial Narrow", bold, underlined, 22 pixels character cell.
    tabFont_ = dlg::MapTemplateFont("Arial Narrow", 8);
    tabFont_.setBold(true);
    tabFont_.setUnderline(true);
    int pixels = 22;
    tabFont_.setPixelSize(pixels);
    while (pixels > 6 && QFontMetrics(tabFont_).height() > 22) tabFont_.setPixelSize(--pixels);
    tabFontCreated_ = QFontMetrics(tabFont_).height() > 0;
    if (tabFontCreated_) tab->SetTabFont(tabFont_);

    const char* const captions[] = {"Pre Filter", "Feedback Can.", "NoiseGate", "Reverb",
                                    "Delay/Echo", "Chorus",        "Misc"};
    for (int i = 0; i < 7; ++i) tab->InsertItem(i, QString::fromLatin1(captions[i]));

    CEffectPage* const creationOrder[] = {inEQ_.get(),  fbc_.get(),    noiseGate_.get(),
                                          reverb_.get(), delay_.get(), chorus_.get(),
                                          misc_.get()};
    for (CEffectPage* page : creationOrder) page->Create(tab);

    const QRect pageRect = tab->GetClientRect().adjusted(8, 30, -8, -8);
    for (CEffectPage* page : creationOrder) page->MoveWindow(pageRect, true);

    tab->SetCurSel(0);

    bank_.current = 0;
    bank_.records.fill(0);
    LoadPresetNames();
    auto* list = GetComboBox(kPresetList);
    for (int i = 0; i < velmora::kPresetCount; ++i) {
        list->InsertString(i, QString::fromLatin1(bank_.names[i].data(),
                                                  static_cast<qsizetype>(bank_.names[i].size())));
    }
    LoadPresetFile();
    LoadPresetToPages(bank_.current);
    list->SetCurSel(0);

    tab->ForwardToParent(static_cast<int>(dlg::Notify::TabSelChange));

    bank_.stepLimit = 24;
    statusText_.clear();
    SetTimer(kPollTimer, kPollPeriodMs);
    return true;
}

void CVelmoraDlg::OnTabSelChange(dlg::Notification& n) {
    const int selected = GetTabControl(kTabControl)->GetCurSel();
    for (int i = 0; i < 7; ++i) Page(i)->ShowWindow(dlg::SW_HIDE);
    Page(selected)->ShowWindow(dlg::SW_SHOWNORMAL);
    n.result = 0;
}

void CVelmoraDlg::OnTimer(dlg::Notification&) {}

QMenu* CVelmoraDlg::CreateWindowMenu() {
    auto* menu = new QMenu(this);
    menu->addAction(tr("&Close"), this, [this] { EndDialog(dlg::IDCANCEL); });
    const QString about = dlg::LoadString(101);
    if (!about.isEmpty()) {
        menu->addSeparator();
        menu->addAction(about, this, [this] { OnSysCommand(kIdmAboutBox); });
    }
    return menu;
}

void CVelmoraDlg::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = CreateWindowMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void CVelmoraDlg::OnSysCommand(unsigned id) {
    if ((id & 0xFFF0) == kIdmAboutBox) {
        CAboutDlg about;
        about.DoModal();
    }
}

// ---- presets ----

int CVelmoraDlg::LoadPresetNames() { return velmora::LoadPresetNames(kNamesFile, bank_); }

int CVelmoraDlg::LoadPresetFile() { return velmora::LoadPresetFile(kPresetFile, bank_); }

int CVelmoraDlg::SavePresetFile() {
    // Written beside the old file and renamed over it only when every byte reached the disk, so a
    // full disk or a crash never destroys the bank that was there.
    QSaveFile file(QString::fromLatin1(kPresetFile));
    file.setDirectWriteFallback(false);
    if (!file.open(QIODevice::WriteOnly)) return -1;
    const std::vector<uint8_t> bytes = velmora::EncodeBankFile(bank_);
    const qint64 written = file.write(reinterpret_cast<const char*>(bytes.data()),
                                      static_cast<qint64>(bytes.size()));
    if (written != static_cast<qint64>(bytes.size()) || !file.flush()) {
        file.cancelWriting();
        return -2;
    }
    if (!file.commit()) return -2;
    return 0;
}

int CVelmoraDlg::LoadPresetToPages(int index) {
    if (index < 0 || index >= velmora::kPresetCount) return -1;
    for (int i = 0; i < 7; ++i) {
        CEffectPage* page = Page(i);
        if (page->ReadPreset(bank_.Record(index)) != 0) page->SetDefaults();
        page->UpdateControls();
    }
    return 0;
}

int CVelmoraDlg::StorePagesToPreset(int index) {
    if (index < 0 || index >= velmora::kPresetCount) return -1;
    uint8_t* record = bank_.Record(index);
    const auto i8 = static_cast<uint8_t>(index);
    inEQ_->WritePreset(record, i8);
    noiseGate_->WritePreset(record, i8);
    reverb_->WritePreset(record, i8);
    delay_->WritePreset(record, i8);
    chorus_->WritePreset(record, i8);
    misc_->WritePreset(record, i8);
    return 0;
}

void CVelmoraDlg::OnBnClickedSave(dlg::Notification&) {
    if (dlg::MessageBox(this, QStringLiteral("Are you sure save to hard disk!"),
                        QStringLiteral("Save Presets"), dlg::MB_OKCANCEL) != dlg::IDOK) {
        return;
    }
    StorePagesToPreset(bank_.current);
    if (SavePresetFile() != 0) {
        dlg::MessageBox(this, QStringLiteral("The presets were not saved."), dlg::AppTitle(),
                        dlg::MB_OK | dlg::MB_ICONWARNING);
    }
}

void CVelmoraDlg::OnBnClickedNoAction(dlg::Notification&) {}

void CVelmoraDlg::OnBnClickedPrevious(dlg::Notification&) {
    if (bank_.current > 0) {
        --bank_.current;
        GetComboBox(kPresetList)->SetCurSel(bank_.current);
        LoadPresetToPages(bank_.current);
    }
}

void CVelmoraDlg::OnBnClickedNext(dlg::Notification&) {
    if (bank_.current < bank_.stepLimit) {
        ++bank_.current;
        GetComboBox(kPresetList)->SetCurSel(bank_.current);
        LoadPresetToPages(bank_.current);
    }
}

void CVelmoraDlg::OnCbnSelChangePresetList(dlg::Notification&) {
    const int selected = GetComboBox(kPresetList)->GetCurSel();
    if (selected < 0) return;
    bank_.current = selected;
    LoadPresetToPages(bank_.current);
}

#include "velmoradlg.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QProgressBar>
#include <QSaveFile>
#include <QShortcut>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "chorusdlg.h"
#include "ctl/devicelock.h"
#include "delaydlg.h"
#include "dfbc.h"
#include "dlg/messagebox.h"
#include "dmiscdlg.h"
#include "hid/hidraw.h"
#include "ineqdlg.h"
#include "noisegatedlg.h"
#include "responsewnd.h"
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
constexpr int kProgressShownFromMs = 10;

const char* const kPresetFile = "preset.dat";
const char* const kNamesFile = "presetname.txt";
}  // namespace

const dlg::MapEntry<CVelmoraDlg> CVelmoraDlg::kMessageMap[] = {
    {dlg::Notify::TabSelChange, kTabControl, &CVelmoraDlg::OnTabSelChange},
    {dlg::Notify::Timer, 0, &CVelmoraDlg::OnTimer},
    {dlg::Notify::DeviceChange, 0, &CVelmoraDlg::OnDeviceChange},
    {dlg::Notify::Click, kSave, &CVelmoraDlg::OnBnClickedSave},
    {dlg::Notify::Click, kDownLoad, &CVelmoraDlg::OnBnClickedDownLoad},
    {dlg::Notify::Click, kFirst, &CVelmoraDlg::OnBnClickedFirst},
    {dlg::Notify::Click, kLast, &CVelmoraDlg::OnBnClickedLast},
    {dlg::Notify::Click, kPrevious, &CVelmoraDlg::OnBnClickedPrevious},
    {dlg::Notify::Click, kNext, &CVelmoraDlg::OnBnClickedNext},
    {dlg::Notify::SelChange, kPresetList, &CVelmoraDlg::OnCbnSelChangePresetList},
};

CVelmoraDlg::CVelmoraDlg(hid::Bus* bus)
    : dlg::Dialog(kTemplate),
      bus_(bus),
      pages_{std::make_unique<CInEQDlg>(),      std::make_unique<CDFbc>(),
             std::make_unique<CNoiseGateDlg>(), std::make_unique<CReverbDlg>(),
             std::make_unique<CDelayDlg>(),     std::make_unique<CChorusDlg>(),
             std::make_unique<CDMiscDlg>()},
      fbc_(static_cast<CDFbc*>(pages_[velmora::kPageFbc].get())),
      icon_(QStringLiteral(":/velmora.png")) {}

CVelmoraDlg::~CVelmoraDlg() {
    // The worker threads end before any state they touch goes away, and the answer descriptor is
    // no longer watched when the link closes it.
    if (link_) link_->Shutdown();
    delete answerNotifier_;
    // The pages are children of the tab control; take them back before the widgets go.
    for (auto& page : pages_) page->setParent(nullptr);
}

bool CVelmoraDlg::OnMessage(dlg::Notification& n) {
    return dlg::DispatchMap(this, kMessageMap, n);
}

CEffectPage* CVelmoraDlg::Page(int tabIndex) const {
    const bool inRange = tabIndex >= 0 && tabIndex < velmora::kPageCount;
    return pages_[inRange ? tabIndex : velmora::kPageEq].get();
}

bool CVelmoraDlg::OnInitDialog() {
    dlg::Dialog::OnInitDialog();

    // The window menu (our stand-in for the system menu) carries the About item; see
    // CreateWindowMenu. The icon serves as the large and the small icon.
    setWindowIcon(icon_);

    // Device link state starts reset inside the link; look for the processor.
    if (bus_) {
        link_ = std::make_unique<usb::UsbLink>(*bus_, static_cast<usb::Ui&>(*this));
        tick_ = std::make_unique<usb::TickExchange>(*link_);
        // The tick waits for the device in the event loop: woken by the answers, and each wait
        // slice so that the progress bar moves and a report's second runs out.
        if (link_->AnswerFd() >= 0) {
            answerNotifier_ = new QSocketNotifier(link_->AnswerFd(), QSocketNotifier::Read, this);
            QObject::connect(answerNotifier_, &QSocketNotifier::activated, this, [this] {
                link_->DrainAnswerFd();
                AdvanceTick();
            });
        }
        waitSlice_ = new QTimer(this);
        waitSlice_->setInterval(usb::kWaitSlice);
        QObject::connect(waitSlice_, &QTimer::timeout, this, [this] { AdvanceTick(); });
        link_->OpenDevice();
    }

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

    const char* const captions[velmora::kPageCount] = {
        "Pre Filter", "Feedback Can.", "NoiseGate", "Reverb", "Delay/Echo", "Chorus", "Misc"};
    for (int i = 0; i < velmora::kPageCount; ++i) {
        tab->InsertItem(i, QString::fromLatin1(captions[i]));
    }

    for (auto& page : pages_) page->Create(tab);
    const QRect pageRect = tab->GetClientRect().adjusted(8, 30, -8, -8);
    for (auto& page : pages_) page->MoveWindow(pageRect, true);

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

    // The first tick with a device sends the whole state.
    PrimeLastSent();

    tab->ForwardToParent(static_cast<int>(dlg::Notify::TabSelChange));

    if (link_) {
        link_->ResetIdentity();
    }
    bank_.stepLimit = 24;
    statusText_.clear();
    SetTimer(kPollTimer, kPollPeriodMs);

    // A window of its own beside this one, reopened where the user left it.
    response_ = new CResponseWnd(this);
    CInEQDlg* eq = Page<CInEQDlg>();
    response_->SetEqualiser(eq->Block().data());
    eq->SetChangeListener([this, eq] { response_->SetEqualiser(eq->Block().data()); });
    auto* shortcut = new QShortcut(CResponseWnd::Shortcut(), this);
    QObject::connect(shortcut, &QShortcut::activated, this, [this] { ToggleResponseWindow(); });
    if (CResponseWnd::WasOpen()) {
        QTimer::singleShot(0, response_, [r = response_] { r->Open(); });
    }
    return true;
}

void CVelmoraDlg::ToggleResponseWindow() {
    if (response_->isVisible()) {
        response_->close();
    } else {
        response_->Open();
    }
}

void CVelmoraDlg::OnTabSelChange(dlg::Notification& n) {
    const int selected = GetTabControl(kTabControl)->GetCurSel();
    for (auto& page : pages_) page->ShowWindow(dlg::SW_HIDE);
    Page(selected)->ShowWindow(dlg::SW_SHOWNORMAL);
    n.result = 0;
}

void CVelmoraDlg::OnTimer(dlg::Notification&) {
    // Held back while a warning box of an earlier tick is open, so boxes never stack and no send
    // runs inside another.
    if (inTick_ || boxesOpen_ > 0) return;
    if (!link_) {
        PushChanges();
        ShowDeviceStatus();
        return;
    }
    // A tick holds the processor's lock until it ends; while another program (velmoractl) holds
    // it, the tick waits, and what changed goes out with the next one.
    if (link_->Connected()) {
        tickLock_ = ctl::DeviceLock::Acquire(LockNode());
        if (tickLock_.Status() == ctl::LockStatus::Busy) return;
        // The processor may have come back under another node: look it up again next time.
        if (tickLock_.Status() == ctl::LockStatus::Failed) lockNodeFor_.clear();
    }
    inTick_ = true;
    const bool wasIdentified = link_->ChipId() != 0;
    tick_->Start([this, wasIdentified] {
        // A processor that is identified anew (plugged back, or power-cycled) holds a state of its
        // own: bring it to what the panel shows.
        if (!wasIdentified && link_->ChipId() != 0) PrimeLastSent();
        return velmora::PushChanges(CurrentState(), lastSent_);
    });
    waitSlice_->start();
    AdvanceTick();
}

void CVelmoraDlg::AdvanceTick() {
    // A box serves the event loop while it is open; the tick goes on once it has closed.
    if (!inTick_ || boxesOpen_ > 0) return;
    tick_->Advance();
    if (!tick_->Running()) EndTick();
}

void CVelmoraDlg::EndTick() {
    tick_->Abort();
    waitSlice_->stop();
    tickLock_.Release();
    inTick_ = false;
    ShowDeviceStatus();
}

void CVelmoraDlg::ShowDeviceStatus() {
    QString text;
    const uint32_t chipId = link_ ? link_->ChipId() : 0;
    if (chipId != 0) {
        const uint32_t fw = link_->FirmwareVersion();
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "Device: %c%c%c%c", static_cast<char>(chipId >> 24),
                      static_cast<char>(chipId >> 16), static_cast<char>(chipId >> 8),
                      static_cast<char>(chipId));
        text = QString::fromLatin1(buffer);
        std::snprintf(buffer, sizeof buffer, ",FW:%d.%d.%d", static_cast<int>((fw >> 8) & 0xF),
                      static_cast<int>((fw >> 4) & 0xF), static_cast<int>(fw & 0xF));
        text += QString::fromLatin1(buffer);
        std::array<int32_t, usb::kStatusWords> words{};
        for (size_t i = 0; i < words.size(); ++i) {
            words[i] = link_->StatusWord(i);
        }
        fbc_->ShowFilterLabels(words.data(), 8);
        if (response_)
            response_->SetCanceller(words.data() + 8, fbc_->Block()[0], fbc_->Block()[1]);
    } else {
        text = QStringLiteral("NO Device");
        if (response_) response_->SetCanceller(nullptr, fbc_->Block()[0], fbc_->Block()[1]);
    }
    if (text != statusText_) {
        statusText_ = text;
        SetDlgItemText(kStatusLine, text);
    }
}

const std::string& CVelmoraDlg::LockNode() {
    // Looked up once a connection: finding the node behind a physical path asks udev.
    if (lockNodeFor_ != link_->DevicePath()) {
        lockNodeFor_ = link_->DevicePath();
        lockNode_ = hid::HidrawNodeOf(lockNodeFor_).value_or(lockNodeFor_);
    }
    return lockNode_;
}

velmora::PanelState CVelmoraDlg::CurrentState() const {
    velmora::PanelState state;
    state.eq = Page<CInEQDlg>()->Block();
    state.fbc = fbc_->Block();
    state.gate = Page<CNoiseGateDlg>()->Block();
    state.reverb = Page<CReverbDlg>()->Block();
    state.delay = Page<CDelayDlg>()->Block();
    state.chorus = Page<CChorusDlg>()->Block();
    state.misc = Page<CDMiscDlg>()->Block();
    state.presetIndex = bank_.current;
    return state;
}

void CVelmoraDlg::PrimeLastSent() {
    lastSent_ = velmora::Primed(CurrentState());
}

void CVelmoraDlg::PushChanges() {
    // The copies move on whether or not a device listens; without one nothing is sent.
    for (const velmora::Write& w : velmora::PushChanges(CurrentState(), lastSent_)) {
        if (!link_) continue;
        if (w.command) {
            link_->SendCommand(w.address);
        } else {
            link_->WriteRegister(w.address, w.data);
        }
    }
}

// ---- device link ----

void CVelmoraDlg::OnDeviceChange(dlg::Notification& n) {
    const auto* broadcast = static_cast<const usb::DeviceBroadcast*>(n.eventData);
    if (!link_) {
        n.handlerReturn = true;
        return;
    }
    const bool wasConnected = link_->Connected() == 1;
    n.handlerReturn = link_->OnDeviceChange(n.eventType, broadcast);
    // A tick still talking to the processor that has gone ends here: nothing more goes to it,
    // and its wait is not waited out.
    if (inTick_ && wasConnected && link_->Connected() == 0) EndTick();
}

void CVelmoraDlg::DeliverDeviceEvents() {
    if (!bus_) return;
    for (const hid::DeviceEvent& e : bus_->TakeEvents()) {
        usb::DeviceBroadcast broadcast{usb::kDevTypDeviceInterface, e.path};
        dlg::Notification n;
        n.code = dlg::Notify::DeviceChange;
        n.eventType = e.type;
        n.eventData = &broadcast;
        SendNotify(n);
    }
}

void CVelmoraDlg::RegisterDeviceNotifications() {
    if (!bus_ || deviceNotifier_) return;
    const int fd = bus_->NotificationFd();
    if (fd < 0) return;
    deviceNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    QObject::connect(deviceNotifier_, &QSocketNotifier::activated, this,
                     [this] { DeliverDeviceEvents(); });
}

int CVelmoraDlg::ShowBox(const QString& text, const QString& caption, unsigned type) {
    // While a box is open, ticks are held back and device events wait in the bus, so boxes never
    // stack and no handler runs inside another.
    ++boxesOpen_;
    if (deviceNotifier_) deviceNotifier_->setEnabled(false);
    const int answer = dlg::MessageBox(this, text, caption, type);
    if (--boxesOpen_ == 0 && deviceNotifier_) deviceNotifier_->setEnabled(true);
    return answer;
}

void CVelmoraDlg::MessageBox(const std::string& text, bool warningIcon) {
    ShowBox(QString::fromStdString(text), dlg::AppTitle(),
            warningIcon ? dlg::MB_OK | dlg::MB_ICONWARNING : dlg::MB_OK);
}

void CVelmoraDlg::SetProgressRange(int low, int high) {
    if (auto* bar = qobject_cast<QProgressBar*>(GetDlgItem(1024))) bar->setRange(low, high);
}

void CVelmoraDlg::SetProgressStep(int) {}

void CVelmoraDlg::SetProgressPos(int pos) {
    auto* bar = qobject_cast<QProgressBar*>(GetDlgItem(1024));
    if (!bar) return;
    // A wait shorter than a slice is not shown: nobody would see it, and each paint costs the
    // event loop about a millisecond. The bar shows full from its maximum on.
    const int shown = pos < kProgressShownFromMs ? bar->minimum() : std::min(pos, bar->maximum());
    if (bar->value() == shown) return;
    // The bar would repaint at once on a visible change; the event loop paints it instead, once
    // for every change of one turn (the last slice of a wait and the reset to 0).
    bar->setUpdatesEnabled(false);
    bar->setValue(shown);
    bar->setUpdatesEnabled(true);
}

QMenu* CVelmoraDlg::CreateWindowMenu() {
    auto* menu = new QMenu(this);
    menu->addAction(tr("&Close"), this, [this] { EndDialog(dlg::IDCANCEL); });
    menu->addAction(tr("&Response"), CResponseWnd::Shortcut(), this,
                    [this] { ToggleResponseWindow(); });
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

#include "velmoradlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDir>
#include <QGuiApplication>
#include <QHideEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QShowEvent>
#include <QSocketNotifier>
#include <QTimer>
#include <utility>

#include "background.h"
#include "bankwatch.h"
#include "chorusdlg.h"
#include "delaydlg.h"
#include "dfbc.h"
#include "dlg/messagebox.h"
#include "dmiscdlg.h"
#include "ineqdlg.h"
#include "noisegatedlg.h"
#include "presetactions.h"
#include "recovery.h"
#include "responsewnd.h"
#include "reverbdlg.h"
#include "velmoradlgids.h"

using namespace velmoradlg;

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

namespace {

// In full, so that every message names the file.
std::string BankHere() {
    return QDir::current().absoluteFilePath(QLatin1String(velmora::kBankFileName)).toStdString();
}

}  // namespace

CVelmoraDlg::CVelmoraDlg(hid::Bus* bus)
    : dlg::Dialog(kTemplate),
      session_(BankHere()),
      bus_(bus),
      pages_{std::make_unique<CInEQDlg>(session_.State().eq),
             std::make_unique<CDFbc>(session_.State().fbc),
             std::make_unique<CNoiseGateDlg>(session_.State().gate),
             std::make_unique<CReverbDlg>(session_.State().reverb),
             std::make_unique<CDelayDlg>(session_.State().delay),
             std::make_unique<CChorusDlg>(session_.State().chorus),
             std::make_unique<CDMiscDlg>(session_.State().misc)},
      fbc_(static_cast<CDFbc*>(pages_[velmora::kPageFbc].get())),
      icon_(QStringLiteral(":/velmora.png")) {
    // Before the window is made: the bus service and the background mode may observe it first.
    driver_ = new CDeviceDriver(this, bus_, session_, *this);
    changes_ = new CPanelChanges(this, session_, *driver_);
}

CVelmoraDlg::~CVelmoraDlg() {
    // The link's threads end before anything they touch goes.
    delete driver_;
    driver_ = nullptr;
    // The pages are children of the tab control; take them back before the widgets go.
    for (auto& page : pages_) page->setParent(nullptr);
    // The recovery file goes before the session that keeps edits in it.
    session_.SetKeeper(nullptr);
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
    NameControls();

    // The window menu (our stand-in for the system menu) carries the About item; see
    // CreateWindowMenu. The icon serves as the large and the small icon.
    setWindowIcon(icon_);

    // Device link state starts reset inside the link; look for the processor.
    driver_->KeepValuesIn(CRecovery::StateHome().toStdString());
    driver_->Open();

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
    WatchEdits();
    const QRect pageRect = tab->GetClientRect().adjusted(8, 30, -8, -8);
    for (auto& page : pages_) page->MoveWindow(pageRect, true);
    FitAndChainFocus();

    tab->SetCurSel(0);

    session_.Open();
    auto* list = GetComboBox(kPresetList);
    for (int i = 0; i < velmora::kPresetCount; ++i) {
        const std::string& latin1 = session_.Name(i);
        const QString name =
            QString::fromLatin1(latin1.data(), static_cast<qsizetype>(latin1.size()));
        list->InsertString(i, name);
        // A screen reader says something for a preset the names file leaves unnamed.
        if (name.trimmed().isEmpty())
            list->setItemData(i, QStringLiteral("Preset %1").arg(i + 1), Qt::AccessibleTextRole);
    }
    for (auto& page : pages_) page->UpdateControls();
    list->SetCurSel(0);
    ShowSessionNotes();
    session_.SetListener([this](unsigned what) { OnSessionChange(what); });

    presetActions_ = new CPresetActions(*this);
    // Other programs write the files while the window is open; it follows them.
    watch_ = new CBankWatch(
        this, {QLatin1String(velmora::kBankFileName), QLatin1String(velmora::kNamesFileName)},
        [this] { session_.FollowDisk(); });
    recovery_ = std::make_unique<CRecovery>(QDir::currentPath());
    session_.SetKeeper(recovery_.get());
    OfferKeptEdits();
    keepTimer_ = new QTimer(this);
    keepTimer_->setSingleShot(true);
    keepTimer_->setInterval(kKeepEditsMs);
    QObject::connect(keepTimer_, &QTimer::timeout, this, [this] { KeepEdits(); });
    QObject::connect(changes_, &CPanelChanges::Changed, this, [this](unsigned what) {
        if (what & (CPanelChanges::Entries | CPanelChanges::Edited | CPanelChanges::Preset))
            KeepEdits();
    });

    // The first tick with a device sends the whole state.
    PrimeLastHandled();

    tab->ForwardToParent(static_cast<int>(dlg::Notify::TabSelChange));

    if (Link()) Link()->ResetIdentity();
    statusText_.clear();
    SetTimer(kPollTimer, kPollPeriodMs);

    // A window of its own beside this one, made when it is first opened, reopened where the user
    // left it.
    CInEQDlg* eq = Page<CInEQDlg>();
    eq->SetChangeListener([this, eq] {
        if (response_) response_->SetEqualiser(eq->Block().data());
    });
    auto* shortcut = new QShortcut(CResponseWnd::Shortcut(), this);
    QObject::connect(shortcut, &QShortcut::activated, this, [this] { ToggleResponseWindow(); });
    // Not in the background, where the main window itself stays hidden.
    if (CResponseWnd::WasOpen()) {
        QTimer::singleShot(0, this, [this] {
            if (isVisible()) ToggleResponseWindow();
        });
    }
    // Observers start from what is shown now.
    changes_->SetReady();
    return true;
}

void CVelmoraDlg::NameControls() {
    // Named before a box about the device can come up, so the window behind it reads whole.
    GetDlgItem(kNotes)->setAccessibleName(QStringLiteral("Notes"));
    GetDlgItem(kProgressBar)->setAccessibleName(QStringLiteral("Acknowledgement"));
    GetDlgItem(kPresetList)->setAccessibleName(QStringLiteral("Preset"));
    static_cast<dlg::StaticText*>(GetDlgItem(kStatusLine))->SetLiveRegion(true);
}

void CVelmoraDlg::FitAndChainFocus() {
    auto* tab = GetTabControl(kTabControl);
    // A page is called by its tab.
    for (int i = 0; i < tab->GetItemCount(); ++i) Page(i)->setAccessibleName(tab->GetItemText(i));
    tab->AddPageShortcuts(this);
    // On a screen too small for the window, the notes box gives way down to one line and the
    // progress bar to a thin strip before the pages scroll; the preset controls and the status
    // line stay on screen. The room left for the window's frame is a guess until it has one.
    const QMargins frame(4, 36, 4, 4);
    const QSize room = (screen() ? screen() : QGuiApplication::primaryScreen())
                           ->availableGeometry()
                           .marginsRemoved(frame)
                           .size();
    int over = height() - room.height();
    over -= GiveWay(kNotes, GetDlgItem(kNotes)->minimumSizeHint().height(), over);
    GiveWay(kProgressBar, MapDialogRect(0, 0, 0, 5).height(), over);
    ScrollToFit(kTabControl, room);
    tab->ChainFocus(GetDlgItem(kNotes));

    // Shift+F10 stands in for the menu key on keyboards without one: the same menu, at the
    // focused control, which offers it or leaves it to the window.
    auto* menuKey = new QShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10), this);
    QObject::connect(menuKey, &QShortcut::activated, this, [this] {
        QWidget* at = QApplication::focusWidget();
        if (!at || !isAncestorOf(at)) at = this;
        const QPoint pos = at->rect().center();
        QContextMenuEvent menu(QContextMenuEvent::Keyboard, pos, at->mapToGlobal(pos));
        QApplication::sendEvent(at, &menu);
    });
    // Ctrl+S asks before it saves, as the button does.
    auto* save = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_S), this);
    QObject::connect(save, &QShortcut::activated, GetDlgItem(kSave),
                     [button = static_cast<QPushButton*>(GetDlgItem(kSave))] { button->click(); });
}

void CVelmoraDlg::ToggleResponseWindow() {
    if (response_ && response_->isVisible()) {
        response_->close();
        return;
    }
    if (!response_) {
        response_ = new CResponseWnd(this);
        response_->SetEqualiser(Page<CInEQDlg>()->Block().data());
        // Its notch filters come with the next tick.
        response_->SetCanceller(nullptr, fbc_->Block()[0], fbc_->Block()[1]);
    }
    response_->Open();
}

void CVelmoraDlg::OnTabSelChange(dlg::Notification& n) {
    const int selected = GetTabControl(kTabControl)->GetCurSel();
    for (auto& page : pages_) page->ShowWindow(dlg::SW_HIDE);
    Page(selected)->ShowWindow(dlg::SW_SHOWNORMAL);
    n.result = 0;
}

int CVelmoraDlg::ShowBox(const QString& text, const QString& caption, unsigned type) {
    driver_->BoxOpening();
    int answer = 0;
    {
        const Question asking(*this);
        answer = dlg::MessageBox(this, text, caption, type);
    }
    // A box the program was ended during was not answered, whatever it returned.
    if (keepingEdits_) answer = dlg::IDNONE;
    driver_->BoxClosed();
    return answer;
}

QMenu* CVelmoraDlg::CreateWindowMenu() {
    auto* menu = new QMenu(this);
    menu->addAction(tr("&Close"), this, [this] {
        if (background_) {
            background_->ToBackground();
        } else {
            Quit();
        }
    });
    if (background_) menu->addAction(tr("&Quit"), this, [this] { Quit(); });
    menu->addAction(tr("&Response"), CResponseWnd::Shortcut(), this,
                    [this] { ToggleResponseWindow(); });
    if (presetActions_) {
        menu->addSeparator();
        presetActions_->AddTo(menu);
    }
    menu->addSeparator();
    for (QAction* action : extraActions_) menu->addAction(action);
    CBackground::AddChecksTo(menu, *this);
    const QString about = dlg::LoadString(101);
    if (!about.isEmpty()) {
        menu->addSeparator();
        menu->addAction(about, this, [this] { OnSysCommand(kIdmAboutBox); });
    }
    return menu;
}

void CVelmoraDlg::keyPressEvent(QKeyEvent* event) {
    // Escape ends the window, and so does Enter unless it presses a focused button of its own.
    const int key = event->key();
    const auto* button = qobject_cast<QPushButton*>(QApplication::focusWidget());
    const bool ends = key == Qt::Key_Escape || ((key == Qt::Key_Return || key == Qt::Key_Enter) &&
                                                !(button && isAncestorOf(button)));
    if (ends && background_ && !Ended()) {
        background_->ToBackground();
        return;
    }
    if (ends && !Ended() && !MayClose()) return;
    dlg::Dialog::keyPressEvent(event);
}

void CVelmoraDlg::closeEvent(QCloseEvent* event) {
    // Back to the background: the edits stay in the pages, so nothing is asked. The event is
    // refused, since an accepted close of the last window would end the program.
    if (background_ && !Ended()) {
        event->ignore();
        background_->ToBackground();
        return;
    }
    if (!Ended() && !MayClose()) {
        event->ignore();
        return;
    }
    dlg::Dialog::closeEvent(event);
}

void CVelmoraDlg::showEvent(QShowEvent* event) {
    driver_->SetQuiet(false);
    dlg::Dialog::showEvent(event);
}

void CVelmoraDlg::hideEvent(QHideEvent* event) {
    // Not for a window that was never shown (the normal start's box comes before the window).
    if (!event->spontaneous()) driver_->SetQuiet(true);
    dlg::Dialog::hideEvent(event);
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

void CVelmoraDlg::Raise() {
    show();
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
}

void CVelmoraDlg::Quit() {
    if (!Ended() && MayClose()) EndDialog(dlg::IDCANCEL);
}

/*
 * Runs the panel with its window hidden and reports the processor through the tray and
 * notifications. The constructor hides the window, loads the remembered preset, sets up the tray
 * where there is one and subscribes to the window's changes; device changes then lead to Follow,
 * which updates the tray and decides whether a notification is due. The window remains the owner
 * of the link and the bank, and this class reads both through it.
 */
#include "background.h"

#include <QApplication>
#include <QCoreApplication>
#include <QMenu>
#include <cstdio>

#include "autostart.h"
#include "dlg/messagebox.h"
#include "notifier.h"
#include "panelsettings.h"
#include "tray.h"
#include "velmoradlg.h"

namespace {

const char* const kNotifyKey = "background/notify";

}  // namespace

CBackground::CBackground(CVelmoraDlg& window)
    : QObject(&window), window_(window), notifier_(new CNotifier(this)) {
    // The response view may be the last window shown and closed; the panel goes on without any.
    QApplication::setQuitOnLastWindowClosed(false);
    window_.SetBackground(this);
    window_.hide();
    window_.LoadRememberedPreset();
    if (CTray::Available()) {
        tray_ = std::make_unique<CTray>(
            window_, CTray::Actions{[this] { ShowWindow(); }, [this] { Quit(); }});
    } else {
        std::fprintf(stderr,
                     "%s: the desktop shows no tray icons; the panel runs in the background, and "
                     "starting it again shows its window\n",
                     qPrintable(QCoreApplication::applicationFilePath().section('/', -1)));
    }
    connect(&window_.Changes(), &CPanelChanges::Changed, this, [this](unsigned what) {
        if (what & CPanelChanges::Device) Follow();
    });
    // Records the state at start. The tray has to exist by now to be given the first chip text.
    Follow();
}

CBackground::~CBackground() {
    window_.SetBackground(nullptr);
}

void CBackground::ShowWindow() {
    window_.Raise();
}

void CBackground::ToBackground() {
    window_.hide();
    if (told_) return;
    told_ = true;
    window_.NoteBackground(
        tr("Velmora goes on in the background: the processor keeps its preset. The tray icon or "
           "starting Velmora again shows this window; Quit in the window menu ends it."));
}

void CBackground::Quit() {
    window_.Quit();
}

QString CBackground::Chip() const {
    const usb::UsbLink* link = window_.Link();
    const uint32_t chip = link && link->Connected() == 1 ? link->ChipId() : 0;
    if (chip == 0) return QString();
    QString text;
    // Takes the identifier's four bytes as characters, highest first: 0x41424331 reads "ABC1". A
    // byte outside printable ASCII becomes a question mark, so 0x41420031 reads "AB?1".
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>(chip >> shift);
        text += QChar::fromLatin1(c >= 0x20 && c < 0x7F ? c : '?');
    }
    return text;
}

void CBackground::Follow() {
    const usb::UsbLink* link = window_.Link();
    const QString chip = Chip();
    if (tray_) tray_->Show(chip);
    // Plugged in but not yet identified says nothing either way.
    std::optional<bool> present;
    if (!link || link->Connected() == 0) present = false;
    if (!chip.isEmpty()) present = true;
    // Connected without an identifier leaves present_ as it was. A processor that is merely
    // identified again therefore causes no notification.
    if (!present) return;
    const bool first = !present_;
    const bool changed = present_ != present;
    // Stored before the checks below, so a change that goes untold because the window is visible
    // or notifications are off is not announced later.
    present_ = present;
    // The state found at start is no news.
    if (first || !changed || window_.isVisible() || !NotifyWanted()) return;
    if (*present) {
        const velmora::PresetBank& bank = window_.Bank();
        // bank.current counts from 0 and indexes the names; the text adds 1, so index 0 is shown
        // as preset 1.
        const std::string& name = bank.names[static_cast<size_t>(bank.current)];
        notifier_->Notify(
            tr("Processor %1 connected").arg(chip),
            tr("Preset %1 %2 is sent to it.")
                .arg(bank.current + 1)
                .arg(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()))));
    } else {
        notifier_->Notify(tr("Processor disconnected"),
                          tr("Its preset is sent again when it is back."));
    }
}

// True until the user has chosen. The setting is read anew at each call, so a change of the menu's
// check holds from the next notification.
bool CBackground::NotifyWanted() {
    return PanelSettings().value(QLatin1String(kNotifyKey), true).toBool();
}

void CBackground::SetNotifyWanted(bool wanted) {
    PanelSettings().setValue(QLatin1String(kNotifyKey), wanted);
}

// Static, with the window passed in, so the checks need no CBackground. The window is also the
// context of both connections, which end with it. They use triggered, which setChecked does not
// emit, so showing the stored state writes nothing.
void CBackground::AddChecksTo(QMenu* menu, CVelmoraDlg& window) {
    if (autostart::Offered()) {
        QAction* start = menu->addAction(tr("Start with the &desktop"));
        start->setCheckable(true);
        // An entry that is not ours, or not in use, reads off; turning it on writes ours over it.
        start->setChecked(autostart::Enabled(QCoreApplication::applicationFilePath()));
        connect(start, &QAction::triggered, &window, [&window](bool on) {
            const QString error = on ? autostart::Write(QCoreApplication::applicationFilePath())
                                     : autostart::Remove();
            if (!error.isEmpty()) {
                window.ShowBox(tr("The desktop's start list was not changed: %1.").arg(error),
                               dlg::AppTitle(), dlg::MB_OK | dlg::MB_ICONWARNING);
            }
        });
    }
    QAction* notify = menu->addAction(tr("&Notify when the processor comes or goes"));
    notify->setCheckable(true);
    notify->setChecked(NotifyWanted());
    connect(notify, &QAction::triggered, &window, [](bool on) { SetNotifyWanted(on); });
}

// The panel on a simulated bus with one simulated processor plugged in, for trying it out without
// hardware.
#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QObject>
#include <chrono>

#include "core/bankstore.h"
#include "sim/simbus.h"
#include "sim/simprocessor.h"
#include "velmoraapp.h"
#include "velmoradlg.h"
#include "xdgbase.h"

namespace {

// A first look at the demo shows the presets named, as a first menu start does: a folder without
// a names file gets the packaged one. The user's own file is never replaced.
void GiveNames(const QString& folder) {
    const QString names = folder + QLatin1Char('/') + QLatin1String(velmora::kNamesFileName);
    if (QFile::exists(names) || !QDir().mkpath(folder)) return;
    if (QFile::copy(QStringLiteral(":/packaging/presetname.txt"), names)) {
        // A copy out of the resources is read-only; the user renames presets in theirs.
        QFile::setPermissions(names, QFile::permissions(names) | QFile::WriteOwner);
    }
}

// The panel names its state folder (unsaved edits kept for the next start) after itself; the demo
// moves its whole state base into one of its own, so that neither offers the other's edits. Only
// this process sees the change, and it starts no other program.
void KeepStateApart() {
    qputenv("XDG_STATE_HOME",
            QFile::encodeName(XdgPath("XDG_STATE_HOME", QStringLiteral(".local/state"),
                                      QStringLiteral("velmora-demo"))));
}

}  // namespace

// The simulated processor pulled out and plugged back in, from the window's menu and over the bus
// (/org/velmora/Velmora/Demo), so that "NO Device", the tray's tooltip and the notifications can
// be tried without hardware.
class CSimulatedPlug : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.velmora.VelmoraDemo1")
    Q_PROPERTY(bool Plugged READ Plugged)

  public:
    CSimulatedPlug(QObject* parent, sim::SimBus& bus, std::shared_ptr<sim::SimProcessor> processor)
        : QObject(parent), bus_(bus), processor_(std::move(processor)) {
        action_ = new QAction(this);
        connect(action_, &QAction::triggered, this, [this] { Plugged() ? Unplug() : Plug(); });
        Show();
    }
    QAction* Action() const { return action_; }
    bool Plugged() const { return processor_->Plugged(); }

  public Q_SLOTS:
    void Unplug() {
        bus_.Unplug(kPath);
        Show();
    }
    void Plug() {
        if (!Plugged()) bus_.Plug(kPath, processor_);
        Show();
    }

  private:
    void Show() {
        action_->setText(Plugged() ? tr("Un&plug the simulated processor")
                                   : tr("&Plug the simulated processor in"));
    }

    static constexpr const char* kPath = "/sim/hidraw0";
    sim::SimBus& bus_;
    std::shared_ptr<sim::SimProcessor> processor_;
    QAction* action_;
};

int main(int argc, char** argv) {
    CVelmoraApp velmora(CVelmoraApp::kDemo);
    if (const std::optional<int> status = velmora.ParseCommandLine(argc, argv, "velmora-demo")) {
        return *status;
    }
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication app(qtArgc, qtArgv);
    KeepStateApart();
    sim::SimBus bus;
    auto processor = std::make_shared<sim::SimProcessor>();
    // A real processor takes a moment to answer.
    processor->SetAnswerDelay(std::chrono::microseconds(300));
    // It has been listening for a while: some feedback filters are active when the panel starts.
    processor->Adapt(12);
    // A demo runs for hours and nothing reads its record: it keeps only the newest reports, a
    // couple of minutes' worth, so its memory is flat from then on.
    processor->SetReceivedLimit(512);
    bus.Plug("/sim/hidraw0", processor);
    // Nobody should take the demo for the real processor.
    velmora.SetTitle(QStringLiteral("Velmora (simulated processor)"));
    velmora.SetPrepareFolder(GiveNames);
    velmora.SetWindowHook([&bus, &processor](CVelmoraDlg& window) {
        auto* plug = new CSimulatedPlug(&window, bus, processor);
        window.AddMenuAction(plug->Action());
        QDBusConnection::sessionBus().registerObject(
            QStringLiteral("/org/velmora/Velmora/Demo"), plug,
            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties);
    });
    velmora.InitInstance(&bus);
    return velmora.ExitStatus();
}

#include "demo_main.moc"

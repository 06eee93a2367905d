// The programs as a user starts them, each on a session bus of the test's own (dbus-daemon), with
// a home of the test's own: one panel a user whichever bus a second start is on or without one,
// the demo apart from the panel, and --background where nothing could show the window again.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>

#include "panellock.h"
#include "velmoraapp.h"
#include "velmoraservice.h"

namespace {

constexpr int kStartMs = 20000;

QByteArray ReadAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A session bus of its own, ended with the test.
class SessionBus {
  public:
    SessionBus() {
        daemon_.start(QStringLiteral(DBUS_DAEMON),
                      {QStringLiteral("--session"), QStringLiteral("--nofork"),
                       QStringLiteral("--print-address=1")});
        if (!daemon_.waitForStarted()) return;
        while (!daemon_.canReadLine() && daemon_.waitForReadyRead(kStartMs)) {
        }
        address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
        static int count = 0;
        name_ = QStringLiteral("apart-test-%1").arg(++count);
        connection_ =
            std::make_unique<QDBusConnection>(QDBusConnection::connectToBus(address_, name_));
    }
    ~SessionBus() {
        connection_.reset();
        QDBusConnection::disconnectFromBus(name_);
        daemon_.terminate();
        daemon_.waitForFinished();
    }
    bool Up() const { return connection_ && connection_->isConnected(); }
    const QString& Address() const { return address_; }
    QDBusConnection& Connection() { return *connection_; }
    // The process holding `name` on this bus, 0 when none does.
    uint Owner(const char* name) {
        const QDBusReply<uint> pid = connection_->interface()->servicePid(QLatin1String(name));
        return pid.isValid() ? pid.value() : 0;
    }
    QVariant Property(const char* busName, const char* property) {
        QDBusMessage m = QDBusMessage::createMethodCall(
            QLatin1String(busName), QLatin1String(velmoraservice::kObjectPath),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        m << QLatin1String(velmoraservice::kInterface) << QLatin1String(property);
        const QDBusMessage reply = connection_->call(m, QDBus::Block, 10000);
        return reply.arguments().value(0).value<QDBusVariant>().variant();
    }
    // The program holding `name` has its window made and its object on the bus.
    bool Serves(const char* name) {
        return QTest::qWaitFor([&] { return Property(name, "ApiVersion").isValid(); }, kStartMs);
    }
    QDBusMessage Call(const char* busName, const char* method, const QVariantList& args) {
        QDBusMessage m = QDBusMessage::createMethodCall(
            QLatin1String(busName), QLatin1String(velmoraservice::kObjectPath),
            QLatin1String(velmoraservice::kInterface), QLatin1String(method));
        m.setArguments(args);
        return connection_->call(m, QDBus::Block, 10000);
    }

  private:
    QProcess daemon_;
    QString address_;
    QString name_;
    std::unique_ptr<QDBusConnection> connection_;
};

// One user: a home with the base folders at their defaults and a runtime folder of its own.
class ApartTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(home_.isValid());
        ASSERT_TRUE(QDir().mkpath(Runtime()));
        QFile::setPermissions(Runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString Home(const QString& child = {}) const {
        return child.isEmpty() ? home_.path() : home_.path() + QLatin1Char('/') + child;
    }
    QString Runtime() const { return Home(QStringLiteral("run")); }
    QString Folder(const char* name) const {
        const QString folder = Home(QLatin1String(name));
        QDir().mkpath(folder);
        return folder;
    }

    // Starts `program` in `folder` on the bus at `bus` ("" for none).
    std::unique_ptr<QProcess> Start(const char* program, const QString& folder, const QString& bus,
                                    const QStringList& args = {}) {
        auto p = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* unset :
             {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "DISPLAY", "WAYLAND_DISPLAY"}) {
            env.remove(QLatin1String(unset));
        }
        env.insert(QStringLiteral("HOME"), Home());
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Runtime());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(
            QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
            bus.isEmpty() ? QStringLiteral("unix:path=") + Home(QStringLiteral("no-bus")) : bus);
        p->setProcessEnvironment(env);
        p->setWorkingDirectory(folder);
        p->start(QLatin1String(program), args);
        EXPECT_TRUE(p->waitForStarted());
        return p;
    }

    // The lock of the program `name` names process `pid`.
    bool Holds(const char* name, qint64 pid) const {
        const std::optional<CPanelLock::Holder> holder = CPanelLock::ParseHolder(
            ReadAll(Runtime() + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".lock")));
        return holder && holder->pid == pid;
    }
    void WaitHolds(const char* name, QProcess& p) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return Holds(name, p.processId()); }, kStartMs))
            << name << " took no lock: " << p.readAllStandardError().toStdString();
    }

    struct Ended {
        int status = -1;
        QString err;
    };
    // Waits for a start that should end by itself.
    static Ended WaitEnd(QProcess& p) {
        const bool ended = p.waitForFinished(kStartMs);
        EXPECT_TRUE(ended);
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        return {ended ? p.exitCode() : -1, QString::fromLocal8Bit(p.readAllStandardError())};
    }
    // Ends a running program as a logout does.
    static int Stop(QProcess& p) {
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        const bool ended = p.waitForFinished(kStartMs);
        EXPECT_TRUE(ended);
        return ended && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    QTemporaryDir home_;
};

// The holder's text as a second start reads it, possibly while the holder writes it.
TEST(PanelLockText, OnlyWholeTextNamesAHolder) {
    const struct {
        QByteArray text;
        std::optional<qint64> pid;
        const char* folder;
    } cases[] = {
        {CPanelLock::HolderText(4242, QStringLiteral("/home/u/presets")), 4242, "/home/u/presets"},
        {CPanelLock::HolderText(7, QStringLiteral("/a\nb c")), 7, "/a\nb c"},
        {"", std::nullopt, ""},
        {"4242", std::nullopt, ""},
        {"4242\n", std::nullopt, ""},
        {"4242\n/home/u/pre", std::nullopt, ""},  // caught half written
        {"0\n/a\n", std::nullopt, ""},
        {"-3\n/a\n", std::nullopt, ""},
        {"pid\n/a\n", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const std::optional<CPanelLock::Holder> holder = CPanelLock::ParseHolder(c.text);
        ASSERT_EQ(holder.has_value(), c.pid.has_value()) << c.text.toStdString();
        if (!holder) continue;
        EXPECT_EQ(holder->pid, *c.pid);
        EXPECT_EQ(holder->folder, QString::fromUtf8(c.folder));
    }
}

TEST_F(ApartTest, TheLockIsInTheRuntimeFolderWhereThereIsOneOfTheUsers) {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray state = qgetenv("XDG_STATE_HOME");
    const QByteArray home = qgetenv("HOME");
    qputenv("HOME", Home().toUtf8());
    qunsetenv("XDG_STATE_HOME");
    const QString fallback = Home(QStringLiteral(".local/state/velmora/velmora.lock"));
    QFile plain(Home(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    const struct {
        std::optional<QString> runtime;
        QString lock;
    } cases[] = {
        {Runtime(), Runtime() + QStringLiteral("/velmora.lock")},
        {std::nullopt, fallback},
        {QStringLiteral("run"), fallback},  // relative
        {Home(QStringLiteral("nowhere")), fallback},
        {plain.fileName(), fallback},
    };
    for (const auto& c : cases) {
        if (c.runtime) {
            qputenv("XDG_RUNTIME_DIR", c.runtime->toUtf8());
        } else {
            qunsetenv("XDG_RUNTIME_DIR");
        }
        EXPECT_EQ(CPanelLock::PathFor(QStringLiteral("velmora")), c.lock)
            << c.runtime.value_or(QStringLiteral("(unset)")).toStdString();
    }
    qputenv("XDG_RUNTIME_DIR", runtime);
    qputenv("XDG_STATE_HOME", state);
    qputenv("HOME", home);
}

// Two logins of one user, each with its session bus: the second start steps aside, says which
// panel runs and where, leaves its own folder alone, and takes no name on its bus. On the first
// one's bus it raises that panel's window instead; with no bus it says that it cannot.
TEST_F(ApartTest, ASecondStartOnAnyBusStepsAsideForTheRunningPanel) {
    SessionBus first;
    SessionBus second;
    ASSERT_TRUE(first.Up() && second.Up());
    const QString running = Folder("running");
    std::unique_ptr<QProcess> panel = Start(VELMORA_DEMO, running, first.Address());
    WaitHolds("velmora-demo", *panel);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return first.Owner(CVelmoraApp::kDemo.busName) != 0; }, kStartMs));
    const QString pid = QString::number(panel->processId());

    const struct {
        const char* name;
        QString bus;
        const char* folder;
        const char* window;  // what it says of the running panel's window
    } cases[] = {
        {"another bus, another folder", second.Address(), "elsewhere",
         "it is on another session bus, so its window cannot be shown"},
        {"no bus", QString(), "elsewhere", "there is no session bus here, so its window cannot"},
        {"the same bus", first.Address(), "running", "its window was raised"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = Folder(c.folder);
        std::unique_ptr<QProcess> start = Start(VELMORA_DEMO, folder, c.bus);
        const Ended end = WaitEnd(*start);
        EXPECT_EQ(end.status, 0) << end.err.toStdString();
        EXPECT_TRUE(end.err.contains(QStringLiteral("already running for this user: process ") +
                                     pid + QStringLiteral(", with the presets in ") + running))
            << end.err.toStdString();
        EXPECT_TRUE(end.err.contains(QLatin1String(c.window))) << end.err.toStdString();
        // Another folder is named as not the running panel's.
        EXPECT_EQ(end.err.contains(QStringLiteral("not ") + folder), folder != running)
            << end.err.toStdString();
        if (folder != running) {
            EXPECT_EQ(
                QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
                QStringList())
                << "a start that stepped aside wrote into its folder";
        }
        EXPECT_EQ(second.Owner(CVelmoraApp::kDemo.busName), 0u);
        EXPECT_EQ(panel->state(), QProcess::Running);
        EXPECT_TRUE(Holds("velmora-demo", panel->processId()));
    }
    EXPECT_EQ(Stop(*panel), 0);
    // Gone with the panel: nothing is left in the runtime folder.
    EXPECT_FALSE(QFile::exists(Runtime() + QStringLiteral("/velmora-demo.lock")));
}

// A killed panel's lock file stays, held by nobody: the next start takes it over, from any bus.
TEST_F(ApartTest, AKilledPanelsLockIsTakenOver) {
    SessionBus first;
    SessionBus second;
    ASSERT_TRUE(first.Up() && second.Up());
    std::unique_ptr<QProcess> killed = Start(VELMORA_DEMO, Folder("a"), first.Address());
    WaitHolds("velmora-demo", *killed);
    killed->kill();
    ASSERT_TRUE(killed->waitForFinished());
    ASSERT_TRUE(QFile::exists(Runtime() + QStringLiteral("/velmora-demo.lock")));

    std::unique_ptr<QProcess> next = Start(VELMORA_DEMO, Folder("b"), second.Address());
    WaitHolds("velmora-demo", *next);
    EXPECT_TRUE(second.Serves(CVelmoraApp::kDemo.busName));
    EXPECT_EQ(second.Owner(CVelmoraApp::kDemo.busName), next->processId());
    EXPECT_EQ(Stop(*next), 0);
}

// --background where neither a tray (the offscreen platform has none) nor a bus could bring the
// window back: the window is shown, nothing promises a second start would show it, and a second
// start says it cannot.
TEST_F(ApartTest, TheBackgroundWithNeitherTrayNorBusShowsTheWindow) {
    std::unique_ptr<QProcess> panel =
        Start(VELMORA_DEMO, Folder("a"), QString(), {QStringLiteral("--background")});
    WaitHolds("velmora-demo", *panel);
    QString err;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            err += QString::fromLocal8Bit(panel->readAllStandardError());
            return err.contains(QLatin1String("the window is shown"));
        },
        kStartMs))
        << err.toStdString();
    EXPECT_FALSE(err.contains(QLatin1String("starting it again shows its window")))
        << err.toStdString();

    std::unique_ptr<QProcess> again = Start(VELMORA_DEMO, Folder("a"), QString());
    const Ended end = WaitEnd(*again);
    EXPECT_EQ(end.status, 0);
    EXPECT_TRUE(end.err.contains(QLatin1String("there is no session bus here, so its window")))
        << end.err.toStdString();
    EXPECT_EQ(Stop(*panel), 0);
}

// The panel and the demo side by side on one bus, for one user: each holds its own name, lock,
// preset folder, settings and kept edits, and neither writes where the other keeps its files.
TEST_F(ApartTest, TheDemoAndThePanelRunSideBySide) {
    SessionBus bus;
    ASSERT_TRUE(bus.Up());
    std::unique_ptr<QProcess> panel =
        Start(VELMORA_PANEL, Folder("work"), bus.Address(), {QStringLiteral("--data-home")});
    std::unique_ptr<QProcess> demo =
        Start(VELMORA_DEMO, Folder("work"), bus.Address(), {QStringLiteral("--data-home")});
    WaitHolds("velmora", *panel);
    WaitHolds("velmora-demo", *demo);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return bus.Owner(CVelmoraApp::kPanel.busName) == panel->processId() &&
                   bus.Owner(CVelmoraApp::kDemo.busName) == demo->processId();
        },
        kStartMs))
        << panel->readAllStandardError().right(2000).toStdString()
        << demo->readAllStandardError().right(2000).toStdString();
    ASSERT_TRUE(bus.Serves(CVelmoraApp::kPanel.busName));
    ASSERT_TRUE(bus.Serves(CVelmoraApp::kDemo.busName));
    EXPECT_EQ(bus.Property(CVelmoraApp::kPanel.busName, "BankFolder").toString(),
              Home(QStringLiteral(".local/share/velmora")));
    EXPECT_EQ(bus.Property(CVelmoraApp::kDemo.busName, "BankFolder").toString(),
              Home(QStringLiteral(".local/share/velmora-demo")));

    // The demo remembers its preset and keeps its unsaved edits in files of its own. (The panel
    // has no processor here and waits on a question, so it is not asked to change.)
    const QDBusMessage loaded = bus.Call(CVelmoraApp::kDemo.busName, "LoadPreset", {7, true});
    EXPECT_EQ(loaded.type(), QDBusMessage::ReplyMessage) << loaded.errorMessage().toStdString();
    EXPECT_EQ(bus.Call(CVelmoraApp::kDemo.busName, "SetEntries",
                       {QVariantMap{{QStringLiteral("reverb.time"), 70}}})
                  .type(),
              QDBusMessage::ReplyMessage);
    const QDir demoState(Home(QStringLiteral(".local/state/velmora-demo/velmora")));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const QStringList kept =
                demoState.entryList({QStringLiteral("unsaved-*")}, QDir::Files);
            return !kept.filter(QRegularExpression(QStringLiteral("^unsaved-[^.]*\\.[^.]*$")))
                        .isEmpty();
        },
        kStartMs))
        << demoState.entryList(QDir::Files).join(u' ').toStdString();
    EXPECT_EQ(Stop(*demo), 0);
    EXPECT_EQ(Stop(*panel), 0);

    const auto setting = [this](const char* name) {
        return QSettings(Home(QStringLiteral(".config/%1/%1.conf").arg(QLatin1String(name))),
                         QSettings::IniFormat)
            .value(QStringLiteral("presets/last"));
    };
    EXPECT_EQ(setting("velmora-demo").toInt(), 7);
    EXPECT_NE(setting("velmora").toInt(), 7);
    // The demo's edits are kept for its next start, where the panel never offers them.
    EXPECT_FALSE(demoState.entryList({QStringLiteral("unsaved-*")}, QDir::Files).isEmpty());
    // Every file the two left: each under its own program's folders, none of the demo's in the
    // panel's.
    QDirIterator it(Home(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = QDir(Home()).relativeFilePath(it.next());
        if (file.startsWith(QLatin1String("work/")) || file.startsWith(QLatin1String("run/"))) {
            ADD_FAILURE() << "left in the working or runtime folder: " << file.toStdString();
        }
        const bool demoFile = file.contains(QLatin1String("velmora-demo"));
        const bool panelFile = file.startsWith(QLatin1String(".local/share/velmora/")) ||
                               file.startsWith(QLatin1String(".config/velmora/")) ||
                               file.startsWith(QLatin1String(".local/state/velmora/"));
        EXPECT_TRUE(demoFile != panelFile) << file.toStdString();
    }
}

// The demo's simulated processor pulled out and plugged back in over the bus, as its window menu
// does: the panel sees it go and takes it again.
TEST_F(ApartTest, TheDemosProcessorUnplugsAndPlugsBackOverTheBus) {
    SessionBus bus;
    ASSERT_TRUE(bus.Up());
    std::unique_ptr<QProcess> demo = Start(VELMORA_DEMO, Folder("work"), bus.Address());
    ASSERT_TRUE(bus.Serves(CVelmoraApp::kDemo.busName))
        << demo->readAllStandardError().right(2000).toStdString();
    const auto connected = [&] {
        return bus.Property(CVelmoraApp::kDemo.busName, "Connected").toBool();
    };
    const auto plug = [&](const char* method) {
        const QDBusMessage m = QDBusMessage::createMethodCall(
            QLatin1String(CVelmoraApp::kDemo.busName), QStringLiteral("/org/velmora/Velmora/Demo"),
            QStringLiteral("org.velmora.VelmoraDemo1"), QLatin1String(method));
        return bus.Connection().call(m, QDBus::Block, 10000);
    };
    ASSERT_TRUE(QTest::qWaitFor(connected, kStartMs));
    const QDBusMessage out = plug("Unplug");
    EXPECT_EQ(out.type(), QDBusMessage::ReplyMessage) << out.errorMessage().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !connected(); }, kStartMs));
    const QDBusMessage in = plug("Plug");
    EXPECT_EQ(in.type(), QDBusMessage::ReplyMessage) << in.errorMessage().toStdString();
    EXPECT_TRUE(QTest::qWaitFor(connected, kStartMs));
    EXPECT_EQ(Stop(*demo), 0);
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    QCoreApplication app(argc, argv);
    return RUN_ALL_TESTS();
}

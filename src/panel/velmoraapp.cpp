#include "velmoraapp.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <cstdio>
#include <cstring>
#include <memory>

#include "autostart.h"
#include "background.h"
#include "core/bankstore.h"
#include "dlg/messagebox.h"
#include "panellock.h"
#include "panelsettings.h"
#include "resumewatch.h"
#include "sessionend.h"
#include "tray.h"
#include "velmora/version.h"
#include "velmoradlg.h"
#include "velmoraservice.h"
#include "xdgbase.h"

namespace {

const char* const kUsage =
    "Usage: %s [--data-home] [--background]\n"
    "  --data-home  keep the presets in $XDG_DATA_HOME/%s (default ~/.local/share/%s)\n"
    "               instead of the working directory\n"
    "  --background run without showing the window: load the preset last loaded and keep the\n"
    "               processor on it, with an icon in the tray; closing the window hides it\n"
    "               (with neither a tray nor a session bus the window is shown)\n"
    "  -h, --help   show this text\n"
    "  --version    show the version (and commit)\n";

// A running panel answers at once unless it is stuck.
constexpr int kActivateTimeoutMs = 5000;
// A panel that has just taken the lock writes what it holds within milliseconds.
constexpr int kHolderWaitMs = 2000;

QString ProgramName() {
    return QCoreApplication::applicationFilePath().section(QLatin1Char('/'), -1);
}

QString Canonical(const QString& folder) {
    const QString canonical = QFileInfo(folder).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(QDir(folder).absolutePath()) : canonical;
}

}  // namespace

std::optional<int> CVelmoraApp::ParseCommandLine(int argc, char** argv, const char* name) {
    const char* const program = argc > 0 ? argv[0] : name;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", name, VELMORA_VERSION_TEXT);
            return 0;
        }
        if (std::strcmp(argv[i], "--data-home") == 0) {
            useDataHome_ = true;
        } else if (std::strcmp(argv[i], "--background") == 0) {
            background_ = true;
        } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
            std::printf(kUsage, program, identity_.name, identity_.name);
            return 0;
        } else {
            std::fprintf(stderr, "%s: unknown option '%s'\n", program, argv[i]);
            std::fprintf(stderr, kUsage, program, identity_.name, identity_.name);
            return 2;
        }
    }
    return std::nullopt;
}

bool CVelmoraApp::InitInstance(hid::Bus* bus) {
    const QString name = QString::fromLatin1(identity_.name);
    // The settings file is ~/.config/<name>/<name>.conf; the response window keeps whether it was
    // open and where it stood. The name is also the windows' class.
    QCoreApplication::setOrganizationName(name);
    QCoreApplication::setApplicationName(name);
    SetSettingsName(name);
    autostart::SetOffered(identity_.autostart);
    // Ties the windows to the menu entry, its name and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(VELMORA_APP_ID));
    const QString program = ProgramName();
    // One panel a user, whatever bus it is on: a second start steps aside.
    CPanelLock lock(CPanelLock::PathFor(name));
    if (lock.GetState() == CPanelLock::State::Taken) {
        StepAside(lock);
        return false;
    }
    if (lock.GetState() == CPanelLock::State::Unavailable) {
        std::fprintf(stderr, "%s: %s; a second panel cannot tell that this one runs\n",
                     qPrintable(program), qPrintable(lock.Error()));
    }
    lock.Record(useDataHome_ ? DataHome() : QDir::currentPath());
    // One window a session: a second start shows the first one's and ends. A panel holding the
    // name but not the lock keeps it in another home or runtime folder.
    QString claimMessage;
    const velmoraservice::Claim claim =
        velmoraservice::ClaimBusName(claimMessage, QLatin1String(identity_.busName));
    if (claim == velmoraservice::Claim::OtherRuns || claim == velmoraservice::Claim::OtherMute) {
        std::fprintf(claim == velmoraservice::Claim::OtherRuns ? stdout : stderr, "%s: %s\n",
                     qPrintable(program), qPrintable(claimMessage));
        exitStatus_ = claim == velmoraservice::Claim::OtherRuns ? 0 : 1;
        return false;
    }
    if (useDataHome_) {
        QString error;
        if (!EnterDataHome(error)) {
            lock.Record(QDir::currentPath());
            dlg::MessageBox(nullptr,
                            QStringLiteral("Can not use the preset folder %1: %2.\nThe presets "
                                           "are read from and saved to %3.")
                                .arg(QDir::toNativeSeparators(DataHome()), error,
                                     QDir::toNativeSeparators(QDir::currentPath())),
                            dlg::AppTitle(), dlg::MB_OK | dlg::MB_ICONWARNING);
        }
    }
    if (prepare_) prepare_(QDir::currentPath());
    {
        CVelmoraDlg dialog(bus);
        if (!title_.isEmpty()) dialog.SetCaption(title_);
        EndWindowGracefully(dialog);
        CVelmoraService service(dialog);
        bool onBus = false;
        if (claim == velmoraservice::Claim::Owner) {
            onBus = service.Register();
            if (!onBus) {
                std::fprintf(stderr, "%s: the panel could not be put on the session bus\n",
                             qPrintable(program));
            }
        }
        if (hook_) hook_(dialog);
        // A processor that slept with the machine gets the whole state when it wakes.
        CResumeWatch resume(&dialog, [&dialog] { dialog.PrimeLastHandled(); });
        // A hidden window comes back through the tray's icon or a second start over the bus; with
        // neither it never could, and the panel shows it instead.
        const bool hidden = background_ && (onBus || CTray::Available());
        if (background_ && !hidden) {
            std::fprintf(stderr,
                         "%s: the desktop shows no tray icons and there is no session bus, so a "
                         "hidden window could not be shown again; the window is shown\n",
                         qPrintable(program));
        }
        std::unique_ptr<CBackground> background;
        if (hidden) {
            // Hidden, the link shows no box: the tray and the notifications say it.
            dialog.Driver().SetQuiet(true);
            dialog.Create();
            background = std::make_unique<CBackground>(dialog);
        }
        dialog.DoModal(!hidden);
    }
    return false;
}

void CVelmoraApp::StepAside(const CPanelLock& lock) {
    const QString program = ProgramName();
    const auto say = [&program](const QString& text) {
        std::fprintf(stderr, "%s: %s\n", qPrintable(program), qPrintable(text));
    };
    exitStatus_ = 0;
    const std::optional<CPanelLock::Holder> holder = lock.ReadHolder(kHolderWaitMs);
    if (!holder) {
        say(QStringLiteral("a panel is already running for this user (it holds %1)")
                .arg(QDir::toNativeSeparators(lock.Path())));
        return;
    }
    say(QStringLiteral("a panel is already running for this user: process %1, with the presets "
                       "in %2")
            .arg(holder->pid)
            .arg(QDir::toNativeSeparators(holder->folder)));
    const QString wanted = useDataHome_ ? DataHome() : QDir::currentPath();
    if (Canonical(wanted) != Canonical(holder->folder)) {
        say(QStringLiteral("it uses %1, not %2; quit it first to use the presets in %2")
                .arg(QDir::toNativeSeparators(holder->folder), QDir::toNativeSeparators(wanted)));
    }
    // Its window, where this start shares its bus: the name's holder is the lock's.
    QDBusConnection session = QDBusConnection::sessionBus();
    const QString busName = QLatin1String(identity_.busName);
    QDBusConnectionInterface* names = session.isConnected() ? session.interface() : nullptr;
    const QDBusReply<uint> owner = names ? names->servicePid(busName) : QDBusReply<uint>();
    if (!names) {
        say(QStringLiteral("there is no session bus here, so its window cannot be shown"));
        return;
    }
    if (!owner.isValid() || owner.value() != holder->pid) {
        say(QStringLiteral("it is on another session bus, so its window cannot be shown here"));
        return;
    }
    QDBusMessage activate = QDBusMessage::createMethodCall(
        busName, QLatin1String(velmoraservice::kObjectPath),
        QStringLiteral("org.freedesktop.Application"), QStringLiteral("Activate"));
    activate << QVariantMap();
    const QDBusMessage answer = session.call(activate, QDBus::Block, kActivateTimeoutMs);
    if (answer.type() == QDBusMessage::ErrorMessage) {
        say(QStringLiteral("it did not answer: %1").arg(answer.errorMessage()));
        exitStatus_ = 1;
        return;
    }
    say(QStringLiteral("its window was raised"));
}

QString CVelmoraApp::DataHome() const {
    return XdgPath("XDG_DATA_HOME", QStringLiteral(".local/share"),
                   QString::fromLatin1(identity_.name));
}

bool CVelmoraApp::EnterDataHome(QString& error) const {
    const QString home = DataHome();
    if (!QDir().mkpath(home)) {
        error = QStringLiteral("it cannot be created");
        return false;
    }
    if (!QDir::setCurrent(home)) {
        error = QStringLiteral("it cannot be opened");
        return false;
    }
    // Without a names file the list would show 100 empty names; the user's own file is never
    // replaced. A build tree has no packaged file, and then nothing is copied.
    const QString seed = QDir::cleanPath(QCoreApplication::applicationDirPath() +
                                         QStringLiteral("/" VELMORA_SHARE_FROM_BIN "/") +
                                         QLatin1String(velmora::kNamesFileName));
    const QString names = QLatin1String(velmora::kNamesFileName);
    if (!QFile::exists(names) && QFile::exists(seed) && QFile::copy(seed, names)) {
        // The copy keeps the packaged file's read-only modes; the user edits theirs.
        QFile::setPermissions(names, QFile::permissions(names) | QFile::WriteOwner);
    }
    return true;
}

#include "velmoraapp.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <cstdio>
#include <cstring>
#include <memory>

#include "background.h"
#include "core/bankstore.h"
#include "dlg/messagebox.h"
#include "resumewatch.h"
#include "sessionend.h"
#include "velmora/version.h"
#include "velmoradlg.h"
#include "velmoraservice.h"
#include "xdgbase.h"

namespace {

const char* const kUsage =
    "Usage: %s [--data-home] [--background]\n"
    "  --data-home  keep the presets in $XDG_DATA_HOME/velmora (default ~/.local/share/velmora)\n"
    "               instead of the working directory\n"
    "  --background run without showing the window: load the preset last loaded and keep the\n"
    "               processor on it, with an icon in the tray; closing the window hides it\n"
    "  -h, --help   show this text\n"
    "  --version    show the version (and commit)\n";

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
            std::printf(kUsage, program);
            return 0;
        } else {
            std::fprintf(stderr, "%s: unknown option '%s'\n", program, argv[i]);
            std::fprintf(stderr, kUsage, program);
            return 2;
        }
    }
    return std::nullopt;
}

bool CVelmoraApp::InitInstance(hid::Bus* bus) {
    // The settings file is ~/.config/velmora/velmora.conf; the response window keeps whether it
    // was open and where it stood. The name is also the windows' class, which the menu entry's
    // StartupWMClass names, for both programs.
    QCoreApplication::setOrganizationName(QStringLiteral("velmora"));
    QCoreApplication::setApplicationName(QStringLiteral("velmora"));
    // Ties the windows to the menu entry, its name and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(VELMORA_APP_ID));
    // One window a session: a second start shows the first one's and ends.
    QString claimMessage;
    const velmoraservice::Claim claim = velmoraservice::ClaimBusName(claimMessage);
    if (claim == velmoraservice::Claim::OtherRuns || claim == velmoraservice::Claim::OtherMute) {
        std::fprintf(claim == velmoraservice::Claim::OtherRuns ? stdout : stderr, "%s: %s\n",
                     qPrintable(QCoreApplication::applicationFilePath().section('/', -1)),
                     qPrintable(claimMessage));
        exitStatus_ = claim == velmoraservice::Claim::OtherRuns ? 0 : 1;
        return false;
    }
    if (useDataHome_) {
        QString error;
        if (!EnterDataHome(error)) {
            dlg::MessageBox(nullptr,
                            QStringLiteral("Can not use the preset folder %1: %2.\nThe presets "
                                           "are read from and saved to %3.")
                                .arg(QDir::toNativeSeparators(DataHome()), error,
                                     QDir::toNativeSeparators(QDir::currentPath())),
                            dlg::AppTitle(), dlg::MB_OK | dlg::MB_ICONWARNING);
        }
    }
    {
        CVelmoraDlg dialog(bus);
        if (!title_.isEmpty()) dialog.SetCaption(title_);
        EndWindowGracefully(dialog);
        CVelmoraService service(dialog);
        if (claim == velmoraservice::Claim::Owner && !service.Register()) {
            std::fprintf(stderr, "velmora: the panel could not be put on the session bus\n");
        }
        // A processor that slept with the machine gets the whole state when it wakes.
        CResumeWatch resume(&dialog, [&dialog] { dialog.PrimeLastHandled(); });
        std::unique_ptr<CBackground> background;
        if (background_) {
            dialog.Create();
            background = std::make_unique<CBackground>(dialog);
        }
        dialog.DoModal(!background_);
    }
    return false;
}

QString CVelmoraApp::DataHome() {
    return XdgPath("XDG_DATA_HOME", QStringLiteral(".local/share"), QStringLiteral("velmora"));
}

bool CVelmoraApp::EnterDataHome(QString& error) {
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

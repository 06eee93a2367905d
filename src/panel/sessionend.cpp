/*
 * Turns SIGTERM, SIGHUP and the session manager's commit request into calls on the window. The
 * signal handler only writes a byte to a pipe; a notifier on the read end then calls
 * EndKeepingEdits from the event loop, where ordinary code may run. The pipe is opened before the
 * handlers are installed, since they write to it.
 */
#include "sessionend.h"

#include <fcntl.h>
#include <unistd.h>

#include <QGuiApplication>
#include <QPointer>
#include <QSessionManager>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

#include "velmoradlg.h"

namespace {

// The handler may only write to a pipe; the window reads it in its event loop.
int signalPipe[2] = {-1, -1};

void OnSignal(int signal) {
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

bool OpenSignalPipe() {
    if (signalPipe[0] >= 0) return true;
    // Non-blocking, so that a full pipe cannot stall the handler and the reading loop ends once
    // the pipe is empty.
    return ::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) == 0;
}

}  // namespace

void EndWindowGracefully(CVelmoraDlg& window) {
    QPointer<CVelmoraDlg> target(&window);
    if (OpenSignalPipe()) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &window);
        QObject::connect(notifier, &QSocketNotifier::activated, &window, [target] {
            char bytes[16];
            // Emptied whole, or the notifier would fire again; several waiting signals make one
            // call.
            while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
            }
            if (target) target->EndKeepingEdits();
        });
        struct sigaction action {};
        action.sa_handler = OnSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &action, nullptr);
        ::sigaction(SIGHUP, &action, nullptr);
        // Without the window, a signal ends the program as it would have.
        QObject::connect(&window, &QObject::destroyed, [] {
            std::signal(SIGTERM, SIG_DFL);
            std::signal(SIGHUP, SIG_DFL);
        });
    }
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QObject::connect(app, &QGuiApplication::commitDataRequest, &window,
                         [target](QSessionManager& manager) {
                             if (target) target->OnCommitData(manager);
                         });
    }
}

/*
 * Calls the given function at each PrepareForSleep(false) from the bus; the signal's true, sent
 * before the machine sleeps, is ignored.
 */
#include "resumewatch.h"

CResumeWatch::CResumeWatch(QObject* parent, std::function<void()> onResume, QDBusConnection bus)
    : QObject(parent), onResume_(std::move(onResume)) {
    if (!bus.isConnected()) return;
    // Connected by name: the SLOT text has to match the slot's declaration.
    listening_ = bus.connect(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"), this,
        SLOT(OnPrepareForSleep(bool)));
}

void CResumeWatch::OnPrepareForSleep(bool sleeping) {
    if (!sleeping && onResume_) onResume_();
}

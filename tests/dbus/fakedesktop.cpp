#include "fakedesktop.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QMetaObject>
#include <QMutexLocker>
#include <QSemaphore>
#include <utility>

QStringList FakeWatcher::Items() const {
    QMutexLocker lock(&mutex_);
    return items_;
}

// The lock ends before the signal goes out, so a slot that calls Items() does not deadlock on the
// non-recursive mutex.
void FakeWatcher::RegisterStatusNotifierItem(const QString& service) {
    {
        QMutexLocker lock(&mutex_);
        items_ << service;
    }
    emit StatusNotifierItemRegistered(service);
}

QList<FakeNotifications::Shown> FakeNotifications::Taken() {
    QMutexLocker lock(&mutex_);
    return std::exchange(shown_, {});
}

uint FakeNotifications::Notify(const QString&, uint replaces, const QString&,
                               const QString& summary, const QString& body, const QStringList&,
                               const QVariantMap&, int) {
    QMutexLocker lock(&mutex_);
    shown_ << Shown{summary, body, replaces};
    // A replacing call gets its own id back. New ids start at 1, since 0 means "replaces nothing".
    return replaces != 0 ? replaces : next_++;
}

namespace {
QSemaphore ready;
}

void FakeDesktop::Start() {
    start();
    ready.acquire();
}

void FakeDesktop::Stop() {
    quit();
    wait();
}

void FakeDesktop::run() {
    QDBusConnection bus =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("fake-desktop"));
    // Points at a local of run, so AnnounceSleep needs a started, unstopped thread.
    bus_ = &bus;
    FakeWatcher w;
    FakeNotifications n;
    watcher = &w;
    notifications = &n;
    const auto flags = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
                       QDBusConnection::ExportAllProperties;
    bus.registerObject(QStringLiteral("/StatusNotifierWatcher"), &w, flags);
    bus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &n, flags);
    for (const char* name : {"org.kde.StatusNotifierWatcher", "org.freedesktop.Notifications",
                             "org.freedesktop.login1"})
        bus.registerService(QLatin1String(name));
    ready.release();
    exec();
    bus_ = nullptr;
    watcher = nullptr;
    notifications = nullptr;
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-desktop"));
}

void FakeDesktop::AnnounceSleep(bool sleeping) {
    QDBusMessage signal = QDBusMessage::createSignal(
        QStringLiteral("/org/freedesktop/login1"), QStringLiteral("org.freedesktop.login1.Manager"),
        QStringLiteral("PrepareForSleep"));
    signal << sleeping;
    bus_->send(signal);
}

// What a desktop session offers the panel on its bus, in a thread of its own so that the panel's
// blocking calls to it are answered: a StatusNotifierItem watcher (the tray's host), a
// notification service, and a stand-in for logind that can announce a resume.
#pragma once

#include <QDBusConnection>
#include <QMutex>
#include <QObject>
#include <QStringList>
#include <QThread>
#include <QVariantMap>

// org.kde.StatusNotifierWatcher as a tray host offers it: it keeps the items that registered.
class FakeWatcher : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ Items)
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ HostRegistered)
    Q_PROPERTY(int ProtocolVersion READ ProtocolVersion)

  public:
    QStringList Items() const;
    bool HostRegistered() const { return true; }
    int ProtocolVersion() const { return 0; }

  public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString& service);
    void RegisterStatusNotifierHost(const QString&) {}

  Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString& service);
    void StatusNotifierHostRegistered();

  private:
    mutable QMutex mutex_;
    QStringList items_;
};

// org.freedesktop.Notifications: keeps each Notify's summary and body.
class FakeNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

  public:
    struct Shown {
        QString summary, body;
        uint replaces;
    };
    QList<Shown> Taken();

  public Q_SLOTS:
    uint Notify(const QString& app, uint replaces, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int timeout);
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }

  private:
    QMutex mutex_;
    QList<Shown> shown_;
    uint next_ = 1;
};

class FakeDesktop : public QThread {
  public:
    // Starts the thread and returns once its names are on the bus.
    void Start();
    void Stop();
    // A resume (false) or a suspend (true), announced as logind does.
    void AnnounceSleep(bool sleeping);

    FakeWatcher* watcher = nullptr;
    FakeNotifications* notifications = nullptr;

  protected:
    void run() override;

  private:
    QDBusConnection* bus_ = nullptr;
};

// Desktop notifications through org.freedesktop.Notifications on the session bus. A session
// without a notification service shows nothing, and nobody is told: the tray and the window still
// say what the notification would have.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

class CNotifier : public QObject {
  public:
    explicit CNotifier(QObject* parent, QDBusConnection bus = QDBusConnection::sessionBus());
    // Shows a notification in place of the one shown last, so that a processor that comes and
    // goes leaves one on screen, not a pile. Never waits for the service.
    void Notify(const QString& summary, const QString& body);

  private:
    QDBusConnection bus_;
    uint shown_ = 0;  // the service's id of the last notification
};

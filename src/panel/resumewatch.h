// The machine waking from suspend, as logind announces it: PrepareForSleep(false) of
// org.freedesktop.login1.Manager. A processor that slept with the machine may have lost its
// state, so the panel sends the whole of it again.
#pragma once

#include <QDBusConnection>
#include <QObject>
#include <functional>

class CResumeWatch : public QObject {
    Q_OBJECT

  public:
    // Listens on `bus`, which is the system bus except in tests, where a program holding the
    // name org.freedesktop.login1 on a bus of their own stands in for logind. A bus that is not
    // there (no system bus in a container) is silently nothing.
    CResumeWatch(QObject* parent, std::function<void()> onResume,
                 QDBusConnection bus = QDBusConnection::systemBus());
    bool Listening() const { return listening_; }

  private Q_SLOTS:
    void OnPrepareForSleep(bool sleeping);

  private:
    std::function<void()> onResume_;
    bool listening_ = false;
};

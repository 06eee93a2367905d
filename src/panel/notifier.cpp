/*
 * Sends each notification as an asynchronous D-Bus call and keeps the id from its reply, which the
 * next call passes back as the one to replace.
 */
#include "notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace {

// A status change is stale after a few seconds; the server's own default may be "never".
constexpr int kShownMs = 6000;

}  // namespace

CNotifier::CNotifier(QObject* parent, QDBusConnection bus) : QObject(parent), bus_(bus) {}

void CNotifier::Notify(const QString& summary, const QString& body) {
    if (!bus_.isConnected()) return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"),
        QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral(VELMORA_APP_ID)},
                            {QStringLiteral("category"), QStringLiteral("device")}};
    // The order and types are those the service's Notify method expects: shown_ has to stay a
    // uint, and 0 there asks for a new notification.
    call << QStringLiteral("Velmora") << shown_ << QStringLiteral(VELMORA_APP_ID) << summary << body
         << QStringList() << hints << kShownMs;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* w) {
        const QDBusPendingReply<uint> reply = *w;
        // An error reply leaves the earlier id in place; a call made before this reply arrives
        // still carries that id too.
        if (reply.isValid()) shown_ = reply.value();
        w->deleteLater();
    });
}

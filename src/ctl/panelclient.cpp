/*
 * Reaches the running panel as a D-Bus client: FindPanel checks that the panel's name is
 * registered on the session bus and wraps the connection in a BusPanel. Each command method packs
 * its arguments and makes one blocking call through Call, which turns an error reply into text and
 * other replies into an empty string. Status is the one method that also reads the reply,
 * unpacking its property map into a PanelStatus.
 */
#include "ctl/panelclient.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariantMap>

namespace ctl {
namespace {

const char* const kBusName = "org.velmora.Velmora";
const char* const kObjectPath = "/org/velmora/Velmora";
const char* const kInterface = "org.velmora.Velmora1";
// The panel answers between two of its events; a stuck one is not waited on for long.
constexpr int kCallTimeoutMs = 10000;

class BusPanel : public Panel {
  public:
    explicit BusPanel(QDBusConnection bus) : bus_(std::move(bus)) {}

    // Fetches the properties with one GetAll, so the fields come from a single reply. On an error
    // out is left untouched; a property missing from the reply gives its type's default, such as 0
    // or an empty string.
    std::string Status(PanelStatus& out) override {
        QDBusMessage reply;
        const std::string error =
            Call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"),
                 {QLatin1String(kInterface)}, reply);
        if (!error.empty()) return error;
        const QVariantMap p = Unpacked(reply.arguments().value(0)).toMap();
        out.connected = p.value(QStringLiteral("Connected")).toBool();
        out.chip = p.value(QStringLiteral("ChipId")).toUInt();
        out.firmware = p.value(QStringLiteral("FirmwareVersion")).toUInt();
        const QVariant filters = Unpacked(p.value(QStringLiteral("Filters")));
        QList<uint> words;
        // A D-Bus array can arrive still marshalled as a QDBusArgument, which has to be streamed
        // out, or as a ready list.
        if (filters.canConvert<QDBusArgument>()) {
            filters.value<QDBusArgument>() >> words;
        } else {
            words = filters.value<QList<uint>>();
        }
        // Stops at the shorter of the two: with 4 words, filters 4 to 15 keep the value they had,
        // and words past the sixteenth are dropped.
        for (size_t i = 0; i < out.filters.size() && i < static_cast<size_t>(words.size()); ++i) {
            out.filters[i] = words[static_cast<qsizetype>(i)];
        }
        out.preset = p.value(QStringLiteral("CurrentPreset")).toInt();
        out.edited = p.value(QStringLiteral("Edited")).toBool();
        out.bankFolder = p.value(QStringLiteral("BankFolder")).toString().toStdString();
        return "";
    }

    std::string SetEntries(const std::vector<std::pair<std::string, int>>& entries) override {
        QVariantMap map;
        // The map holds a name once, so a repeated one keeps its last value, and the order of
        // entries is not carried over.
        for (const auto& [name, value] : entries) map.insert(QString::fromStdString(name), value);
        QDBusMessage reply;
        return Call(QLatin1String(kInterface), QStringLiteral("SetEntries"), {map}, reply);
    }

    std::string LoadPreset(int preset) override {
        QDBusMessage reply;
        return Call(QLatin1String(kInterface), QStringLiteral("LoadPreset"), {preset, false},
                    reply);
    }

    std::string ImportPreset(const std::string& json) override {
        QDBusMessage reply;
        return Call(QLatin1String(kInterface), QStringLiteral("ImportPreset"),
                    {QString::fromStdString(json)}, reply);
    }

    std::string SavePreset() override {
        QDBusMessage reply;
        return Call(QLatin1String(kInterface), QStringLiteral("SavePreset"), {}, reply);
    }

    std::string RenamePreset(int preset, const std::string& utf8Name) override {
        QDBusMessage reply;
        return Call(QLatin1String(kInterface), QStringLiteral("RenamePreset"),
                    {preset, QString::fromStdString(utf8Name)}, reply);
    }

    std::string Quit(bool keepEdits) override {
        QDBusMessage reply;
        return Call(QLatin1String(kInterface), QStringLiteral("Quit"), {keepEdits}, reply);
    }

  private:
    // Strips one variant wrapper, or demarshals a map still in wire form; other values, non-map
    // arguments included, come back unchanged for the caller to read.
    static QVariant Unpacked(const QVariant& v) {
        if (v.canConvert<QDBusVariant>()) return v.value<QDBusVariant>().variant();
        if (v.canConvert<QDBusArgument>()) {
            const QDBusArgument arg = v.value<QDBusArgument>();
            if (arg.currentType() == QDBusArgument::MapType) {
                QVariantMap map;
                arg >> map;
                return map;
            }
        }
        return v;
    }

    std::string Call(const QString& interface, const QString& method, const QVariantList& args,
                     QDBusMessage& reply) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QLatin1String(kBusName), QLatin1String(kObjectPath), interface, method);
        call.setArguments(args);
        reply = bus_.call(call, QDBus::Block, kCallTimeoutMs);
        if (reply.type() != QDBusMessage::ErrorMessage) return "";
        const std::string message = reply.errorMessage().toStdString();
        // An error without a message falls back to its name, so that a failure is not taken for
        // the empty string of success.
        return message.empty() ? reply.errorName().toStdString() : message;
    }

    QDBusConnection bus_;
};

}  // namespace

std::unique_ptr<Panel> FindPanel() {
    // QtDBus wants an application object for its connection's thread; velmoractl has no other
    // use for one.
    static int argc = 1;
    // QCoreApplication refers to argc and argv for its whole life, so they are static.
    static char name[] = "velmoractl";
    static char* argv[] = {name, nullptr};
    // Without an address there is no session bus: none is launched for velmoractl.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) return nullptr;
    if (QCoreApplication::instance() == nullptr) new QCoreApplication(argc, argv);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr) return nullptr;
    // A failed query reads as false here, the same as no panel.
    if (!bus.interface()->isServiceRegistered(QLatin1String(kBusName)).value()) return nullptr;
    return std::make_unique<BusPanel>(bus);
}

}  // namespace ctl

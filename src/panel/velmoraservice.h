// The panel on the session bus: org.velmora.Velmora1 for scripts and velmoractl, and
// org.freedesktop.Application so that a second start raises this window instead of opening its
// own. The interface's contract is res/dbus/org.velmora.Velmora1.xml.
#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusContext>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <functional>
#include <vector>

#include "session/session.h"

class CDeviceDriver;
class CPanelChanges;
class CVelmoraDlg;

namespace velmoraservice {

inline constexpr const char* kBusName = "org.velmora.Velmora";
inline constexpr const char* kObjectPath = "/org/velmora/Velmora";
inline constexpr const char* kInterface = "org.velmora.Velmora1";
// Raised by one with a change that would break a script, never by an addition.
inline constexpr unsigned kApiVersion = 1;

enum class Claim {
    Owner,      // this program holds the bus name
    NoBus,      // no session bus: the panel runs alone, as without the service
    OtherRuns,  // another panel holds it and was asked to show its window
    OtherMute,  // another panel holds it and did not answer
};
// Takes the bus name, or asks its holder to show its window. `message` says what happened when
// the program should end.
Claim ClaimBusName(QString& message, const QString& busName = QLatin1String(kBusName));

}  // namespace velmoraservice

class CVelmoraService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.velmora.Velmora1")
    Q_PROPERTY(uint ApiVersion READ ApiVersion)
    Q_PROPERTY(bool Connected READ Connected)
    Q_PROPERTY(uint ChipId READ ChipId)
    Q_PROPERTY(uint FirmwareVersion READ FirmwareVersion)
    Q_PROPERTY(QList<uint> Filters READ Filters)
    Q_PROPERTY(int CurrentPreset READ CurrentPreset)
    Q_PROPERTY(QString CurrentPresetName READ CurrentPresetName)
    Q_PROPERTY(bool Edited READ Edited)
    Q_PROPERTY(QString BankFolder READ BankFolder)

  public:
    // The second front of the window's session and processor; it shows nothing and asks nobody.
    explicit CVelmoraService(CVelmoraDlg& window);
    // Puts the object on the session bus, where the name was claimed; false when it cannot be.
    bool Register();

    uint ApiVersion() const { return velmoraservice::kApiVersion; }
    bool Connected() const;
    uint ChipId() const;
    uint FirmwareVersion() const;
    QList<uint> Filters() const;
    int CurrentPreset() const;
    QString CurrentPresetName() const;
    bool Edited() const;
    QString BankFolder() const;

    // Shows and raises the window (org.freedesktop.Application's Activate).
    void Raise();

  public Q_SLOTS:
    QVariantMap GetEntries(const QStringList& names);
    void SetEntries(const QVariantMap& entries);
    void LoadPreset(int index, bool discardEdits);
    void LoadPresetByName(const QString& name, bool discardEdits);
    void SavePreset();
    void OverwritePreset();
    QString ExportPreset();
    void ImportPreset(const QString& json);
    void RenamePreset(int index, const QString& name);
    void CopyPreset(int target);
    void DownLoad();
    // Ends the panel as its window's Quit does, asking nothing: refused over unsaved edits unless
    // `keepEdits`, which keeps them for the next start as a logout does.
    void Quit(bool keepEdits);

  Q_SIGNALS:
    void DeviceChanged(bool connected, uint chipId, uint firmwareVersion);
    void PresetChanged(int index, const QString& name);
    void EntriesChanged(const QVariantMap& entries);
    void EditedChanged(bool edited);

  private:
    struct Seen {
        bool connected = false;
        uint chip = 0, firmware = 0;
        QList<uint> filters;
        int preset = -1;
        QString name;
        std::vector<int> values;  // every entry, in AllEntries order
        bool edited = false;
    };
    Seen Look() const;
    // Compares with what was last seen and says what changed, on the bus.
    void Follow();
    void AnnounceProperties(const QVariantMap& changed);
    // Sends the error reply to a call from the bus; false so that a method can return it.
    bool Refuse(const char* error, const QString& message);
    bool MayLeavePreset(bool discardEdits);
    // False, with Busy sent, while the window waits for its user's answer.
    bool MayChange();
    void Save(bool overwrite);

    velmora::Session& session_;
    CDeviceDriver& driver_;
    const CPanelChanges& changes_;
    std::function<void()> raise_;

  public:
    // The window's Quit, which asks about unsaved edits (the desktop's quit action).
    void QuitAsking();

  private:
    std::function<void()> quit_, quitKeepingEdits_;
    Seen seen_;
    bool looked_ = false;
};

// org.freedesktop.Application on the same object.
class CApplicationAdaptor : public QDBusAbstractAdaptor {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

  public:
    explicit CApplicationAdaptor(CVelmoraService& service);

  public Q_SLOTS:
    void Activate(const QVariantMap& platformData);
    void Open(const QStringList& uris, const QVariantMap& platformData);
    void ActivateAction(const QString& name, const QVariantList& parameter,
                        const QVariantMap& platformData);

  private:
    CVelmoraService& service_;
};

/*
 * Offers the running panel on the D-Bus session bus. At start the bus name is claimed; when
 * another panel holds it, that panel is asked to raise its window instead. The service works on
 * the window's own session and driver, so a caller's change shows in the pages like the user's.
 * Slots check their arguments first and answer a refusal with a named error. Each report of a
 * change ends in one comparison of the present state with the last one seen, and the differences
 * go out as signals.
 */
#include "velmoraservice.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusSignature>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QDir>
#include <QTimer>

#include "core/entrymap.h"
#include "core/format.h"
#include "core/presetjson.h"
#include "core/presetnames.h"
#include "presetactions.h"
#include "velmoradlg.h"

namespace {

// The filters are sixteen consecutive status words, 8 to 23.
constexpr int kFirstFilterWord = 8;
constexpr int kFilters = 16;
constexpr int kActivateTimeoutMs = 5000;

// Callers tell refusals apart by these names, so they belong to the bus interface as much as the
// slots do: a renamed one breaks programs that test for it.
const char* const kInvalidEntry = "org.velmora.Velmora1.Error.InvalidEntry";
const char* const kUnknownPreset = "org.velmora.Velmora1.Error.UnknownPreset";
const char* const kUnsavedEdits = "org.velmora.Velmora1.Error.UnsavedEdits";
const char* const kInvalidPreset = "org.velmora.Velmora1.Error.InvalidPreset";
const char* const kInvalidName = "org.velmora.Velmora1.Error.InvalidName";
const char* const kFailed = "org.velmora.Velmora1.Error.Failed";
const char* const kInvalidTarget = "org.velmora.Velmora1.Error.InvalidTarget";
const char* const kBusy = "org.velmora.Velmora1.Error.Busy";
const char* const kConflict = "org.velmora.Velmora1.Error.Conflict";
// Writes that another program keeps changing the preset between are given up after this many.
constexpr int kOverwriteTries = 3;

QString FromStd(const std::string& text) {
    return QString::fromStdString(text);
}

// Preset names hold one byte per character. Read as UTF-8, as FromStd does, a name with a byte
// above 0x7F would come out wrong.
QString FromLatin1(const std::string& text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// Every entry of every page, live ones (equaliser, canceller) too, in tab and block order.
const std::vector<velmora::EntryRef>& AllEntries() {
    // Built at the first call and never changed after it. Follow relies on that: a position in
    // Seen::values stands for the same entry in each picture.
    static const std::vector<velmora::EntryRef> all = [] {
        std::vector<velmora::EntryRef> refs;
        for (int page = 0; page < velmora::kPageCount; ++page) {
            const int n = static_cast<int>(velmora::TableOf(page).entries.size());
            for (int e = 0; e < n; ++e) refs.push_back({page, e});
        }
        return refs;
    }();
    return all;
}

// A string from the bus in a message, as every refusal quotes one; only its start is converted.
QString Quoted(const QString& text) {
    constexpr qsizetype kConverted = 61;  // enough for the quote to say it was cut
    // The cut comes before the conversion, so a string of a million characters costs no more than
    // one of 61.
    return FromStd(velmora::QuotedName(text.left(kConverted).toStdString()));
}

// What a value from the bus is, as D-Bus names its types.
QString TypeOf(const QVariant& value) {
    switch (value.metaType().id()) {
        case QMetaType::QString:
            return QStringLiteral("a string ") + Quoted(value.toString());
        case QMetaType::Double:
            return QStringLiteral("a fraction (%1)").arg(value.toDouble());
        case QMetaType::Bool:
            return value.toBool() ? QStringLiteral("a boolean (true)")
                                  : QStringLiteral("a boolean (false)");
        case QMetaType::QByteArray:
            return QStringLiteral("an array of bytes");
        case QMetaType::QStringList:
        case QMetaType::QVariantList:
            return QStringLiteral("an array");
        case QMetaType::QVariantMap:
            return QStringLiteral("a dictionary");
        default:
            break;
    }
    // Containers that Qt has no ready type for stay a QDBusArgument, and the start of the
    // signature tells them apart: "a{si}" is a dictionary, "ai" an array, "(ii)" a structure. The
    // test for "a{" has to come before the one for "a", which dictionaries would match too.
    if (value.canConvert<QDBusArgument>()) {
        const QString signature = value.value<QDBusArgument>().currentSignature();
        if (signature.startsWith(QStringLiteral("a{"))) return QStringLiteral("a dictionary");
        if (signature.startsWith(QLatin1Char('a'))) return QStringLiteral("an array");
        if (signature.startsWith(QLatin1Char('('))) return QStringLiteral("a structure");
    }
    if (value.canConvert<QDBusObjectPath>()) return QStringLiteral("an object path");
    if (value.canConvert<QDBusSignature>()) return QStringLiteral("a type signature");
    if (value.canConvert<QDBusVariant>()) return QStringLiteral("a variant");
    if (value.canConvert<QDBusUnixFileDescriptor>()) return QStringLiteral("a file descriptor");
    return QStringLiteral("a value of another type");
}

// A value from the bus as the entry check takes it: integers of any width are numbers, quoted as
// given; anything else is named by its type.
velmora::GivenEntry Given(const QString& name, const QVariant& value) {
    // The number stays empty unless the value is an integer, which is how the check can tell a
    // wrong type from a number; the last field is the text a refusal quotes.
    velmora::GivenEntry given{name.toStdString(), std::nullopt, {}};
    switch (value.metaType().id()) {
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::LongLong:
            given.number = value.toLongLong();
            given.shown = std::to_string(*given.number);
            return given;
        case QMetaType::UInt:
        case QMetaType::UShort:
        case QMetaType::UChar:
        case QMetaType::ULongLong: {
            const qulonglong u = value.toULongLong();
            // The largest unsigned value, 18446744073709551615, would turn into -1 in a plain
            // cast. It is held at 9223372036854775807 instead, while the quoted text keeps the
            // digits the caller sent.
            given.number = u > static_cast<qulonglong>(std::numeric_limits<long long>::max())
                               ? std::numeric_limits<long long>::max()
                               : static_cast<long long>(u);
            given.shown = std::to_string(u);
            return given;
        }
        default:
            given.shown = TypeOf(value).toStdString();
            return given;
    }
}

QString NoPreset(int index) {
    return QStringLiteral("no preset %1; presets are 0 to %2")
        .arg(index)
        .arg(velmora::kPresetCount - 1);
}

// Refusals in one message: the first ten lines, and how many more.
QString Lines(const std::vector<std::string>& lines) {
    return FromStd(velmora::JoinBounded(lines, "\n"));
}

}  // namespace

namespace velmoraservice {

// Blocks until the bus and, if need be, the other panel have answered. The message is filled for
// the two results that mean another panel runs; with NoBus and Owner it is left as it was.
Claim ClaimBusName(QString& message, const QString& busName) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr) return Claim::NoBus;
    // Without queueing, a second panel learns at once that the name is taken, rather than becoming
    // its owner later when the first one ends. Refusing replacement keeps a later program from
    // taking the name away from this panel.
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        bus.interface()->registerService(busName, QDBusConnectionInterface::DontQueueService,
                                         QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        return Claim::Owner;
    }
    QDBusMessage activate = QDBusMessage::createMethodCall(
        busName, QLatin1String(kObjectPath), QStringLiteral("org.freedesktop.Application"),
        QStringLiteral("Activate"));
    // Activate takes one dictionary of platform data; it has to be passed even when there is
    // nothing to say.
    activate << QVariantMap();
    // In the other panel this call arrives at CApplicationAdaptor::Activate, which raises the
    // window. The wait ends after five seconds, so a hung panel cannot hold up this start for
    // longer, and the timeout comes back as an error message.
    const QDBusMessage answer = bus.call(activate, QDBus::Block, kActivateTimeoutMs);
    if (answer.type() == QDBusMessage::ErrorMessage) {
        message = QStringLiteral(
                      "a panel is already running in this session, but it did not "
                      "answer: %1")
                      .arg(answer.errorMessage());
        return Claim::OtherMute;
    }
    message = QStringLiteral("a panel is already running in this session; its window was raised");
    return Claim::OtherRuns;
}

}  // namespace velmoraservice

// The window is the parent and so owns the service. Its driver and change notifier are taken by
// reference here, so both must have been created before the service is. The three functions are
// kept as members so that a timer can run them after a reply has gone.
CVelmoraService::CVelmoraService(CVelmoraDlg& window)
    : QObject(&window),
      session_(window.Session()),
      driver_(window.Driver()),
      changes_(window.Changes()),
      raise_([&window] { window.Raise(); }),
      quit_([&window] { window.Quit(); }),
      quitKeepingEdits_([&window] { window.EndKeepingEdits(); }) {
    // No pointer is kept: the adaptor becomes a child of the service, which deletes it, and
    // ExportAdaptors in Register finds it among the children.
    new CApplicationAdaptor(*this);
}

// False when the object could not be put on the bus; then no change is followed either, as nobody
// could hear of it.
bool CVelmoraService::Register() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    const bool registered = bus.registerObject(
        QLatin1String(velmoraservice::kObjectPath), this,
        QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals |
            QDBusConnection::ExportAllProperties | QDBusConnection::ExportAdaptors);
    // Whoever changed the pages, the preset or the device, the window says so.
    if (registered) {
        const CPanelChanges& changes = changes_;
        connect(&changes, &CPanelChanges::Changed, this, [this] { Follow(); });
        // Changes are told from what the made window shows.
        connect(&changes, &CPanelChanges::Ready, this, [this] {
            // Forgetting the last picture makes the next Follow take a new one without a signal.
            // Otherwise the filling of the pages at start would be announced as edits.
            looked_ = false;
            Follow();
        });
        // When the window was made before this call, Ready may already have passed, so the first
        // picture is taken here.
        if (changes.IsReady()) Follow();
    }
    return registered;
}

bool CVelmoraService::Connected() const {
    // There is no link when the window was given no bus. Connected counts as true for exactly 1,
    // so another result of the link reads as not connected.
    return driver_.Link() != nullptr && driver_.Link()->Connected() == 1;
}

uint CVelmoraService::ChipId() const {
    // Without a link the answer is 0, here and for the firmware version.
    return driver_.Link() ? driver_.Link()->ChipId() : 0;
}

uint CVelmoraService::FirmwareVersion() const {
    return driver_.Link() ? driver_.Link()->FirmwareVersion() : 0;
}

// The list has sixteen words with or without a link; they are zeros without one. Losing the link
// therefore shows in Follow as changed values, not as a shorter list.
QList<uint> CVelmoraService::Filters() const {
    QList<uint> words;
    for (int i = 0; i < kFilters; ++i) {
        const usb::UsbLink* link = driver_.Link();
        words << (link ? static_cast<uint>(link->StatusWord(kFirstFilterWord + i)) : 0u);
    }
    return words;
}

int CVelmoraService::CurrentPreset() const {
    return session_.Current();
}

QString CVelmoraService::CurrentPresetName() const {
    return FromLatin1(session_.Name(session_.Current()));
}

bool CVelmoraService::Edited() const {
    return session_.Edited();
}

QString CVelmoraService::BankFolder() const {
    // The bank's files are read from and saved to the working directory.
    return QDir::currentPath();
}

void CVelmoraService::Raise() {
    raise_();
}

// Sends the error in place of the slot's normal reply; in a call from inside the program it sends
// nothing. The result is false each time, so that a check can refuse and return in one statement.
// The slot has to stop its work itself, and one call should be refused once.
bool CVelmoraService::Refuse(const char* error, const QString& message) {
    if (calledFromDBus()) sendErrorReply(QLatin1String(error), message);
    return false;
}

QVariantMap CVelmoraService::GetEntries(const QStringList& names) {
    // One copy of the state serves the whole answer, so the values belong to the same moment.
    const velmora::PanelState state = session_.Shown();
    QVariantMap values;
    // No names means all entries.
    if (names.isEmpty()) {
        for (const velmora::EntryRef& ref : AllEntries()) {
            values.insert(FromStd(ref.Name()), velmora::StateValue(state, ref));
        }
        return values;
    }
    std::vector<std::string> unknown;
    for (const QString& name : names) {
        const std::optional<velmora::EntryRef> ref = velmora::FindEntry(name.toStdString());
        if (ref) {
            // The key is the name as the caller wrote it, so the caller finds each value under its
            // own text.
            values.insert(name, velmora::StateValue(state, *ref));
        } else {
            unknown.push_back("unknown entry " + Quoted(name).toStdString());
        }
    }
    // All unknown names are gathered before refusing, so one reply lists them together. Over the
    // bus the error takes the place of the map: a caller with one wrong name gets no values.
    if (!unknown.empty()) Refuse(kInvalidEntry, Lines(unknown));
    return values;
}

// An open box runs an event loop of its own, so bus calls still arrive while the user is being
// asked. The slots that change values or presets pass through here before they touch the session.
bool CVelmoraService::MayChange() {
    if (!session_.Asking()) return true;
    return Refuse(kBusy, QStringLiteral("the window is waiting for its user to answer a question; "
                                        "nothing was changed, try again once it is answered"));
}

void CVelmoraService::SetEntries(const QVariantMap& entries) {
    if (!MayChange()) return;
    std::vector<velmora::GivenEntry> given;
    // The map as it came over the bus keeps a name given twice, which the check refuses; the
    // QVariantMap would hold only the last.
    const QVariant wire = calledFromDBus() ? message().arguments().value(0) : QVariant();
    // A call from inside the program has no message, so the value is invalid and the map passed as
    // argument is used instead.
    if (wire.canConvert<QDBusArgument>()) {
        const QDBusArgument arg = wire.value<QDBusArgument>();
        // The argument is read as a stream, in the order it was written: map, entry, key, value.
        // Each begin needs its end before the next entry can be read.
        arg.beginMap();
        while (!arg.atEnd()) {
            QString name;
            QDBusVariant value;
            arg.beginMapEntry();
            arg >> name >> value;
            arg.endMapEntry();
            // The value comes wrapped in a D-Bus variant; what is inside it is what gets checked.
            given.push_back(Given(name, value.variant()));
        }
        arg.endMap();
    } else {
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            given.push_back(Given(it.key(), it.value()));
        }
    }
    const velmora::CheckedEntries checked = velmora::CheckGivenEntries(given, false);
    // One refused entry stops the whole call before the session is touched, so the caller never
    // has to find out which half was set.
    if (!checked.refused.empty()) {
        Refuse(kInvalidEntry, QStringLiteral("nothing was set: ") + Lines(checked.refused));
        return;
    }
    // As if the user moved each control: the pages show the values and the next pushes send them.
    session_.SetEntries(checked.values);
    // Looking at once sends the change signals ahead of this call's reply. When the window reports
    // the same change a little later, the comparison finds nothing new and stays silent.
    Follow();
}

bool CVelmoraService::MayLeavePreset(bool discardEdits) {
    if (discardEdits || !session_.Edited()) return true;
    return Refuse(kUnsavedEdits,
                  QStringLiteral("preset %1 \"%2\" has edits that were not saved; save them first, "
                                 "or load with discardEdits true")
                      .arg(CurrentPreset())
                      .arg(CurrentPresetName()));
}

void CVelmoraService::LoadPreset(int index, bool discardEdits) {
    // The checks run from the general to the particular: a waiting question, then the index, then
    // the edits. Nothing has changed when one of them refuses.
    if (!MayChange()) return;
    if (index < 0 || index >= velmora::kPresetCount) {
        Refuse(kUnknownPreset, NoPreset(index));
        return;
    }
    if (!MayLeavePreset(discardEdits)) return;
    // The window would ask about the edits; the caller has answered already. Edits discarded on
    // the preset already shown show it as saved.
    if (index == session_.Current()) {
        // Unsaved edits get this far just when the caller agreed to lose them. Without edits,
        // loading the preset already shown changes nothing.
        if (discardEdits && session_.Edited()) session_.Discard();
    } else {
        session_.Load(index, velmora::Session::Leave::Discard);
    }
    Follow();
}

void CVelmoraService::LoadPresetByName(const QString& name, bool discardEdits) {
    // A longer string names no preset; it is not converted whole.
    const bool fits = name.size() <= static_cast<qsizetype>(velmora::kNameLength) &&
                      QString::fromLatin1(name.toLatin1()) == name;
    // Characters outside Latin-1 would be replaced in the conversion, and a name such as "€" could
    // then match a preset called "?". Converting there and back and comparing rules such a name
    // out first.
    const QByteArray latin1 = fits ? name.toLatin1() : QByteArray();
    for (int i = 0; fits && i < velmora::kPresetCount; ++i) {
        if (latin1.toStdString() == session_.Name(i)) {
            // The lowest index wins if two presets share a name. LoadPreset makes the checks for a
            // waiting question and for unsaved edits.
            LoadPreset(i, discardEdits);
            return;
        }
    }
    Refuse(kUnknownPreset, QStringLiteral("no preset is named %1").arg(Quoted(name)));
}

void CVelmoraService::SavePreset() {
    Save(false);
}

void CVelmoraService::OverwritePreset() {
    Save(true);
}

void CVelmoraService::Save(bool overwrite) {
    if (!MayChange()) return;
    // Holds the other program's record that the caller agrees to replace; empty on the first try,
    // so that a conflict is noticed at all.
    std::optional<velmora::PresetRecord> seen;
    // With overwrite, the first try finds the conflict and the second replaces the record it
    // returned. If that record changed again in between, the third try goes against the newer one;
    // a third conflict ends the loop and is refused below.
    for (int tries = 0; tries < kOverwriteTries; ++tries) {
        const velmora::Session::SaveOutcome outcome = session_.Save(seen ? &*seen : nullptr);
        if (!outcome.movedTo.empty()) {
            // The caller gets no box, so the place of the old file goes into the session's
            // warning, which the window shows in its notes. This stands before the switch because
            // the old file may have been moved even when the new one was not written.
            session_.SetWriteWarning(
                "the preset file could not be read as a bank of presets, so "
                "it was kept as " +
                outcome.movedTo);
        }
        switch (outcome.result) {
            case velmora::Session::SaveOutcome::Result::Saved:
                Follow();
                return;
            case velmora::Session::SaveOutcome::Result::Failed:
                Refuse(kFailed,
                       QStringLiteral("the presets were not saved: ") + FromStd(outcome.why));
                return;
            case velmora::Session::SaveOutcome::Result::Conflict:
                if (!overwrite) {
                    Refuse(kConflict,
                           QStringLiteral("another program changed preset %1 in %2 after the "
                                          "panel loaded it; nothing was saved (OverwritePreset "
                                          "replaces that change, LoadPreset with discardEdits "
                                          "shows it)")
                               .arg(CurrentPreset())
                               .arg(BankFolder()));
                    return;
                }
                // Leaves the switch and tries again, now naming the change to be replaced.
                seen = outcome.theirs;
        }
    }
    Refuse(kConflict, QStringLiteral("another program keeps changing preset %1; nothing was saved")
                          .arg(CurrentPreset()));
}

QString CVelmoraService::ExportPreset() {
    return FromStd(session_.Export());
}

void CVelmoraService::ImportPreset(const QString& json) {
    if (!MayChange()) return;
    // Each UTF-16 unit is at least one byte of UTF-8: a longer string is refused unconverted.
    if (const std::string problem = velmora::PresetSizeProblem(static_cast<size_t>(json.size()));
        !problem.empty()) {
        Refuse(kInvalidPreset, FromStd(problem));
        return;
    }
    // The session is given a view into these bytes, so they must stay alive until Import returns.
    const QByteArray text = json.toUtf8();
    // Whole or nothing; the name is part of the edit: Save writes it, Discard drops it. A name
    // another preset has, or a number, is not taken and the preset keeps its own, as velmoractl's
    // import says.
    const velmora::Session::Imported imported =
        session_.Import(std::string_view(text.constData(), text.size()), true);
    // A failure of the import as a whole comes as one text, refused parts as a list of lines. Both
    // have to be empty before the import counts as done.
    if (!imported.error.empty()) {
        Refuse(kInvalidPreset, FromStd(imported.error));
        return;
    }
    if (!imported.refused.empty()) {
        Refuse(kInvalidPreset, QStringLiteral("nothing was imported: ") + Lines(imported.refused));
        return;
    }
    Follow();
}

void CVelmoraService::RenamePreset(int index, const QString& name) {
    if (!MayChange()) return;
    if (index < 0 || index >= velmora::kPresetCount) {
        Refuse(kUnknownPreset, NoPreset(index));
        return;
    }
    // CheckNewName fills this with the converted name. For a name that is too long it stays empty,
    // but then there is a problem text and Rename is not reached.
    std::string latin1;
    // A name longer than a name is refused unconverted.
    const std::string problem =
        name.size() > static_cast<qsizetype>(velmora::kNameLength)
            ? velmora::Format("a name has at most %zu characters; this one has %lld",
                              velmora::kNameLength, static_cast<long long>(name.size()))
            : velmora::CheckNewName(session_.Bank(), index, name.toStdString(), latin1);
    if (!problem.empty()) {
        Refuse(kInvalidName, FromStd(problem));
        return;
    }
    const std::string error = session_.Rename(index, latin1);
    // There is no return after this refusal: the comparison below runs in any case, so listeners
    // hear whatever the session shows now.
    if (!error.empty()) Refuse(kFailed, FromStd(error));
    Follow();
}

void CVelmoraService::CopyPreset(int target) {
    if (!MayChange()) return;
    if (target < 0 || target >= velmora::kPresetCount) {
        Refuse(kUnknownPreset, NoPreset(target));
        return;
    }
    // The source is always the preset shown, so a copy needs a target other than that one.
    if (target == CurrentPreset()) {
        Refuse(kInvalidTarget,
               QStringLiteral("preset %1 is the one shown; copy it to another preset").arg(target));
        return;
    }
    const std::string error = session_.CopyTo(target);
    if (!error.empty()) Refuse(kFailed, FromStd(error));
}

void CVelmoraService::DownLoad() {
    // The same step as the window's download button. It does not touch the session, so it needs no
    // check for a waiting question.
    driver_.PrimeLastHandled();
}

void CVelmoraService::Quit(bool keepEdits) {
    if (!MayChange()) return;
    // The caller must choose: with edits and without keepEdits the panel goes on running, and the
    // error names the preset concerned.
    if (!keepEdits && session_.Edited()) {
        Refuse(kUnsavedEdits,
               QStringLiteral("preset %1 \"%2\" has edits that were not saved; save them first, "
                              "or quit with keepEdits true to keep them for the next start")
                   .arg(CurrentPreset())
                   .arg(CurrentPresetName()));
        return;
    }
    // After the reply has gone.
    QTimer::singleShot(0, this, keepEdits ? quitKeepingEdits_ : quit_);
}

// Serves the desktop's quit action, whose sender cannot decide about edits. So unlike Quit it
// refuses nothing and leaves the question to the window.
void CVelmoraService::QuitAsking() {
    // The reply goes first: the window may ask its user before it ends.
    QTimer::singleShot(0, this, quit_);
}

// Collects in one picture all that the signals and properties report, read through the same
// getters the bus uses. The values are in the order of AllEntries, which Follow needs to name
// them.
CVelmoraService::Seen CVelmoraService::Look() const {
    Seen now;
    now.connected = Connected();
    now.chip = ChipId();
    now.firmware = FirmwareVersion();
    now.filters = Filters();
    now.preset = CurrentPreset();
    now.name = CurrentPresetName();
    const velmora::PanelState state = session_.Shown();
    for (const velmora::EntryRef& ref : AllEntries()) {
        now.values.push_back(velmora::StateValue(state, ref));
    }
    now.edited = Edited();
    return now;
}

void CVelmoraService::Follow() {
    const Seen now = Look();
    // The first picture has nothing to be compared with. It is stored without a signal.
    if (!looked_) {
        seen_ = now;
        looked_ = true;
        return;
    }
    QVariantMap changed;
    // The three device values travel together: if just the firmware version differs, the other two
    // are sent again, so a listener gets a matching set.
    if (now.connected != seen_.connected || now.chip != seen_.chip ||
        now.firmware != seen_.firmware) {
        changed[QStringLiteral("Connected")] = now.connected;
        changed[QStringLiteral("ChipId")] = now.chip;
        changed[QStringLiteral("FirmwareVersion")] = now.firmware;
        emit DeviceChanged(now.connected, now.chip, now.firmware);
    }
    if (now.filters != seen_.filters) {
        // QVariant has no constructor for a list of this type, so it is wrapped explicitly.
        changed[QStringLiteral("Filters")] = QVariant::fromValue(now.filters);
    }
    // The name is compared too, so renaming the preset shown is announced with its index
    // unchanged.
    if (now.preset != seen_.preset || now.name != seen_.name) {
        changed[QStringLiteral("CurrentPreset")] = now.preset;
        changed[QStringLiteral("CurrentPresetName")] = now.name;
        emit PresetChanged(now.preset, now.name);
    }
    QVariantMap entries;
    for (size_t i = 0; i < now.values.size(); ++i) {
        // Both lists were filled from AllEntries, so they are equally long and position i is the
        // same entry in each.
        if (now.values[i] != seen_.values[i]) {
            entries.insert(FromStd(AllEntries()[i].Name()), now.values[i]);
        }
    }
    // Entries are not properties of the service; they have this signal alone and stay out of the
    // property message.
    if (!entries.isEmpty()) emit EntriesChanged(entries);
    if (now.edited != seen_.edited) {
        changed[QStringLiteral("Edited")] = now.edited;
        emit EditedChanged(now.edited);
    }
    seen_ = now;
    // One message carries all changed properties of this look. Going from an edited preset 3 to
    // preset 4 with the edits discarded puts the index, the name and Edited into it together,
    // beside the separate signals.
    if (!changed.isEmpty()) AnnounceProperties(changed);
}

void CVelmoraService::AnnounceProperties(const QVariantMap& changed) {
    // Qt does not send this standard signal for exported properties by itself; without it,
    // programs that cache property values would keep old ones.
    QDBusMessage signal = QDBusMessage::createSignal(
        QLatin1String(velmoraservice::kObjectPath),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"));
    // The last argument lists properties that changed without their value being given. It is empty
    // because the new values are in the map.
    signal << QLatin1String(velmoraservice::kInterface) << changed << QStringList();
    QDBusConnection::sessionBus().send(signal);
}

CApplicationAdaptor::CApplicationAdaptor(CVelmoraService& service)
    : QDBusAbstractAdaptor(&service), service_(service) {}

void CApplicationAdaptor::Activate(const QVariantMap&) {
    // A second start of the panel ends up here through ClaimBusName, and takes the reply as proof
    // that this panel is alive.
    service_.Raise();
}

void CApplicationAdaptor::Open(const QStringList&, const QVariantMap&) {
    // The panel opens no files: it shows its window.
    service_.Raise();
}

void CApplicationAdaptor::ActivateAction(const QString& name, const QVariantList&,
                                         const QVariantMap&) {
    // The desktop entry's one action; any other name shows the window.
    if (name == QLatin1String("quit")) {
        service_.QuitAsking();
    } else {
        service_.Raise();
    }
}

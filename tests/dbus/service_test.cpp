// The panel's service on a real session bus, called from a connection of its own as a script
// would: what a call shows and sends, what a bad call changes (nothing), the signals, the
// interface as the repository describes it, and a second start of the panel.
#include <unistd.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QXmlStreamReader>
#include <nlohmann/json.hpp>
#include <random>

#include "core/entrymap.h"
#include "core/format.h"
#include "core/presetbank.h"
#include "livetest.h"
#include "mountedfolder.h"
#include "presetactions.h"
#include "recovery.h"
#include "velmoraservice.h"

namespace {

using namespace velmoraservice;

// connectToBus gives back the open connection when the name is known, so calls and signal
// subscriptions share one connection, apart from the process's default one.
QDBusConnection Client() {
    return QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                         QStringLiteral("velmora-test-client"));
}

// A call as another program makes it; the window's event loop runs until the answer is in.
QDBusMessage Call(const QString& method, const QVariantList& args = {},
                  const QString& interface = QLatin1String(kInterface)) {
    QDBusMessage m = QDBusMessage::createMethodCall(QLatin1String(kBusName),
                                                    QLatin1String(kObjectPath), interface, method);
    m.setArguments(args);
    // Generous: a megabyte of refused keys takes seconds under the sanitizers; no speed is
    // asserted.
    QDBusPendingCall pending = Client().asyncCall(m, 30000);
    // The service lives in this same thread, so a call that blocked without running events would
    // wait for an answer the thread could not give. The wait is a second longer than the call's
    // own 30 s, so a lost answer ends as the bus library's timeout error and not as an unfinished
    // call.
    QDBusPendingCallWatcher watcher(pending);
    EXPECT_TRUE(QTest::qWaitFor([&] { return watcher.isFinished(); }, 31000));
    return pending.reply();
}

// An error reply becomes an invalid QVariant, which converts to false, 0 or an empty string. A
// check for a true or non-empty value therefore also proves that the read worked.
QVariant Property(const char* name) {
    const QDBusMessage reply =
        Call(QStringLiteral("Get"), {QLatin1String(kInterface), QLatin1String(name)},
             QStringLiteral("org.freedesktop.DBus.Properties"));
    if (reply.type() != QDBusMessage::ReplyMessage) return {};
    // Get returns its value inside a D-Bus variant, so there are two layers to take off: the
    // QDBusVariant and the QVariant it holds.
    return reply.arguments().value(0).value<QDBusVariant>().variant();
}

// Keeps the signals a connection hears.
class SignalCatcher : public QObject {
    Q_OBJECT
  public:
    // Finds the oldest catch of that name, or null. The pointer leads into `messages`, so read
    // what is needed from it before the event loop runs again and another signal may be appended.
    const QDBusMessage* Named(const char* member) const {
        for (const QDBusMessage& m : messages) {
            if (m.member() == QLatin1String(member)) return &m;
        }
        return nullptr;
    }
    // In order of arrival and not cleared between steps, so a test that waits for a second signal
    // of the same name cannot use Named for it.
    QList<QDBusMessage> messages;

  public Q_SLOTS:
    // Takes the whole message and not its arguments, so this one slot fits signals of different
    // signatures.
    void Got(const QDBusMessage& m) { messages << m; }
};

// A map with a name twice, as a program may put it on the wire.
QVariant TwiceNamed() {
    // A QVariantMap holds a key once, so the map is written entry by entry into a raw argument.
    // Both 40 and 41 are in range for the entry, which leaves the repeated name as the one reason
    // to refuse it.
    QDBusArgument arg;
    arg.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QDBusVariant>());
    for (const int value : {40, 41}) {
        arg.beginMapEntry();
        arg << QStringLiteral("reverb.time") << QDBusVariant(value);
        arg.endMapEntry();
    }
    arg.endMap();
    return QVariant::fromValue(arg);
}

QString LongText() {
    // Far longer than the 2,000 characters an error message may have, so a refusal that quotes it
    // must cut it short.
    return QString(100000, QLatin1Char('x'));
}

// `count` names that are no entry, as a list or a map.
template <typename Container>
QVariant ManyNames(int count) {
    // The same names serve GetEntries as a list and SetEntries as a map. The refusal names ten of
    // them and counts the rest: 1,000 names end in "and 990 more", 10,000 in "and 9,990 more".
    Container names;
    for (int i = 0; i < count; ++i) {
        if constexpr (std::is_same_v<Container, QStringList>) {
            names << QStringLiteral("no.entry%1").arg(i);
        } else {
            names.insert(QStringLiteral("no.entry%1").arg(i), 1);
        }
    }
    return QVariant::fromValue(names);
}

// UnknownKeys(2) gives {"entries":{"k0":1,"k1":1}}. A key with a five-digit number takes 11
// characters with its comma, so the 90,000 keys used below come to just under 990,000 characters.
// That stays below the 1 MiB limit, and the text is refused for its names and not for its size.
QString UnknownKeys(int count) {
    QString text = QStringLiteral("{\"entries\":{");
    for (int i = 0; i < count; ++i) text += QStringLiteral("%1\"k%2\":1").arg(i ? "," : "").arg(i);
    return text + QStringLiteral("}}");
}

// The name must be a known entry that a slider shows, as neither lookup is checked before it is
// dereferenced. An entry shown in a list, such as delay.type, has to be read from its combo box.
int SliderPosition(CVelmoraDlg& w, const char* entry) {
    const velmora::EntryRef ref = *velmora::FindEntry(entry);
    return w.Page(ref.page)->GetTrackBar(ref.Table().SliderOf(ref.entry)->control)->GetPos();
}

// Gives each test a live window with the service on the bus, both in the test's own thread. A test
// first writes the files it needs, then calls Serve, and from then on can drive the panel over the
// bus, through its controls or through `service`.
class ServiceTest : public LiveLoopTest {
  protected:
    // Opens the window, takes the bus name and only then exports the service. Call WriteNames
    // before this where a test relies on preset names. `service` is null until this has run.
    CVelmoraDlg& Serve() {
        CVelmoraDlg& w = OpenLive();
        QString message;
        EXPECT_EQ(ClaimBusName(message), Claim::Owner) << message.toStdString();
        service = new CVelmoraService(w);
        EXPECT_TRUE(service->Register());
        Tick();
        SettlePushes();
        // The service's first look, which later ones are compared with.
        Settle(250);
        return w;
    }

    // What a call could change: the pages, the preset shown, the bank and names files, what the
    // processor is sent.
    struct Snapshot {
        // Holds both what the panel shows and the raw bytes of its two files, so a call that left
        // the window alone but rewrote a file still counts as a change.
        QVariantMap entries;
        int preset;
        bool edited;
        QByteArray bank, names;
        bool operator==(const Snapshot&) const = default;
    };
    // Asks the service object directly and not over the bus, so a snapshot adds no bus call of its
    // own to the one under test.
    Snapshot Take() {
        return {service->GetEntries({}), service->CurrentPreset(), service->Edited(),
                ReadFile(QStringLiteral("preset.dat")), ReadFile(QStringLiteral("presetname.txt"))};
    }

    // Names count from 1 while preset numbers count from 0: preset 0 is "Preset1", preset 5 is
    // "Preset6" and preset 99 is "Preset100". Many checks below rest on this shift. A space ends
    // each name, which is why they compare with "Preset1 " or " Preset8 ".
    void WriteNames() {
        QByteArray names;
        for (int i = 0; i < velmora::kPresetCount; ++i)
            names += "Preset" + QByteArray::number(i + 1) + " ";
        WriteFile(QStringLiteral("presetname.txt"), names);
    }

    // Preset `preset` saved with a reverb time of `time`, through the bus.
    void SaveReverbTime(int preset, int time) {
        // Loads without discarding, so the preset shown must have no unsaved edits when this is
        // called. The order matters: loading after SetEntries would replace the new value, and
        // SavePreset writes to whichever preset is shown. Afterwards `preset` stays the one shown,
        // without edits.
        ASSERT_EQ(Call(QStringLiteral("LoadPreset"), {preset, false}).type(),
                  QDBusMessage::ReplyMessage);
        ASSERT_EQ(Call(QStringLiteral("SetEntries"), {QVariantMap{{"reverb.time", time}}}).type(),
                  QDBusMessage::ReplyMessage);
        ASSERT_EQ(Call(QStringLiteral("SavePreset")).type(), QDBusMessage::ReplyMessage);
    }

    // Set by Serve. Calls through this pointer skip the bus, so they suit checks of state but say
    // nothing about how a message is decoded.
    CVelmoraService* service = nullptr;
};

TEST_F(ServiceTest, SetEntriesIsShownAndSentAsASliderMoveIs) {
    // The three values go out as three D-Bus integer types, a signed 32-bit, an unsigned 32-bit
    // and a byte, and all of them must be taken for whole numbers.
    CVelmoraDlg& w = Serve();
    const QDBusMessage reply =
        Call(QStringLiteral("SetEntries"),
             {QVariantMap{{QStringLiteral("reverb.time"), 55},
                          {QStringLiteral("fbc.lpf"), QVariant::fromValue<uint>(9000)},
                          {QStringLiteral("delay.type"), QVariant::fromValue<uchar>(3)}}});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(SliderPosition(w, "reverb.time"), 55);
    EXPECT_EQ(SliderPosition(w, "fbc.lpf"), 9000);
    // For an entry shown as a list the value is the item's index, so 3 selects the fourth item.
    EXPECT_EQ(w.Page(velmora::kPageDelay)->GetComboBox(1041)->GetCurSel(), 3);
    EXPECT_TRUE(Property("Edited").toBool());
    Tick();
    const std::vector<Sent> sent = TakeSent();
    // Searches the whole list, since a tick may send other words beside the ones looked for and
    // their order is not part of this test.
    const auto has = [&](Sent s) { return std::find(sent.begin(), sent.end(), s) != sent.end(); };
    // The filter's 9000 goes into the upper 16 bits above a 20 in the lower: 9000 is 0x2328, so
    // the word is 0x23280014.
    EXPECT_TRUE(has({517, 9000u << 16 | 20}));
    // The reverb time shares its word with other values. It sits in bits 16 to 23, so 55 (0x37)
    // between 80 and 70 gives 0x50374600, and the neighbours must come through unchanged.
    EXPECT_TRUE(has({192, 80u << 24 | 55u << 16 | 70u << 8}));
    // Read back as set, through the bus.
    const QDBusMessage got =
        Call(QStringLiteral("GetEntries"),
             {QStringList{QStringLiteral("reverb.time"), QStringLiteral("delay.type")}});
    // A map inside a reply arrives as a still encoded QDBusArgument, which qdbus_cast decodes.
    const QVariantMap values = qdbus_cast<QVariantMap>(got.arguments().value(0));
    EXPECT_EQ(values.value(QStringLiteral("reverb.time")).toInt(), 55);
    EXPECT_EQ(values.value(QStringLiteral("delay.type")).toInt(), 3);
}

TEST_F(ServiceTest, EveryBadCallIsRefusedNamingItsArgumentAndChangesNothing) {
    WriteNames();
    Serve();
    // The prefix for the short error names in the table: "InvalidEntry" is expected as
    // org.velmora.Velmora1.Error.InvalidEntry.
    const QString edited = QStringLiteral("org.velmora.Velmora1.Error.");
    // One bad call a row. To add a case, give it arguments that are wrong in a single way, so that
    // the expected name and text show which check refused it. Rows rely on the starting state,
    // preset 0 shown and the names of WriteNames: copying to preset 0 is refused as the one shown,
    // and "Preset5" is taken by preset 4.
    const struct {
        const char* method;
        QVariantList args;
        const char* error;  // after the interface's error prefix, or a whole name
        const char* names;  // what the message must quote
    } cases[] = {
        {"SetEntries", {QVariantMap{{"reverb.time", 999}}}, "InvalidEntry", "reverb.time"},
        {"SetEntries", {QVariantMap{{"reverb.time", -1}}}, "InvalidEntry", "reverb.time"},
        // Values as given, types as D-Bus names them.
        {"SetEntries",
         {QVariantMap{{"reverb.time", QVariant::fromValue<qulonglong>(~0ull)}}},
         "InvalidEntry",
         "reverb.time: 18446744073709551615 is out of range 0..100"},
        {"SetEntries", {QVariantMap{{"reverb.nothing", 1}}}, "InvalidEntry", "reverb.nothing"},
        {"SetEntries",
         {QVariantMap{{"reverb.time", "60"}}},
         "InvalidEntry",
         "reverb.time: expected a whole number, got a string \"60\""},
        {"SetEntries", {QVariantMap{{"reverb.time", 1.5}}}, "InvalidEntry", "got a fraction (1.5)"},
        {"SetEntries",
         {QVariantMap{{"reverb.time", true}}},
         "InvalidEntry",
         "got a boolean (true)"},
        {"SetEntries",
         {QVariantMap{{"reverb.time", QVariant::fromValue(QStringList{"a"})}}},
         "InvalidEntry",
         "got an array"},
        {"SetEntries", {QVariantMap{{LongText(), 1}}}, "InvalidEntry", "xxxxxxxx...\""},
        {"SetEntries", {ManyNames<QVariantMap>(1000)}, "InvalidEntry", "and 990 more"},
        {"GetEntries", {ManyNames<QStringList>(10000)}, "InvalidEntry", "and 9,990 more"},
        {"SetEntries", {TwiceNamed()}, "InvalidEntry", "reverb.time is given more than once"},
        // A list index past its items, though within the entry's byte range.
        {"SetEntries", {QVariantMap{{"delay.type", 4}}}, "InvalidEntry", "delay.type"},
        // One bad entry keeps the good ones out too.
        {"SetEntries",
         {QVariantMap{{"gate.threshold", 10}, {"chorus.speed", 0}}},
         "InvalidEntry",
         "chorus.speed"},
        {"GetEntries", {QStringList{"reverb.time", "eq.nothing"}}, "InvalidEntry", "eq.nothing"},
        {"LoadPreset", {100, true}, "UnknownPreset", "100"},
        {"LoadPreset", {-1, true}, "UnknownPreset", "-1"},
        {"LoadPresetByName", {"Preset101", true}, "UnknownPreset", "Preset101"},
        {"LoadPresetByName", {LongText(), true}, "UnknownPreset", "xxxxxxxx...\""},
        {"ImportPreset", {"{\"entries\": "}, "InvalidPreset", "JSON"},
        {"ImportPreset", {"[]"}, "InvalidPreset", "object"},
        {"ImportPreset",
         {"{\"entries\": {\"reverb.time\": 40, \"gate.on\": 2}}"},
         "InvalidPreset",
         "gate.on"},
        {"ImportPreset", {"{\"entries\": {\"eq.bypass\": 1}}"}, "InvalidPreset", "eq.bypass"},
        {"ImportPreset",
         {QString(100000, QLatin1Char('['))},
         "InvalidPreset",
         "nested more than 2 levels at line 1, column 3"},
        {"ImportPreset", {QString(10 << 20, QLatin1Char(' '))}, "InvalidPreset", "1 MiB"},
        {"ImportPreset", {UnknownKeys(90000)}, "InvalidPreset", "and 89,990 more"},
        {"ImportPreset",
         {"{\"entries\": {\"gate.on\": 1, \"gate.on\": 0}}"},
         "InvalidPreset",
         "\"gate.on\" is given twice"},
        {"ImportPreset", {"{\"entries\": {\"a\\u0001\": 1}}"}, "InvalidPreset", "\"a\\u0001\""},
        {"ImportPreset",
         {"{\"name\": \"two words\", \"entries\": {\"reverb.time\": 40}}"},
         "InvalidPreset",
         "name"},
        {"RenamePreset", {100, "Fine"}, "UnknownPreset", "100"},
        {"RenamePreset", {3, "two words"}, "InvalidName", "white space"},
        {"RenamePreset", {3, ""}, "InvalidName", "character"},
        {"RenamePreset", {3, "Preset5"}, "InvalidName", "preset 4 is already named \"Preset5\""},
        {"RenamePreset", {3, "42"}, "InvalidName", "is a number"},
        {"RenamePreset", {3, "a\x01"}, "InvalidName", "control characters"},
        {"RenamePreset", {3, LongText()}, "InvalidName", "at most 32 characters"},
        {"CopyPreset", {150}, "UnknownPreset", "no preset 150; presets are 0 to 99"},
        {"CopyPreset", {0}, "InvalidTarget", "the one shown"},
        // Arguments of the wrong D-Bus types never reach the panel.
        {"LoadPreset", {"3", true}, "org.freedesktop.DBus.Error.UnknownMethod", "LoadPreset"},
        {"SetEntries",
         {QStringList{"reverb.time"}},
         "org.freedesktop.DBus.Error.UnknownMethod",
         "SetEntries"},
    };
    for (const auto& c : cases) {
        // The same method appears in many rows, so the trace carries the expected text as well, to
        // tell which row failed.
        SCOPED_TRACE(std::string(c.method) + " " + c.names);
        // Taken anew for each row, so a failure is reported at the call that caused the change and
        // not again at the rows after it.
        const Snapshot before = Take();
        const QDBusMessage reply = Call(QLatin1String(c.method), c.args);
        // Ends the whole test when a call is accepted, as the rows that follow would then start
        // from a changed panel.
        ASSERT_EQ(reply.type(), QDBusMessage::ErrorMessage);
        const QString error = QLatin1String(c.error);
        // A dot marks a name that is whole already, as with the bus library's own UnknownMethod.
        // Names without one get the prefix.
        EXPECT_EQ(reply.errorName(), error.contains(QLatin1Char('.')) ? error : edited + error);
        EXPECT_TRUE(reply.errorMessage().contains(QLatin1String(c.names)))
            << reply.errorMessage().toStdString();
        // The message stays a message, whatever came in.
        EXPECT_LT(reply.errorMessage().size(), 2000);
        EXPECT_TRUE(Take() == before);
        Tick();
        // The comparison covers the full list, not just a search in it: this one word is what a
        // tick is expected to send when nothing has changed. Any further word would mean that part
        // of a refused call had reached the processor.
        EXPECT_EQ(TakeSent(), (std::vector<Sent>{{kCmd | 7, 0}}));
    }
}

TEST_F(ServiceTest, LoadingOverEditsIsRefusedUnlessTheCallerDiscardsThem) {
    WriteNames();
    CVelmoraDlg& w = Serve();
    ASSERT_EQ(Call(QStringLiteral("SetEntries"), {QVariantMap{{"reverb.time", 44}}}).type(),
              QDBusMessage::ReplyMessage);
    // The second argument says whether unsaved edits may be dropped. With false the load has to
    // fail and leave both the preset number and the edited slider as they were.
    QDBusMessage reply = Call(QStringLiteral("LoadPreset"), {5, false});
    EXPECT_EQ(reply.errorName(), QStringLiteral("org.velmora.Velmora1.Error.UnsavedEdits"));
    EXPECT_EQ(w.Bank().current, 0);
    EXPECT_EQ(SliderPosition(w, "reverb.time"), 44);

    // "Preset6" is preset 5, as names count from 1. This takes the way by name, with discarding
    // allowed, over the same edit that just blocked the load by number.
    reply = Call(QStringLiteral("LoadPresetByName"), {QStringLiteral("Preset6"), true});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(w.Bank().current, 5);
    // The list in the window has to follow a load made over the bus, or the user would see the old
    // preset selected above the new values.
    EXPECT_EQ(w.GetComboBox(1025)->GetCurSel(), 5);
    EXPECT_EQ(Property("CurrentPresetName").toString(), QStringLiteral("Preset6"));
    EXPECT_FALSE(Property("Edited").toBool());
    // Without edits no discarding is needed.
    EXPECT_EQ(Call(QStringLiteral("LoadPreset"), {2, false}).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(w.Bank().current, 2);
}

TEST_F(ServiceTest, ExportSaveAndImportRoundTripThroughTheBank) {
    WriteNames();
    CVelmoraDlg& w = Serve();
    ASSERT_EQ(Call(QStringLiteral("SetEntries"), {QVariantMap{{"chorus.speed", 200}}}).type(),
              QDBusMessage::ReplyMessage);
    ASSERT_EQ(Call(QStringLiteral("SavePreset")).type(), QDBusMessage::ReplyMessage);
    EXPECT_FALSE(service->Edited());
    const QString json = Call(QStringLiteral("ExportPreset")).arguments().value(0).toString();
    // Matches the text of the export itself, with the space after the colon, so a change in the
    // JSON layout fails here too.
    EXPECT_TRUE(json.contains(QStringLiteral("\"chorus.speed\": 200"))) << json.toStdString();

    QDBusMessage reply = Call(QStringLiteral("ImportPreset"),
                              {QStringLiteral("{\"name\": \"Warm\", \"entries\": "
                                              "{\"chorus.speed\": 120, \"gate.on\": 1}}")});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    // Starts from the saved 200, so 120 can only come from the import.
    EXPECT_EQ(SliderPosition(w, "chorus.speed"), 120);
    EXPECT_TRUE(service->Edited());
    // The name is part of the edit: written by Save, with the values.
    const QByteArray names = ReadFile(QStringLiteral("presetname.txt"));
    EXPECT_TRUE(names.startsWith("Preset1 ")) << names.toStdString();
    ASSERT_EQ(Call(QStringLiteral("SavePreset")).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(service->CurrentPresetName(), QStringLiteral("Warm"));
    // The space after the name proves that the whole name was written, since a space is what
    // separates names in this file.
    EXPECT_TRUE(ReadFile(QStringLiteral("presetname.txt")).startsWith("Warm "));

    // Copies the preset shown, here preset 0, to the number given.
    reply = Call(QStringLiteral("CopyPreset"), {7});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    velmora::PresetBank onDisk;
    ASSERT_EQ(velmora::LoadPresetFile("preset.dat", onDisk, nullptr), velmora::kLoadOk);
    // Read from a fresh load of the file, so the copy is proven to be on disk and not just in the
    // panel's own bank. Preset 7 must hold the imported 120 and not the 200 that was saved before
    // it.
    EXPECT_EQ(velmora::EntryValue(onDisk.Record(7), *velmora::FindEntry("chorus.speed")), 120);
}

// An import's name is an edit like its values: Discard drops both, and the names file never held
// the name over the old values.
TEST_F(ServiceTest, AnImportedNameGoesWithItsValues) {
    WriteNames();
    CVelmoraDlg& w = Serve();
    // Kept to compare byte for byte after the discard, which shows that the file was left alone
    // and not merely put back in a similar form.
    const QByteArray names = ReadFile(QStringLiteral("presetname.txt"));
    const QDBusMessage reply =
        Call(QStringLiteral("ImportPreset"),
             {QStringLiteral(R"({"name": "Warm", "entries": {"chorus.speed": 120}})")});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_TRUE(service->Edited());
    // Until Save the new name waits in the session, beside the edited values and outside the names
    // file.
    EXPECT_EQ(w.Session().PendingName(), std::optional<std::string>("Warm"));
    // Loading the shown preset again with discarding allowed is how a caller drops edits. The
    // pending name has to go with them, or the next Save would write it over the old values.
    ASSERT_EQ(Call(QStringLiteral("LoadPreset"), {0, true}).type(), QDBusMessage::ReplyMessage);
    EXPECT_FALSE(service->Edited());
    EXPECT_EQ(w.Session().PendingName(), std::nullopt);
    EXPECT_EQ(service->CurrentPresetName(), QStringLiteral("Preset1"));
    EXPECT_EQ(ReadFile(QStringLiteral("presetname.txt")), names);
    // A name alone is an edit too.
    ASSERT_EQ(
        Call(QStringLiteral("ImportPreset"), {QStringLiteral(R"({"name": "Cold", "entries": {}})")})
            .type(),
        QDBusMessage::ReplyMessage);
    // The entries are empty, so no value differs from the saved preset and the waiting name alone
    // must make it count as edited. Otherwise a load could drop the name without asking.
    EXPECT_TRUE(service->Edited());
    ASSERT_EQ(Call(QStringLiteral("SavePreset")).type(), QDBusMessage::ReplyMessage);
    EXPECT_FALSE(service->Edited());
    EXPECT_TRUE(ReadFile(QStringLiteral("presetname.txt")).startsWith("Cold "));
}

TEST_F(ServiceTest, APresetChangeInTheWindowIsSignalled) {
    WriteNames();
    CVelmoraDlg& w = Serve();
    SignalCatcher catcher;
    // The empty service name subscribes to these signals from any sender, so the path and the
    // interface do the filtering. Subscribing comes before the first click, as a signal sent
    // earlier would be lost.
    for (const char* name : {"PresetChanged", "EntriesChanged", "EditedChanged"}) {
        ASSERT_TRUE(Client().connect(QString(), QLatin1String(kObjectPath),
                                     QLatin1String(kInterface), QLatin1String(name), &catcher,
                                     SLOT(Got(QDBusMessage))));
    }
    // The user presses ">" and then moves a slider.
    qobject_cast<QPushButton*>(w.GetDlgItem(1081))->click();
    // click() runs the button's slots before it returns, so the bank has moved already. The signal
    // takes the way over the bus and has to be waited for.
    ASSERT_EQ(w.Bank().current, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return catcher.Named("PresetChanged") != nullptr; }, 3000));
    const QDBusMessage* preset = catcher.Named("PresetChanged");
    EXPECT_EQ(preset->arguments().value(0).toInt(), 1);
    // Preset 1 is named "Preset2".
    EXPECT_EQ(preset->arguments().value(1).toString(), QStringLiteral("Preset2"));

    SelectTab(velmora::kPageReverb);
    // The control is moved directly and not through the service, so the service has to notice the
    // change by itself. It does so by comparing its looks at the window, hence the waits below.
    w.Page(velmora::kPageReverb)->GetTrackBar(1067)->SetPos(33);
    ASSERT_TRUE(QTest::qWaitFor([&] { return catcher.Named("EditedChanged") != nullptr; }, 3000));
    EXPECT_TRUE(catcher.Named("EditedChanged")->arguments().value(0).toBool());
    ASSERT_TRUE(QTest::qWaitFor([&] { return catcher.Named("EntriesChanged") != nullptr; }, 3000));
    // Named gives the first EntriesChanged caught. This therefore also expects that the step from
    // preset 0 to 1 sent none before it, which would be found here in place of the slider's.
    const QVariantMap changed =
        qdbus_cast<QVariantMap>(catcher.Named("EntriesChanged")->arguments().value(0));
    EXPECT_EQ(changed.value(QStringLiteral("reverb.time")).toInt(), 33);
}

TEST_F(ServiceTest, ActivateShowsAndRaisesTheWindow) {
    CVelmoraDlg& w = Serve();
    // Hidden first, so that being visible afterwards is the work of the call. The method belongs
    // to the desktop's standard application interface, on the same object path as the panel's own.
    // Its one argument, the platform data, may be empty.
    w.hide();
    const QDBusMessage reply = Call(QStringLiteral("Activate"), {QVariantMap()},
                                    QStringLiteral("org.freedesktop.Application"));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_TRUE(w.isVisible());
}

// What the interface file says is what the bus hears from the panel: every method, property and
// signal with its types.
QSet<QString> Members(QXmlStreamReader& xml) {
    // Turns introspection XML into one string for each member, so that two descriptions compare as
    // sets and their order does not matter. A method taking an integer and a boolean and returning
    // nothing reads "method LoadPreset(i,b)->()".
    QSet<QString> members;
    // True between the tags of the panel's own interface. Members of other interfaces on the
    // object, such as the standard Properties, are skipped.
    bool inside = false;
    QString member;
    QStringList ins, outs;
    // atEnd is also true after a parse error, so broken XML gives the members read up to that
    // point. The fixed count in the interface test is what catches this.
    while (!xml.atEnd()) {
        xml.readNext();
        // Empty for text and comments between tags, which then match none of the branches.
        const QString tag = xml.name().toString();
        const auto attr = [&](const char* a) {
            return xml.attributes().value(QLatin1String(a)).toString();
        };
        const bool isMember = tag == QLatin1String("method") || tag == QLatin1String("signal");
        if (xml.isStartElement() && tag == QLatin1String("interface")) {
            inside = attr("name") == QLatin1String(kInterface);
        } else if (xml.isEndElement() && tag == QLatin1String("interface")) {
            inside = false;
        } else if (!inside) {
            continue;
        } else if (xml.isStartElement() && isMember) {
            // The name is held until the closing tag, because the arguments come as elements of
            // their own in between. The lists are cleared here so that one member's arguments do
            // not run into the next.
            member = tag + QLatin1Char(' ') + attr("name");
            ins.clear();
            outs.clear();
        } else if (xml.isStartElement() && tag == QLatin1String("arg")) {
            // A signal's arguments go out whether or not the text says so.
            (attr("direction") == QLatin1String("in") ? ins : outs) << attr("type");
        } else if (xml.isEndElement() && isMember) {
            // Recorded at the end tag, when the arguments are complete. A member written as a
            // single empty element still reports an end, so one without arguments is not lost.
            members << QStringLiteral("%1(%2)->(%3)").arg(member, ins.join(u','), outs.join(u','));
        } else if (xml.isStartElement() && tag == QLatin1String("property")) {
            members << QStringLiteral("property %1 %2 %3")
                           .arg(attr("name"), attr("type"), attr("access"));
        }
    }
    return members;
}

// While the window waits for its user's answer, a call that would change anything is refused at
// once, so that the answer acts on what the user saw; reads are answered.
TEST_F(ServiceTest, WhileTheWindowAsksChangesAreRefusedBusy) {
    WriteNames();
    CVelmoraDlg& w = Serve();
    const QString busy = QStringLiteral("org.velmora.Velmora1.Error.Busy");

    // F2's rename dialog of the shown preset; a script loads preset 7 meanwhile.
    QDBusMessage during;
    // The runner stands in for showing the dialog, so its body runs while OnRename is still
    // waiting for the result. Call spins the event loop in there, which lets the service answer in
    // the middle of the user's question.
    presetactions::SetDialogRunner([&](QDialog& d) {
        during = Call(QStringLiteral("LoadPreset"), {7, true});
        // The cast to a reference throws if another dialog than the rename one was opened, so the
        // test cannot go on with the wrong one.
        auto& rename = dynamic_cast<CRenameDlg&>(d);
        rename.Edit()->setText(QStringLiteral("Lectern"));
        rename.accept();
        return rename.result();
    });
    w.PresetActions()->OnRename();
    // Must be taken out here: the runner refers to this test's local variables and would outlive
    // them.
    presetactions::SetDialogRunner({});
    EXPECT_EQ(during.errorName(), busy) << during.errorMessage().toStdString();
    EXPECT_EQ(w.Bank().current, 0);
    const QByteArray names = ReadFile(QStringLiteral("presetname.txt"));
    EXPECT_TRUE(names.startsWith("Lectern Preset2 ")) << names.toStdString();
    // Preset 7's own name is still there. Had the load gone through while the dialog was open,
    // "Lectern" might have landed on preset 7, which the user was not looking at.
    EXPECT_TRUE(names.contains(" Preset8 "));

    // Save's question is open: every change is refused, reads are answered.
    const struct {
        const char* method;
        QVariantList args;
    } changes[] = {
        {"SetEntries", {QVariantMap{{"reverb.time", 12}}}},
        {"LoadPreset", {7, true}},
        {"LoadPresetByName", {"Preset8", true}},
        {"SavePreset", {}},
        {"OverwritePreset", {}},
        {"ImportPreset", {"{\"entries\": {\"reverb.time\": 12}}"}},
        {"RenamePreset", {4, "Choir"}},
        {"CopyPreset", {5}},
    };
    std::vector<QDBusMessage> replies;
    QDBusMessage read;
    // Taken before the click, so it covers both the refused calls and the cancelled Save.
    const Snapshot before = Take();
    const dlg::MessageBoxHandler previous =
        dlg::SetMessageBoxHandler([&](const dlg::MessageBoxRequest&) {
            for (const auto& c : changes) replies.push_back(Call(QLatin1String(c.method), c.args));
            read = Call(QStringLiteral("GetEntries"), {QStringList{QStringLiteral("reverb.time")}});
            // Cancel means that Save itself changes nothing either, so the snapshot comparison
            // below is about the calls alone.
            return int{dlg::IDCANCEL};
        });
    qobject_cast<QPushButton*>(w.GetDlgItem(1026))->click();
    // The handler captures locals of this test, so the earlier one goes back before they end.
    dlg::SetMessageBoxHandler(previous);
    // Also proves that the question was asked at all: without it the handler would not run,
    // `replies` would be empty and the loop below would pass without checking anything.
    ASSERT_EQ(replies.size(), std::size(changes));
    for (size_t i = 0; i < replies.size(); ++i) {
        EXPECT_EQ(replies[i].errorName(), busy) << changes[i].method;
    }
    EXPECT_EQ(read.type(), QDBusMessage::ReplyMessage);
    EXPECT_TRUE(Take() == before);
    // Answered, the window takes calls again.
    EXPECT_EQ(Call(QStringLiteral("LoadPreset"), {7, true}).type(), QDBusMessage::ReplyMessage);
    EXPECT_EQ(w.Bank().current, 7);
}

// SavePreset never asks: over another program's change of the preset it is refused at once, and
// OverwritePreset replaces that change on purpose.
TEST_F(ServiceTest, SaveOverAnotherProgramsChangeIsAConflict) {
    WriteNames();
    CVelmoraDlg& w = Serve();
    ASSERT_EQ(Call(QStringLiteral("SetEntries"), {QVariantMap{{"reverb.time", 44}}}).type(),
              QDBusMessage::ReplyMessage);
    velmora::PresetBank theirs;
    velmora::LoadPresetFile("preset.dat", theirs, nullptr);
    // Starts from a default preset and alters one value, so the record differs from what the panel
    // holds for preset 0.
    std::vector<int> values = velmora::DefaultPreset();
    values[0] = 1;  // another program's own change of preset 0
    velmora::WritePreset(theirs.Record(0), values);
    // The whole bank is encoded again, not just the changed record, so the file stays a valid one.
    // The panel must notice another program's change and not a damaged file.
    const std::vector<uint8_t> bytes = velmora::EncodeBankFile(theirs);
    const QByteArray written(reinterpret_cast<const char*>(bytes.data()),
                             static_cast<qsizetype>(bytes.size()));
    WriteFile(QStringLiteral("preset.dat"), written);

    // Emptied so that a message box counted below can come only from the two saves. Over the bus
    // nobody may be there to answer one, so the refusal has to arrive as an error.
    boxes.clear();
    QDBusMessage reply = Call(QStringLiteral("SavePreset"));
    EXPECT_EQ(reply.errorName(), QStringLiteral("org.velmora.Velmora1.Error.Conflict"));
    // The message has to tell the caller which method goes ahead on purpose.
    EXPECT_TRUE(reply.errorMessage().contains(QStringLiteral("OverwritePreset")));
    EXPECT_TRUE(boxes.empty());
    // Compared byte for byte: the refused save must not have touched the other program's file. The
    // caller's own edit has to survive as well, or there would be nothing left for OverwritePreset
    // to write.
    EXPECT_EQ(ReadFile(QStringLiteral("preset.dat")), written);
    EXPECT_TRUE(service->Edited());
    EXPECT_EQ(SliderPosition(w, "reverb.time"), 44);

    reply = Call(QStringLiteral("OverwritePreset"));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(service->Edited());
    velmora::PresetBank onDisk;
    ASSERT_EQ(velmora::LoadPresetFile("preset.dat", onDisk, nullptr), velmora::kLoadOk);
    // The value of the panel's edit, now in the file in place of the other program's record.
    EXPECT_EQ(velmora::EntryValue(onDisk.Record(0), *velmora::FindEntry("reverb.time")), 44);
}

// Where the bank's folder cannot be written, every method that writes a file is Failed, says the
// file and the cause, and changes nothing.
TEST_F(ServiceTest, AFileThatCannotBeWrittenIsFailed) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    const QString folder = dir_.filePath(QStringLiteral("read-only"));
    MountedFolder mount(folder, "size=256k");
    if (!mount.ok()) GTEST_SKIP() << "tmpfs cannot be mounted here";
    // The bank and names files are opened by relative names, so the mount has to be the current
    // directory before WriteNames and Serve.
    QDir::setCurrent(folder);
    WriteNames();
    Serve();
    // Gives the save an edit to write. It comes while the mount is still writable, so the failure
    // below is met by the calls of the table alone.
    ASSERT_EQ(Call(QStringLiteral("SetEntries"), {QVariantMap{{"reverb.time", 44}}}).type(),
              QDBusMessage::ReplyMessage);
    // Root passes over permission bits, so taking write permission from the folder would not stop
    // these writes. A read-only mount stops root too.
    ASSERT_TRUE(mount.Remount(MS_RDONLY, "size=256k"));
    const struct {
        const char* method;
        QVariantList args;
    } writes[] = {
        {"SavePreset", {}},
        {"OverwritePreset", {}},
        {"RenamePreset", {3, "Choir"}},
        {"CopyPreset", {5}},
    };
    for (const auto& c : writes) {
        SCOPED_TRACE(c.method);
        const Snapshot before = Take();
        const QDBusMessage reply = Call(QLatin1String(c.method), c.args);
        EXPECT_EQ(reply.errorName(), QStringLiteral("org.velmora.Velmora1.Error.Failed"));
        // The message must contain the folder's path, so the caller learns which file failed even
        // though the panel itself uses relative names.
        EXPECT_TRUE(reply.errorMessage().contains(folder)) << reply.errorMessage().toStdString();
        EXPECT_TRUE(Take() == before);
    }
    // A current directory inside a mount keeps that mount busy, so the test steps out before
    // `mount` goes out of scope.
    QDir::setCurrent(dir_.path());
}

TEST_F(ServiceTest, TheInterfaceIsAsItsFileSays) {
    Serve();
    const QDBusMessage reply = Call(QStringLiteral("Introspect"), {},
                                    QStringLiteral("org.freedesktop.DBus.Introspectable"));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage);
    QXmlStreamReader heard(reply.arguments().value(0).toString());
    QFile file(QStringLiteral(VELMORA_INTERFACE_XML));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QXmlStreamReader written(&file);
    const QSet<QString> onBus = Members(heard);
    const QSet<QString> inFile = Members(written);
    // Both sides go through the same parser, so two empty sets would be equal and prove nothing.
    // The fixed number rules that out. It has to be changed along with the interface file when a
    // member is added or removed.
    EXPECT_EQ(onBus.size(), 25);
    // The two differences are printed apart, so a renamed or retyped member shows up once in each.
    EXPECT_TRUE(onBus == inFile) << "only on the bus: "
                                 << QStringList((onBus - inFile).values()).join(u' ').toStdString()
                                 << "\nonly in the file: "
                                 << QStringList((inFile - onBus).values()).join(u' ').toStdString();
    // Members skips other interfaces, so this one needs a check of its own.
    EXPECT_TRUE(reply.arguments().value(0).toString().contains(
        QLatin1String("org.freedesktop.Application")));
}

TEST_F(ServiceTest, ASecondStartRaisesTheFirstAndEnds) {
    CVelmoraDlg& w = Serve();
    w.hide();
    QProcess second;
    second.setWorkingDirectory(dir_.path());
    // A lock of the user's own panel would make it step aside before it looks at the bus.
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    // Starts from this process's environment, which carries the address of the test's own bus.
    // Without that the second panel could not find the first one there.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(VELMORA_PANEL), {});
    // The event loop has to run during the wait, because the second panel's call to raise the
    // window is answered by this thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    const QString out = QString::fromLocal8Bit(second.readAllStandardOutput());
    // One newline means one line of output: a second start says what happened and nothing more.
    EXPECT_EQ(out.count(QLatin1Char('\n')), 1) << out.toStdString();
    EXPECT_TRUE(out.contains(QLatin1String("already running"))) << out.toStdString();
    EXPECT_TRUE(w.isVisible());
}

// velmoractl as a script runs it while the window runs; the window's event loop goes on meanwhile.
struct CtlRun {
    // The exit status, the standard output as JSON, and the text to search or print when a check
    // fails.
    int exit;
    nlohmann::json out;
    QString err;
};

CtlRun RunCtl(const QString& folder, const QStringList& args, const QByteArray& input = {}) {
    QProcess ctl;
    ctl.setWorkingDirectory(folder);
    ctl.start(QStringLiteral(VELMORACTL_BINARY), args);
    ctl.write(input);
    // Closes standard input even when nothing was written, so a command that reads to the end of
    // its input does not wait for more.
    ctl.closeWriteChannel();
    // waitForFinished would stop this thread's event loop, and velmoractl's calls to the panel
    // would go unanswered until they timed out.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ctl.state() == QProcess::NotRunning; }, 20000));
    const QByteArray out = ctl.readAllStandardOutput();
    // With exceptions off, output that is not JSON becomes a discarded value. Runs without --json
    // are therefore fine as long as `out` is not read. `err` gets the standard output added, so a
    // failed check prints both.
    return {ctl.exitCode(), nlohmann::json::parse(out.toStdString(), nullptr, false),
            QString::fromLocal8Bit(ctl.readAllStandardError() + out)};
}

// A preset of another bank file than the panel's is applied as an edit of the preset shown: the
// panel stays on it, and its own preset of that number is not loaded.
TEST_F(ServiceTest, ApplyFromAnotherBankFileIsAnEditOfThePresetShown) {
    WriteNames();
    CVelmoraDlg& w = Serve();
    // Leaves preset 2 shown and saved with 70. The copy of the bank made below holds that value,
    // and the load of preset 0 then takes the panel off it. No discarding is needed, as the save
    // left no edits.
    SaveReverbTime(2, 70);
    QDir().mkpath(QStringLiteral("other"));
    WriteFile(QStringLiteral("other/preset.dat"), ReadFile(QStringLiteral("preset.dat")));
    ASSERT_EQ(Call(QStringLiteral("LoadPreset"), {0, false}).type(), QDBusMessage::ReplyMessage);

    const CtlRun r = RunCtl(dir_.path(), {"apply", "--bank", "other/preset.dat", "--preset", "2",
                                          "--set", "chorus.speed=222"});
    ASSERT_EQ(r.exit, 0) << r.err.toStdString();
    // The number 2 refers to the other file. The same command with the panel's own bank would move
    // the panel to preset 2, as a later test shows.
    EXPECT_EQ(w.Bank().current, 0);
    EXPECT_EQ(SliderPosition(w, "reverb.time"), 70);
    // --set goes on top of the values taken from the preset, so both show in the window at once.
    EXPECT_EQ(SliderPosition(w, "chorus.speed"), 222);
    EXPECT_TRUE(service->Edited());
}

// Through the running panel velmoractl reads standard input as its direct import does: text no
// preset can be is refused with status 65 and the same words, and the panel changes nothing.
TEST_F(ServiceTest, VelmoractlThroughThePanelRefusesWhatNoPresetCanBe) {
    WriteNames();
    Serve();
    QByteArray keys = R"({"entries":{)";
    // About 200,000 of these keys have six-digit numbers and take 12 bytes each with the comma, so
    // the text is well past 1 MiB. It must be refused for its size, before the unknown names are
    // looked at. UnknownKeys covers the case that stays below the limit.
    for (int i = 0; i < 300000; ++i) keys += (i ? ",\"k" : "\"k") + QByteArray::number(i) + "\":1";
    keys += "}}";
    const std::pair<QByteArray, const char*> cases[] = {
        {QByteArray(100000, '['), "nested more than 2 levels at line 1, column 3"},
        {QByteArray(10 << 20, ' '), "larger than 1 MiB"},
        {keys, "larger than 1 MiB"},
        {R"({"entries":{"gate.on":1,"gate.on":0}})", "\"gate.on\" is given twice"},
    };
    for (const auto& [text, error] : cases) {
        SCOPED_TRACE(error);
        const Snapshot before = Take();
        // The same texts are given to ImportPreset over the bus in an earlier test. This run goes
        // through standard input and imports into preset 0, the one shown.
        const CtlRun r = RunCtl(dir_.path(), {"bank", "import", "preset.dat", "0"}, text);
        EXPECT_EQ(r.exit, 65);
        EXPECT_TRUE(r.err.contains(QLatin1String(error))) << r.err.toStdString();
        // Compares the panel's state and both files, so neither the window nor the command may
        // have written a part of the import.
        EXPECT_TRUE(Take() == before);
    }
}

TEST_F(ServiceTest, VelmoractlGoesThroughTheRunningWindow) {
    WriteNames();
    CVelmoraDlg& w = Serve();
    // A bank whose preset 2 holds a reverb time of 70.
    SaveReverbTime(2, 70);
    // Back to preset 0, so that the apply below has to move the window. The words sent so far are
    // then thrown away: saving preset 2 may already have sent the reverb time of 70 that is looked
    // for later, which would hide an apply that sent nothing.
    ASSERT_EQ(Call(QStringLiteral("LoadPreset"), {0, false}).type(), QDBusMessage::ReplyMessage);
    Tick();
    TakeSent();

    CtlRun r = RunCtl(dir_.path(), {"status", "--json"});
    ASSERT_EQ(r.exit, 0) << r.err.toStdString();
    EXPECT_EQ(r.out["api_version"], 1);
    EXPECT_EQ(r.out["through"], "panel");
    // Eight hexadecimal digits in capitals, padded with zeros, so a small id keeps its full width.
    // The value must agree with the window's own link.
    EXPECT_EQ(r.out["chip"], velmora::Format("0x%08X", w.Link()->ChipId()));
    EXPECT_EQ(r.out["filters"].size(), 16u);

    r = RunCtl(dir_.path(), {"apply", "--bank", "preset.dat", "--preset", "Preset3", "--set",
                             "chorus.speed=222", "--json"});
    ASSERT_EQ(r.exit, 0) << r.err.toStdString();
    // The bank given is the panel's own, and "Preset3" is preset 2.
    EXPECT_EQ(r.out["api_version"], 1);
    // The window went to the preset, as a load does, and the setting is an edit of it.
    EXPECT_EQ(w.Bank().current, 2);
    EXPECT_EQ(SliderPosition(w, "reverb.time"), 70);
    EXPECT_EQ(SliderPosition(w, "chorus.speed"), 222);
    EXPECT_TRUE(service->Edited());
    Tick();
    const std::vector<Sent> sent = TakeSent();
    // The reverb time of 70 loaded with the preset, in bits 16 to 23: 80, 70 and 70 give
    // 0x50464600.
    EXPECT_NE(std::find(sent.begin(), sent.end(), Sent{192, 80u << 24 | 70u << 16 | 70u << 8}),
              sent.end());
    // A bad setting is refused by velmoractl's own check before the panel hears of it.
    r = RunCtl(dir_.path(), {"apply", "--bank", "preset.dat", "--preset", "2", "--set",
                             "chorus.speed=999", "--json"});
    // A different status from the 3 of a refusal over unsaved edits. The window has such edits at
    // this point, so 64 also shows that the setting is checked first.
    EXPECT_EQ(r.exit, 64);

    // Over those edits another apply is refused and changes nothing.
    const QByteArray bankBefore = ReadFile(QStringLiteral("preset.dat"));
    r = RunCtl(dir_.path(),
               {"apply", "--bank", "preset.dat", "--preset", "2", "--set", "chorus.speed=5"});
    EXPECT_EQ(r.exit, 3) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("edits that were not saved"))) << r.err.toStdString();
    // The earlier apply left 222 as an unsaved edit. A refused one must not put its 5 there, nor
    // load preset 2 again from the bank, which would lose the edit.
    EXPECT_EQ(w.Bank().current, 2);
    EXPECT_EQ(SliderPosition(w, "chorus.speed"), 222);
    EXPECT_EQ(ReadFile(QStringLiteral("preset.dat")), bankBefore);
    // Drops the edits of preset 2 and goes back to preset 0, where a new edit sets up the next
    // refusal.
    ASSERT_EQ(Call(QStringLiteral("LoadPreset"), {0, true}).type(), QDBusMessage::ReplyMessage);
    ASSERT_EQ(Call(QStringLiteral("SetEntries"), {QVariantMap{{"reverb.time", 33}}}).type(),
              QDBusMessage::ReplyMessage);

    // The preset the window shows, imported while it has edits: refused, and nothing changes.
    const QByteArray preset = R"({"entries": {"gate.threshold": 12}})";
    r = RunCtl(dir_.path(), {"bank", "import", "preset.dat", "0", "--json"}, preset);
    // The slot number is that of the preset shown, so writing it behind the window's back would
    // leave the file and the unsaved edit at odds.
    EXPECT_EQ(r.exit, 3) << r.err.toStdString();
    EXPECT_TRUE(r.out["error"].get<std::string>().find("edits") != std::string::npos);
    // Loading the shown preset with discarding allowed clears the way: the same import then
    // succeeds, this time with the preset given by name.
    ASSERT_EQ(Call(QStringLiteral("LoadPreset"), {0, true}).type(), QDBusMessage::ReplyMessage);
    r = RunCtl(dir_.path(), {"bank", "import", "preset.dat", "Preset1", "--json"}, preset);
    ASSERT_EQ(r.exit, 0) << r.err.toStdString();
    EXPECT_EQ(r.out["through"], "panel");
    EXPECT_EQ(SliderPosition(w, "gate.threshold"), 12);
    // Unlike ImportPreset on the bus, which leaves an edit, the command's import ends saved. The
    // file is read below to confirm it.
    EXPECT_FALSE(service->Edited());
    velmora::PresetBank onDisk;
    ASSERT_EQ(velmora::LoadPresetFile("preset.dat", onDisk, nullptr), velmora::kLoadOk);
    EXPECT_EQ(velmora::EntryValue(onDisk.Record(0), *velmora::FindEntry("gate.threshold")), 12);

    // A preset exported from another slot carries that slot's name: the entries are taken, the
    // shown preset keeps its own name, and both ways say so alike.
    for (const char* name : {"Preset3", "42"}) {
        // Two names preset 0 cannot take: "Preset3" belongs to preset 2, and "42" is a number,
        // which names may not be.
        const QByteArray named =
            QByteArray(R"({"name": ")") + name + R"(", "entries": {"gate.threshold": 20}})";
        r = RunCtl(dir_.path(), {"bank", "import", "preset.dat", "0", "--json"}, named);
        ASSERT_EQ(r.exit, 0) << name << ": " << r.err.toStdString();
        // The result reports the name that was left out, and the command still ends with 0, as the
        // entries were taken.
        EXPECT_EQ(r.out["nameNotTaken"], name);
        EXPECT_TRUE(r.err.contains(QStringLiteral("was not taken"))) << r.err.toStdString();
        EXPECT_EQ(SliderPosition(w, "gate.threshold"), 20);
        EXPECT_EQ(service->CurrentPresetName(), QStringLiteral("Preset1"));
        EXPECT_TRUE(ReadFile(QStringLiteral("presetname.txt")).startsWith("Preset1"));
        // Puts the threshold back to 12, so that 20 in the next round is again the work of that
        // round's import. It has to be saved, because an import over unsaved edits is refused.
        ASSERT_EQ(Call(QStringLiteral("SetEntries"), {QVariantMap{{"gate.threshold", 12}}}).type(),
                  QDBusMessage::ReplyMessage);
        ASSERT_EQ(Call(QStringLiteral("SavePreset")).type(), QDBusMessage::ReplyMessage);
    }

    r = RunCtl(dir_.path(), {"bank", "rename", "preset.dat", "1", "Bright"});
    ASSERT_EQ(r.exit, 0) << r.err.toStdString();
    // The window's list shows the new name at once, without a restart or a reload of the preset.
    EXPECT_EQ(w.GetComboBox(1025)->GetLBText(1), QStringLiteral("Bright"));
}

// Every error name the interface's file lists.
QSet<QString> ListedErrors() {
    QFile file(QStringLiteral(VELMORA_INTERFACE_XML));
    // An unreadable file gives an empty set, which the caller has to check for, or every error
    // would look unlisted.
    if (!file.open(QIODevice::ReadOnly)) return {};
    QSet<QString> names;
    // Searches the file as plain text, so a name counts wherever it stands, in an attribute or in
    // a description. A name given several times ends up in the set once.
    const QRegularExpression error(QStringLiteral(R"(org\.[A-Za-z0-9.]+\.Error\.[A-Za-z]+)"));
    for (const auto& match : error.globalMatch(QString::fromUtf8(file.readAll()))) {
        names << match.captured();
    }
    return names;
}

// Arguments of every D-Bus type and of any length, for calls no script should make.
class RandomArguments {
  public:
    explicit RandomArguments(unsigned seed, QString exported)
        : rng_(seed), exported_(std::move(exported)) {}

    // From 0 to n - 1. `n` must be above 0, as the remainder by 0 is undefined, so callers with a
    // length that may be 0 add 1 to it.
    int Below(int n) { return static_cast<int>(rng_() % static_cast<unsigned>(n)); }

    // Mostly short, now and then up to two million characters unless `bounded` (in a list of
    // thousands, which must stay within the bus's largest message).
    QString Text(bool bounded = false) {
        // The length is drawn up to a power of two. One text in ten gets 21 bits, up to 2,097,152
        // characters. The others get 0 to 11 bits, at most 2,048, and a bounded text 0 to 7 bits,
        // at most 128. Drawing the bits first makes short and empty texts common.
        const int bits = !bounded && Below(10) == 0 ? 21 : Below(bounded ? 8 : 12);
        const int length = Below((1 << bits) + 1);
        QString text;
        text.reserve(length);
        // Letters and digits mixed with white space, control characters, the signs that matter in
        // JSON, and characters that take two or three bytes in UTF-8.
        static const char16_t kSome[] = {u'a',    u'.',    u'0',    u'9',    u' ',     u'\t',
                                         u'\x01', u'\x7F', u'\xE9', u'\xFF', u'\x100', u'\x65E5',
                                         u'"',    u'{',    u'[',    u'\\',   u'\x200B'};
        for (int i = 0; i < length; ++i) text += QChar(kSome[Below(std::size(kSome))]);
        return text;
    }

    QString Name(bool bounded = false) {
        switch (Below(4)) {
            case 0:
                // Draws 0 to 101, one past the real names at each end: "Preset0" and "Preset101"
                // belong to no preset.
                return QStringLiteral("Preset%1").arg(Below(102));
            case 1: {
                const auto& all = velmora::PresetEntries();
                // A real entry name, so that part of the calls get past the name check and reach
                // the checks of values.
                return QString::fromStdString(all[Below(static_cast<int>(all.size()))].Name());
            }
            default:
                return Text(bounded);
        }
    }

    // The exported preset taken apart: cut, grown, nested, given keys twice.
    QString Json() {
        // Up to three changes in a row. With none, the exported text goes in as it is and should
        // be accepted, so both outcomes occur.
        QString text = exported_;
        for (int n = Below(4); n > 0; --n) {
            // Drawn again in each round, as the changes alter the length. The added 1 allows a
            // place at the very end and keeps Below from getting 0 when the text has been cut to
            // nothing.
            const int at = Below(static_cast<int>(text.size()) + 1);
            switch (Below(5)) {
                case 0:
                    text.truncate(at);
                    break;
                case 1:
                    text.insert(at, Text());
                    break;
                case 2:
                    text = QString(Below(1000), QLatin1Char('[')) + text;
                    break;
                case 3:
                    // Repeats up to 80 characters from anywhere in the text, which can give a key
                    // twice or break the structure in the middle of a token.
                    text.insert(at, text.mid(Below(static_cast<int>(text.size()) + 1), 80));
                    break;
                default:
                    text.remove(at, Below(40));
            }
        }
        return text;
    }

    int Index() {
        // A third of the draws take a border value: just outside the presets, just inside, or an
        // end of the int range. The rest are 0 to 100, where 100 is the first number past the last
        // preset.
        const int some[] = {
            -1, 0, 99, 100, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()};
        return Below(3) == 0 ? some[Below(6)] : Below(101);
    }

    QVariant Value(int depth = 2) {
        // The last three cases can hold other values, so they are open only while `depth` is above
        // 0. Each nested call passes one less, which ends the recursion.
        switch (Below(depth > 0 ? 12 : 9)) {
            case 0:
                return Index();
            case 1:
                return QVariant::fromValue<uint>(rng_());
            case 2:
                // Shifts the generator's 32 bits down by 2^31, so the 64-bit type carries values
                // from -2147483648 to 2147483647, negative ones among them.
                return QVariant::fromValue<qlonglong>(static_cast<qlonglong>(rng_()) - (1ll << 31));
            case 3:
                // The three largest unsigned 64-bit numbers, which would turn negative if they
                // were narrowed to a signed type before the range check.
                return QVariant::fromValue<qulonglong>(~0ull - Below(3));
            case 4:
                return std::uniform_real_distribution<double>(-1e6, 1e6)(rng_);
            case 5:
                return Below(2) == 0;
            case 6:
                return Text();
            case 7:
                return QByteArray(Below(100), 'x');
            case 8:
                return QVariant::fromValue(QDBusObjectPath(QStringLiteral("/a")));
            case 9:
                return QVariant::fromValue(QDBusVariant(Value(depth - 1)));
            case 10:
                return QStringList{Name(), Name()};
            default:
                return Entries(depth - 1);
        }
    }

    QVariantMap Entries(int depth = 1) {
        QVariantMap map;
        // One map in eight may hold up to 1,999 entries, the others at most 3. A large map takes
        // bounded names and plain numbers, to keep the message within the bus's limit.
        const bool many = Below(8) == 0;
        for (int n = Below(many ? 2000 : 4); n > 0; --n) {
            const QString name = Name(many);
            // Numbers run from -50 to 249, which falls inside some entries' ranges and outside
            // others'. A name drawn twice replaces its earlier value, so the map can end up
            // smaller than the count drawn.
            map.insert(name, Below(2) == 0 || many ? QVariant(Below(300) - 50) : Value(depth));
        }
        return map;
    }

    // A method with arguments of its own types, or of any.
    std::pair<QString, QVariantList> Call() {
        const int method = Below(10);
        // One call in six ignores the method's signature and passes up to three values of random
        // types. The bus library should turn most of these away before the panel sees them.
        if (Below(6) == 0) {
            static const char* const kNames[] = {
                "GetEntries",   "SetEntries",   "LoadPreset",   "LoadPresetByName", "SavePreset",
                "ExportPreset", "ImportPreset", "RenamePreset", "CopyPreset",       "DownLoad"};
            QVariantList any;
            for (int n = Below(4); n > 0; --n) any << Value();
            return {QLatin1String(kNames[method]), any};
        }
        switch (method) {
            // These cases follow the order of the names above, so a number stands for the same
            // method in both branches. A new method needs a place in each, and a higher count in
            // the draw.
            case 0: {
                QStringList names;
                const bool many = Below(8) == 0;
                for (int n = Below(many ? 5000 : 4); n > 0; --n) names << Name(many);
                return {QStringLiteral("GetEntries"), {names}};
            }
            case 1:
                return {QStringLiteral("SetEntries"), {Entries()}};
            case 2:
                return {QStringLiteral("LoadPreset"), {Index(), Below(2) == 0}};
            case 3:
                return {QStringLiteral("LoadPresetByName"), {Name(), Below(2) == 0}};
            case 4:
                return {QStringLiteral("SavePreset"), {}};
            case 5:
                return {QStringLiteral("ExportPreset"), {}};
            case 6:
                return {QStringLiteral("ImportPreset"), {Json()}};
            case 7:
                return {QStringLiteral("RenamePreset"), {Index(), Name()}};
            case 8:
                return {QStringLiteral("CopyPreset"), {Index()}};
            default:
                return {QStringLiteral("DownLoad"), {}};
        }
    }

  private:
    std::mt19937 rng_;
    QString exported_;
};

// Calls of every method with arguments of random types and lengths, as a hostile program on the
// session would make them: each gets an answer in time, every error is one the interface lists,
// a refused call changes nothing, and the panel and its files stay whole. VELMORA_BUS_CALLS sets
// how many calls (a longer run for a fuzzing session), VELMORA_BUS_SEED the first seed.
TEST_F(ServiceTest, RandomCallsAreAnsweredAndARefusalChangesNothing) {
    WriteNames();
    Serve();
    // Arguments of other types than a method's never reach the panel: the bus library refuses them.
    const QSet<QString> listed =
        ListedErrors() + QSet<QString>{QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                       QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs")};
    // Guards the set itself: if the interface file were not found or the pattern stopped matching,
    // the test ends here and not in a run of misleading failures.
    ASSERT_TRUE(listed.contains(QStringLiteral("org.velmora.Velmora1.Error.InvalidName")));
    const int calls = qEnvironmentVariableIsSet("VELMORA_BUS_CALLS")
                          ? qEnvironmentVariableIntValue("VELMORA_BUS_CALLS")
                          : 400;
    const unsigned seed =
        qEnvironmentVariableIsSet("VELMORA_BUS_SEED")
            ? static_cast<unsigned>(qEnvironmentVariableIntValue("VELMORA_BUS_SEED"))
            : 1;
    // The exported preset of the fresh panel is the text that Json takes apart.
    RandomArguments random(seed,
                           Call(QStringLiteral("ExportPreset")).arguments().value(0).toString());
    int refused = 0;
    for (int i = 0; i < calls; ++i) {
        const auto [method, args] = random.Call();
        // The seed and the call's number are what is needed to repeat a failure: the same seed
        // with at least that many calls reaches it again.
        SCOPED_TRACE(
            QStringLiteral("call %1 of seed %2: %3").arg(i).arg(seed).arg(method).toStdString());
        const Snapshot before = Take();
        const QDBusMessage reply = Call(method, args);
        // An invalid message means that the call was still unfinished when the wait ended. A
        // timeout reported by the bus library comes as an error instead, and fails below because
        // its name is not listed.
        ASSERT_NE(reply.type(), QDBusMessage::InvalidMessage) << "no answer";
        if (reply.type() == QDBusMessage::ErrorMessage) {
            ++refused;
            EXPECT_TRUE(listed.contains(reply.errorName())) << reply.errorName().toStdString();
            EXPECT_LT(reply.errorMessage().size(), 2000);
            // Stops at the first change by a refused call, since the state after it is no longer
            // one the panel should be in. The message is cut, as it may quote random text.
            ASSERT_TRUE(Take() == before) << reply.errorMessage().left(200).toStdString();
        }
        // A tick after every 25th call, the first included, sends what the accepted calls have
        // changed, so the processor's side is exercised during the run as well.
        if (i % 25 == 0) Tick();
    }
    // After the last call the panel still has to answer an ordinary read.
    EXPECT_EQ(Property("ApiVersion").toUInt(), 1u);
    velmora::PresetBank onDisk;
    const int load = velmora::LoadPresetFile("preset.dat", onDisk, nullptr);
    // No file is a valid end too, as a run may happen to contain no successful save. A bank that
    // exists must load whole.
    EXPECT_TRUE(load == velmora::kLoadOk || load == velmora::kLoadNoFile) << load;
    // Printed on success as well: a run in which nearly everything was refused, or nothing, tests
    // little, and the count shows it.
    std::printf("%d calls of seed %u, %d refused\n", calls, seed, refused);
}

}  // namespace

#include "service_test.moc"

namespace {

// Quit from outside: velmoractl and the bus never end a panel over unsaved edits unless told to
// keep them for the next start; the desktop's quit action asks as the window's Quit does.
TEST_F(ServiceTest, QuitFromOutsideEndsThePanelAndNeverLosesEdits) {
    CVelmoraDlg& w = Serve();
    ASSERT_EQ(Call(QStringLiteral("SetEntries"), {QVariantMap{{"reverb.time", 33}}}).type(),
              QDBusMessage::ReplyMessage);

    // Without --keep-edits the command has to give up over the edit and name the argument that
    // would allow it. The same refusal is then checked on the bus, where false stands for "do not
    // keep".
    CtlRun r = RunCtl(dir_.path(), {"quit"});
    EXPECT_EQ(r.exit, 3) << r.err.toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("keepEdits"))) << r.err.toStdString();
    QDBusMessage reply = Call(QStringLiteral("Quit"), {false});
    EXPECT_EQ(reply.errorName(), QStringLiteral("org.velmora.Velmora1.Error.UnsavedEdits"));
    // Lets pending events run before the check, so that an end put off until after the reply would
    // be seen.
    Settle(50);
    EXPECT_FALSE(w.Ended());

    // The desktop's quit action asks in the window; Cancel keeps it running.
    answers = {dlg::IDCANCEL};
    boxes.clear();
    QDBusMessage action = QDBusMessage::createMethodCall(
        QLatin1String(velmoraservice::kBusName), QLatin1String(velmoraservice::kObjectPath),
        QStringLiteral("org.freedesktop.Application"), QStringLiteral("ActivateAction"));
    // The action's name, its parameters and the platform data. The last two are empty, but the
    // signature needs them.
    action << QStringLiteral("quit") << QVariantList() << QVariantMap();
    EXPECT_EQ(QDBusConnection::sessionBus().call(action).type(), QDBusMessage::ReplyMessage);
    Settle(50);
    // Counted after events have run, so a question that opens only after the reply is included.
    // Exactly one may be asked.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.contains(QStringLiteral("before closing")));
    EXPECT_FALSE(w.Ended());

    // Kept for the next start, and ended.
    r = RunCtl(dir_.path(), {"quit", "--keep-edits", "--json"});
    EXPECT_EQ(r.exit, 0) << r.err.toStdString();
    EXPECT_EQ(r.out["quit"], true);
    Settle(50);
    EXPECT_TRUE(w.Ended());
    // One file for the one edit, and it is there after the panel has ended. The refused and
    // cancelled attempts must not have added more.
    EXPECT_EQ(CRecovery::KeptFiles(dir_.path()).size(), 1);
}

TEST_F(ServiceTest, QuitWithoutEditsEndsAtOnce) {
    CVelmoraDlg& w = Serve();
    // Nothing is unsaved here, so the same Quit(false) that was refused over edits ends the panel,
    // and no question may appear on the way.
    boxes.clear();
    EXPECT_EQ(Call(QStringLiteral("Quit"), {false}).type(), QDBusMessage::ReplyMessage);
    Settle(50);
    EXPECT_TRUE(w.Ended());
    EXPECT_TRUE(boxes.empty());
}

}  // namespace

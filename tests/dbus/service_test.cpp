// The panel's service on a real session bus, called from a connection of its own as a script
// would: what a call shows and sends, what a bad call changes (nothing), the signals, the
// interface as the repository describes it, and a second start of the panel.
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QFile>
#include <QProcess>
#include <QSet>
#include <QXmlStreamReader>
#include <nlohmann/json.hpp>

#include "core/entrymap.h"
#include "core/format.h"
#include "livetest.h"
#include "presetactions.h"
#include "velmoraservice.h"

namespace {

using namespace velmoraservice;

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
    QDBusPendingCall pending = Client().asyncCall(m, 5000);
    QDBusPendingCallWatcher watcher(pending);
    EXPECT_TRUE(QTest::qWaitFor([&] { return watcher.isFinished(); }, 6000));
    return pending.reply();
}

QVariant Property(const char* name) {
    const QDBusMessage reply =
        Call(QStringLiteral("Get"), {QLatin1String(kInterface), QLatin1String(name)},
             QStringLiteral("org.freedesktop.DBus.Properties"));
    if (reply.type() != QDBusMessage::ReplyMessage) return {};
    return reply.arguments().value(0).value<QDBusVariant>().variant();
}

// Keeps the signals a connection hears.
class SignalCatcher : public QObject {
    Q_OBJECT
  public:
    const QDBusMessage* Named(const char* member) const {
        for (const QDBusMessage& m : messages) {
            if (m.member() == QLatin1String(member)) return &m;
        }
        return nullptr;
    }
    QList<QDBusMessage> messages;

  public Q_SLOTS:
    void Got(const QDBusMessage& m) { messages << m; }
};

// A map with a name twice, as a program may put it on the wire.
QVariant TwiceNamed() {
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

int SliderPosition(CVelmoraDlg& w, const char* entry) {
    const velmora::EntryRef ref = *velmora::FindEntry(entry);
    return w.Page(ref.page)->GetTrackBar(ref.Table().SliderOf(ref.entry)->control)->GetPos();
}

class ServiceTest : public LiveLoopTest {
  protected:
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
        QVariantMap entries;
        int preset;
        bool edited;
        QByteArray bank, names;
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot Take() {
        return {service->GetEntries({}), service->CurrentPreset(), service->Edited(),
                ReadFile(QStringLiteral("preset.dat")), ReadFile(QStringLiteral("presetname.txt"))};
    }

    void WriteNames() {
        QByteArray names;
        for (int i = 0; i < velmora::kPresetCount; ++i)
            names += "Preset" + QByteArray::number(i + 1) + " ";
        WriteFile(QStringLiteral("presetname.txt"), names);
    }

    CVelmoraService* service = nullptr;
};

TEST_F(ServiceTest, SetEntriesIsShownAndSentAsASliderMoveIs) {
    CVelmoraDlg& w = Serve();
    const QDBusMessage reply =
        Call(QStringLiteral("SetEntries"),
             {QVariantMap{{QStringLiteral("reverb.time"), 55},
                          {QStringLiteral("fbc.lpf"), QVariant::fromValue<uint>(9000)},
                          {QStringLiteral("delay.type"), QVariant::fromValue<uchar>(3)}}});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(SliderPosition(w, "reverb.time"), 55);
    EXPECT_EQ(SliderPosition(w, "fbc.lpf"), 9000);
    EXPECT_EQ(w.Page(velmora::kPageDelay)->GetComboBox(1041)->GetCurSel(), 3);
    EXPECT_TRUE(Property("Edited").toBool());
    Tick();
    const std::vector<Sent> sent = TakeSent();
    const auto has = [&](Sent s) { return std::find(sent.begin(), sent.end(), s) != sent.end(); };
    EXPECT_TRUE(has({517, 9000u << 16 | 20}));
    EXPECT_TRUE(has({192, 80u << 24 | 55u << 16 | 70u << 8}));
    // Read back as set, through the bus.
    const QDBusMessage got =
        Call(QStringLiteral("GetEntries"),
             {QStringList{QStringLiteral("reverb.time"), QStringLiteral("delay.type")}});
    const QVariantMap values = qdbus_cast<QVariantMap>(got.arguments().value(0));
    EXPECT_EQ(values.value(QStringLiteral("reverb.time")).toInt(), 55);
    EXPECT_EQ(values.value(QStringLiteral("delay.type")).toInt(), 3);
}

TEST_F(ServiceTest, EveryBadCallIsRefusedNamingItsArgumentAndChangesNothing) {
    WriteNames();
    Serve();
    const QString edited = QStringLiteral("org.velmora.Velmora1.Error.");
    const struct {
        const char* method;
        QVariantList args;
        const char* error;  // after the interface's error prefix, or a whole name
        const char* names;  // what the message must quote
    } cases[] = {
        {"SetEntries", {QVariantMap{{"reverb.time", 999}}}, "InvalidEntry", "reverb.time"},
        {"SetEntries", {QVariantMap{{"reverb.time", -1}}}, "InvalidEntry", "reverb.time"},
        {"SetEntries",
         {QVariantMap{{"reverb.time", QVariant::fromValue<qulonglong>(~0ull)}}},
         "InvalidEntry",
         "reverb.time"},
        {"SetEntries", {QVariantMap{{"reverb.nothing", 1}}}, "InvalidEntry", "reverb.nothing"},
        {"SetEntries", {QVariantMap{{"reverb.time", "60"}}}, "InvalidEntry", "reverb.time"},
        {"SetEntries", {QVariantMap{{"reverb.time", 1.5}}}, "InvalidEntry", "reverb.time"},
        {"SetEntries", {QVariantMap{{"reverb.time", true}}}, "InvalidEntry", "reverb.time"},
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
        {"ImportPreset", {"{\"entries\": "}, "InvalidPreset", "JSON"},
        {"ImportPreset", {"[]"}, "InvalidPreset", "object"},
        {"ImportPreset",
         {"{\"entries\": {\"reverb.time\": 40, \"gate.on\": 2}}"},
         "InvalidPreset",
         "gate.on"},
        {"ImportPreset", {"{\"entries\": {\"eq.bypass\": 1}}"}, "InvalidPreset", "eq.bypass"},
        {"ImportPreset",
         {"{\"name\": \"two words\", \"entries\": {\"reverb.time\": 40}}"},
         "InvalidPreset",
         "name"},
        {"RenamePreset", {100, "Fine"}, "UnknownPreset", "100"},
        {"RenamePreset", {3, "two words"}, "InvalidName", "white space"},
        {"RenamePreset", {3, ""}, "InvalidName", "character"},
        {"CopyPreset", {100}, "UnknownPreset", "100"},
        {"CopyPreset", {0}, "UnknownPreset", "current"},
        // Arguments of the wrong D-Bus types never reach the panel.
        {"LoadPreset", {"3", true}, "org.freedesktop.DBus.Error.UnknownMethod", "LoadPreset"},
        {"SetEntries",
         {QStringList{"reverb.time"}},
         "org.freedesktop.DBus.Error.UnknownMethod",
         "SetEntries"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.names);
        const Snapshot before = Take();
        const QDBusMessage reply = Call(QLatin1String(c.method), c.args);
        ASSERT_EQ(reply.type(), QDBusMessage::ErrorMessage);
        const QString error = QLatin1String(c.error);
        EXPECT_EQ(reply.errorName(), error.contains(QLatin1Char('.')) ? error : edited + error);
        EXPECT_TRUE(reply.errorMessage().contains(QLatin1String(c.names)))
            << reply.errorMessage().toStdString();
        EXPECT_TRUE(Take() == before);
        Tick();
        EXPECT_EQ(TakeSent(), (std::vector<Sent>{{kCmd | 7, 0}}));
    }
}

TEST_F(ServiceTest, LoadingOverEditsIsRefusedUnlessTheCallerDiscardsThem) {
    WriteNames();
    CVelmoraDlg& w = Serve();
    ASSERT_EQ(Call(QStringLiteral("SetEntries"), {QVariantMap{{"reverb.time", 44}}}).type(),
              QDBusMessage::ReplyMessage);
    QDBusMessage reply = Call(QStringLiteral("LoadPreset"), {5, false});
    EXPECT_EQ(reply.errorName(), QStringLiteral("org.velmora.Velmora1.Error.UnsavedEdits"));
    EXPECT_EQ(w.Bank().current, 0);
    EXPECT_EQ(SliderPosition(w, "reverb.time"), 44);

    reply = Call(QStringLiteral("LoadPresetByName"), {QStringLiteral("Preset6"), true});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(w.Bank().current, 5);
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
    EXPECT_TRUE(json.contains(QStringLiteral("\"chorus.speed\": 200"))) << json.toStdString();

    QDBusMessage reply = Call(QStringLiteral("ImportPreset"),
                              {QStringLiteral("{\"name\": \"Warm\", \"entries\": "
                                              "{\"chorus.speed\": 120, \"gate.on\": 1}}")});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_EQ(SliderPosition(w, "chorus.speed"), 120);
    EXPECT_TRUE(service->Edited());
    EXPECT_EQ(service->CurrentPresetName(), QStringLiteral("Warm"));
    EXPECT_TRUE(ReadFile(QStringLiteral("presetname.txt")).startsWith("Warm "));

    reply = Call(QStringLiteral("CopyPreset"), {7});
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    velmora::PresetBank onDisk;
    ASSERT_EQ(velmora::LoadPresetFile("preset.dat", onDisk, nullptr), velmora::kLoadOk);
    EXPECT_EQ(velmora::EntryValue(onDisk.Record(7), *velmora::FindEntry("chorus.speed")), 120);
}

TEST_F(ServiceTest, APresetChangeInTheWindowIsSignalled) {
    WriteNames();
    CVelmoraDlg& w = Serve();
    SignalCatcher catcher;
    for (const char* name : {"PresetChanged", "EntriesChanged", "EditedChanged"}) {
        ASSERT_TRUE(Client().connect(QString(), QLatin1String(kObjectPath),
                                     QLatin1String(kInterface), QLatin1String(name), &catcher,
                                     SLOT(Got(QDBusMessage))));
    }
    // The user presses ">" and then moves a slider.
    qobject_cast<QPushButton*>(w.GetDlgItem(1081))->click();
    ASSERT_EQ(w.Bank().current, 1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return catcher.Named("PresetChanged") != nullptr; }, 3000));
    const QDBusMessage* preset = catcher.Named("PresetChanged");
    EXPECT_EQ(preset->arguments().value(0).toInt(), 1);
    EXPECT_EQ(preset->arguments().value(1).toString(), QStringLiteral("Preset2"));

    SelectTab(velmora::kPageReverb);
    w.Page(velmora::kPageReverb)->GetTrackBar(1067)->SetPos(33);
    ASSERT_TRUE(QTest::qWaitFor([&] { return catcher.Named("EditedChanged") != nullptr; }, 3000));
    EXPECT_TRUE(catcher.Named("EditedChanged")->arguments().value(0).toBool());
    ASSERT_TRUE(QTest::qWaitFor([&] { return catcher.Named("EntriesChanged") != nullptr; }, 3000));
    const QVariantMap changed =
        qdbus_cast<QVariantMap>(catcher.Named("EntriesChanged")->arguments().value(0));
    EXPECT_EQ(changed.value(QStringLiteral("reverb.time")).toInt(), 33);
}

TEST_F(ServiceTest, ActivateShowsAndRaisesTheWindow) {
    CVelmoraDlg& w = Serve();
    w.hide();
    const QDBusMessage reply = Call(QStringLiteral("Activate"), {QVariantMap()},
                                    QStringLiteral("org.freedesktop.Application"));
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_TRUE(w.isVisible());
}

// What the interface file says is what the bus hears from the panel: every method, property and
// signal with its types.
QSet<QString> Members(QXmlStreamReader& xml) {
    QSet<QString> members;
    bool inside = false;
    QString member;
    QStringList ins, outs;
    while (!xml.atEnd()) {
        xml.readNext();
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
            member = tag + QLatin1Char(' ') + attr("name");
            ins.clear();
            outs.clear();
        } else if (xml.isStartElement() && tag == QLatin1String("arg")) {
            // A signal's arguments go out whether or not the text says so.
            (attr("direction") == QLatin1String("in") ? ins : outs) << attr("type");
        } else if (xml.isEndElement() && isMember) {
            members << QStringLiteral("%1(%2)->(%3)").arg(member, ins.join(u','), outs.join(u','));
        } else if (xml.isStartElement() && tag == QLatin1String("property")) {
            members << QStringLiteral("property %1 %2 %3")
                           .arg(attr("name"), attr("type"), attr("access"));
        }
    }
    return members;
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
    EXPECT_EQ(onBus.size(), 23);
    EXPECT_TRUE(onBus == inFile) << "only on the bus: "
                                 << QStringList((onBus - inFile).values()).join(u' ').toStdString()
                                 << "\nonly in the file: "
                                 << QStringList((inFile - onBus).values()).join(u' ').toStdString();
    EXPECT_TRUE(reply.arguments().value(0).toString().contains(
        QLatin1String("org.freedesktop.Application")));
}

TEST_F(ServiceTest, ASecondStartRaisesTheFirstAndEnds) {
    CVelmoraDlg& w = Serve();
    w.hide();
    QProcess second;
    second.setWorkingDirectory(dir_.path());
    second.start(QStringLiteral(VELMORA_DEMO), {});
    ASSERT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, 20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    const QString out = QString::fromLocal8Bit(second.readAllStandardOutput());
    EXPECT_EQ(out.count(QLatin1Char('\n')), 1) << out.toStdString();
    EXPECT_TRUE(out.contains(QLatin1String("already running"))) << out.toStdString();
    EXPECT_TRUE(w.isVisible());
}

// velmoractl as a script runs it while the window runs; the window's event loop goes on meanwhile.
struct CtlRun {
    int exit;
    nlohmann::json out;
    QString err;
};

CtlRun RunCtl(const QString& folder, const QStringList& args, const QByteArray& input = {}) {
    QProcess ctl;
    ctl.setWorkingDirectory(folder);
    ctl.start(QStringLiteral(VELMORACTL_BINARY), args);
    ctl.write(input);
    ctl.closeWriteChannel();
    EXPECT_TRUE(QTest::qWaitFor([&] { return ctl.state() == QProcess::NotRunning; }, 20000));
    const QByteArray out = ctl.readAllStandardOutput();
    return {ctl.exitCode(), nlohmann::json::parse(out.toStdString(), nullptr, false),
            QString::fromLocal8Bit(ctl.readAllStandardError() + out)};
}

TEST_F(ServiceTest, VelmoractlGoesThroughTheRunningWindow) {
    WriteNames();
    CVelmoraDlg& w = Serve();
    // A bank whose preset 2 holds a reverb time of 70.
    ASSERT_EQ(Call(QStringLiteral("LoadPreset"), {2, false}).type(), QDBusMessage::ReplyMessage);
    ASSERT_EQ(Call(QStringLiteral("SetEntries"), {QVariantMap{{"reverb.time", 70}}}).type(),
              QDBusMessage::ReplyMessage);
    ASSERT_EQ(Call(QStringLiteral("SavePreset")).type(), QDBusMessage::ReplyMessage);
    ASSERT_EQ(Call(QStringLiteral("LoadPreset"), {0, false}).type(), QDBusMessage::ReplyMessage);
    Tick();
    TakeSent();

    CtlRun r = RunCtl(dir_.path(), {"status", "--json"});
    ASSERT_EQ(r.exit, 0) << r.err.toStdString();
    EXPECT_EQ(r.out["api_version"], 1);
    EXPECT_EQ(r.out["through"], "panel");
    EXPECT_EQ(r.out["chip"], velmora::Format("0x%08X", w.Link()->ChipId()));
    EXPECT_EQ(r.out["filters"].size(), 16u);

    r = RunCtl(dir_.path(), {"apply", "--bank", "preset.dat", "--preset", "Preset3", "--set",
                             "chorus.speed=222", "--json"});
    ASSERT_EQ(r.exit, 0) << r.err.toStdString();
    EXPECT_EQ(r.out["api_version"], 1);
    EXPECT_EQ(SliderPosition(w, "reverb.time"), 70);
    EXPECT_EQ(SliderPosition(w, "chorus.speed"), 222);
    Tick();
    const std::vector<Sent> sent = TakeSent();
    EXPECT_NE(std::find(sent.begin(), sent.end(), Sent{192, 80u << 24 | 70u << 16 | 70u << 8}),
              sent.end());
    // A bad setting is refused by velmoractl's own check before the panel hears of it.
    r = RunCtl(dir_.path(), {"apply", "--bank", "preset.dat", "--preset", "2", "--set",
                             "chorus.speed=999", "--json"});
    EXPECT_EQ(r.exit, 64);

    // The preset the window shows, imported while it has edits: refused, and nothing changes.
    const QByteArray preset = R"({"entries": {"gate.threshold": 12}})";
    r = RunCtl(dir_.path(), {"bank", "import", "preset.dat", "0", "--json"}, preset);
    EXPECT_EQ(r.exit, 3) << r.err.toStdString();
    EXPECT_TRUE(r.out["error"].get<std::string>().find("edits") != std::string::npos);
    ASSERT_EQ(Call(QStringLiteral("LoadPreset"), {0, true}).type(), QDBusMessage::ReplyMessage);
    r = RunCtl(dir_.path(), {"bank", "import", "preset.dat", "Preset1", "--json"}, preset);
    ASSERT_EQ(r.exit, 0) << r.err.toStdString();
    EXPECT_EQ(r.out["through"], "panel");
    EXPECT_EQ(SliderPosition(w, "gate.threshold"), 12);
    EXPECT_FALSE(service->Edited());
    velmora::PresetBank onDisk;
    ASSERT_EQ(velmora::LoadPresetFile("preset.dat", onDisk, nullptr), velmora::kLoadOk);
    EXPECT_EQ(velmora::EntryValue(onDisk.Record(0), *velmora::FindEntry("gate.threshold")), 12);

    // A preset exported from another slot carries that slot's name: the entries are taken, the
    // shown preset keeps its own name, and both ways say so alike.
    for (const char* name : {"Preset3", "42"}) {
        const QByteArray named =
            QByteArray(R"({"name": ")") + name + R"(", "entries": {"gate.threshold": 20}})";
        r = RunCtl(dir_.path(), {"bank", "import", "preset.dat", "0", "--json"}, named);
        ASSERT_EQ(r.exit, 0) << name << ": " << r.err.toStdString();
        EXPECT_EQ(r.out["nameNotTaken"], name);
        EXPECT_TRUE(r.err.contains(QStringLiteral("was not taken"))) << r.err.toStdString();
        EXPECT_EQ(SliderPosition(w, "gate.threshold"), 20);
        EXPECT_EQ(service->CurrentPresetName(), QStringLiteral("Preset1"));
        EXPECT_TRUE(ReadFile(QStringLiteral("presetname.txt")).startsWith("Preset1"));
        ASSERT_EQ(Call(QStringLiteral("SetEntries"), {QVariantMap{{"gate.threshold", 12}}}).type(),
                  QDBusMessage::ReplyMessage);
        ASSERT_EQ(Call(QStringLiteral("SavePreset")).type(), QDBusMessage::ReplyMessage);
    }

    r = RunCtl(dir_.path(), {"bank", "rename", "preset.dat", "1", "Bright"});
    ASSERT_EQ(r.exit, 0) << r.err.toStdString();
    EXPECT_EQ(w.GetComboBox(1025)->GetLBText(1), QStringLiteral("Bright"));
}

}  // namespace

#include "service_test.moc"

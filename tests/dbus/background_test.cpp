// The panel in the background, on a real session bus and an X display, with the desktop's side
// played by the test (fakedesktop.h): the tray's item and its menu as the desktop's tray calls
// them, notifications, the resume signal, the remembered preset, the autostart entry, and what
// closing and Quit do.
#include "background.h"

#include <sys/stat.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingCallWatcher>
#include <QDBusReply>
#include <QDBusVariant>
#include <QFileInfo>
#include <QMenu>
#include <QProcess>
#include <QSettings>
#include <algorithm>

#include "autostart.h"
#include "fakedesktop.h"
#include "livetest.h"
#include "responsewnd.h"
#include "resumewatch.h"
#include "tray.h"
#include "velmoraapp.h"
#include "velmoraservice.h"

// Defined in background_main.cpp and set there before the tests run. It points at a local of
// main(), so it is valid while RUN_ALL_TESTS() runs and must not be used from static constructors
// or destructors.
extern FakeDesktop* desktop;

namespace {

// A fresh object on the same per-user file at each call. Used as a temporary, it hands its changes
// over when it is destroyed at the end of the statement, so the next call sees them.
QSettings Settings() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("velmora"),
                     QStringLiteral("velmora"));
}

// A call as the desktop's tray makes it; the panel's event loop runs until the answer is in.
QDBusMessage Call(const QString& service, const QString& path, const QString& interface,
                  const QString& method, const QVariantList& args = {}) {
    QDBusMessage m = QDBusMessage::createMethodCall(service, path, interface, method);
    m.setArguments(args);
    // The named connection is opened at the first call and found again by its name later. Being
    // separate from sessionBus(), it makes the request cross the bus as one from another program
    // would. The call must be asynchronous: the panel answers on this same thread, so a blocking
    // call would wait for itself.
    QDBusPendingCall pending =
        QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("tray-host"))
            .asyncCall(m, 5000);
    QDBusPendingCallWatcher watcher(pending);
    // The wait is longer than the call's own 5000 ms limit, so a silent service ends as an error
    // reply that callers can print, not as an unfinished call.
    EXPECT_TRUE(QTest::qWaitFor([&] { return watcher.isFinished(); }, 6000));
    return pending.reply();
}

// One entry of a com.canonical.dbusmenu layout.
struct MenuItem {
    int id = 0;
    QString label;
    QList<MenuItem> children;

    // Searches this item first, then its children depth first, and returns the first exact match.
    // The pointer leads into this tree, so the tree has to outlive it; that is why callers keep
    // the layout in a local variable.
    const MenuItem* Find(const QString& wanted) const {
        if (label == wanted) return this;
        for (const MenuItem& child : children) {
            if (const MenuItem* found = child.Find(wanted)) return found;
        }
        return nullptr;
    }
};

// A layout node is a structure of id, property map and an array of children. QDBusArgument is read
// as a stream, so the reads must keep exactly that order. A node without a label, such as a
// separator, gets an empty one.
MenuItem ReadItem(const QDBusArgument& arg) {
    MenuItem item;
    QVariantMap properties;
    arg.beginStructure();
    arg >> item.id >> properties;
    item.label = properties.value(QStringLiteral("label")).toString();
    arg.beginArray();
    while (!arg.atEnd()) {
        // Children come wrapped in variants whose content is still undecoded, so each is unwrapped
        // to its own QDBusArgument and read by the same function, down to the leaves.
        QDBusVariant child;
        arg >> child;
        item.children << ReadItem(child.variant().value<QDBusArgument>());
    }
    arg.endArray();
    arg.endStructure();
    return item;
}

// The tray item of a program on the bus, as its host sees it.
struct TrayItem {
    // The bus name the item registered with the watcher; both the item's and the menu's object
    // paths are called on it.
    QString service;

    QDBusMessage Activate() const {
        return Call(service, QStringLiteral("/StatusNotifierItem"),
                    QStringLiteral("org.kde.StatusNotifierItem"), QStringLiteral("Activate"),
                    {0, 0});
    }
    MenuItem Layout() const {
        // Asks from the root (0), to any depth (-1), for all properties (empty list).
        const QDBusMessage reply =
            Call(service, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"),
                 QStringLiteral("GetLayout"), {0, -1, QStringList()});
        EXPECT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
        // The reply carries a revision number first and the layout second. An error reply has no
        // second argument; the empty item returned then has no labelled entry, so Find() and
        // Click() fail cleanly instead of reading past the end.
        if (reply.arguments().size() < 2) return {};
        return ReadItem(reply.arguments().at(1).value<QDBusArgument>());
    }
    // Clicks the menu entry labelled `label`; false when the menu has none.
    bool Click(const QString& label) const {
        // The layout is fetched anew for each click, so the id sent belongs to the menu as it is
        // now.
        const MenuItem layout = Layout();
        const MenuItem* item = layout.Find(label);
        if (!item) return false;
        // The argument types are part of the call's signature: the data must go as a variant and
        // the timestamp as an unsigned 32-bit number, hence the explicit wrapping of the two
        // zeros.
        const QDBusMessage reply =
            Call(service, QStringLiteral("/MenuBar"), QStringLiteral("com.canonical.dbusmenu"),
                 QStringLiteral("Event"),
                 {item->id, QStringLiteral("clicked"), QVariant::fromValue(QDBusVariant(0)),
                  QVariant::fromValue(0u)});
        // True means that the program answered the event, not that the action's effect is there
        // yet. Callers wait for the effect themselves.
        return reply.type() == QDBusMessage::ReplyMessage;
    }
};

// The item the program `pid` registered with the watcher after its first `before` items.
std::optional<TrayItem> NewItem(qsizetype before, qint64 pid = QCoreApplication::applicationPid()) {
    std::optional<TrayItem> found;
    (void)QTest::qWaitFor(
        [&] {
            const QStringList items = desktop->watcher->Items();
            // Starting at `before` passes over items that earlier tests registered from this same
            // process, which the pid alone could not tell apart.
            for (qsizetype i = before; i < items.size(); ++i) {
                const QDBusReply<uint> owner =
                    QDBusConnection::sessionBus().interface()->servicePid(items[i]);
                if (owner.isValid() && owner.value() == pid) found = TrayItem{items[i]};
            }
            return found.has_value();
        },
        10000);
    // Empty when no matching item turned up within 10 seconds; the callers assert on it.
    return found;
}

// Adds the background mode to the live window of LiveLoopTest. The tests share one settings file
// and one fake desktop, so SetUp() clears what an earlier test may have left in either.
class BackgroundTest : public LiveLoopTest {
  protected:
    void SetUp() override {
        LiveLoopTest::SetUp();
        QSettings settings = Settings();
        settings.remove(QStringLiteral("presets/last"));
        settings.remove(QStringLiteral("background/notify"));
        // The result is dropped on purpose: notes from an earlier test must not count in this one.
        desktop->notifications->Taken();
    }
    void TearDown() override {
        // The background object was built on a reference to the window, so it goes before the base
        // class takes the window down. Tests that loop over cases keep the same order by hand.
        background.reset();
        LiveLoopTest::TearDown();
    }

    // The window as `velmora --background` runs it, its processor identified and the first
    // pushes out.
    CVelmoraDlg& StartInBackground(bool settle = true) {
        // With `settle` false the tick and the wait for the pushes are skipped, for tests that
        // look at the window alone.
        CVelmoraDlg& w = OpenLive();
        if (settle) {
            Tick();
            SettlePushes();
        }
        background = std::make_unique<CBackground>(w);
        Settle(50);
        return w;
    }

    // Names count from 1 while preset indices count from 0: index 12 is "Preset13".
    void WriteNames() {
        QByteArray names;
        for (int i = 0; i < velmora::kPresetCount; ++i)
            names += "Preset" + QByteArray::number(i + 1) + " ";
        WriteFile(QStringLiteral("presetname.txt"), names);
    }

    // The next tick, once any exchange under way has ended.
    std::vector<Sent> NextTick() {
        while (window->TickRunning()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // A tick made while an exchange is still running would mix its messages with the earlier
        // ones, hence the wait above. What is returned includes anything sent earlier and not yet
        // taken.
        Tick();
        return TakeSent();
    }

    // Order and additional messages don't matter; it is enough that each message of the whole
    // state is among those sent. The expected state is taken here, after the caller's tick, so it
    // is that of the window's present preset.
    bool SendsWholeState(const std::vector<Sent>& sent) const {
        const std::vector<Sent> whole = WholeState();
        return std::all_of(whole.begin(), whole.end(), [&](const Sent& s) {
            return std::find(sent.begin(), sent.end(), s) != sent.end();
        });
    }

    // Null in tests that run the window without the background mode.
    std::unique_ptr<CBackground> background;
};

TEST_F(BackgroundTest, TheTrayItemRegistersAndItsActivateShowsTheWindow) {
    // Counted before the background object exists, because the new item is looked for from this
    // position on.
    const qsizetype before = desktop->watcher->Items().size();
    CVelmoraDlg& w = StartInBackground();
    EXPECT_FALSE(w.isVisible());
    ASSERT_NE(background->Tray(), nullptr);
    const std::optional<TrayItem> item = NewItem(before);
    ASSERT_TRUE(item);
    const QDBusMessage reply = item->Activate();
    ASSERT_EQ(reply.type(), QDBusMessage::ReplyMessage) << reply.errorMessage().toStdString();
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.isVisible(); }, 3000));

    // The tooltip follows the processor.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return background->Tray()->ToolTip() == QLatin1String("Velmora: processor VLM1"); },
        2000))
        << background->Tray()->ToolTip().toStdString();
    // The tooltip has to change without any call from the test; the wait below merely lets the
    // event loop run.
    ASSERT_TRUE(bus.Unplug(kPath));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] { return background->Tray()->ToolTip() == QLatin1String("Velmora: no processor"); },
        2000))
        << background->Tray()->ToolTip().toStdString();
}

TEST_F(BackgroundTest, TheTrayMenuLoadsPresetsAsTheWindowDoesAndQuits) {
    WriteNames();
    const qsizetype before = desktop->watcher->Items().size();
    CVelmoraDlg& w = StartInBackground();
    const std::optional<TrayItem> item = NewItem(before);
    ASSERT_TRUE(item);

    const MenuItem layout = item->Layout();
    ASSERT_NE(layout.Find(QStringLiteral("90–99")), nullptr);
    // Groups are labelled by index, entries by name: the group 10–19 starts with index 10, whose
    // name is "Preset11".
    const MenuItem* group = layout.Find(QStringLiteral("10–19"));
    ASSERT_NE(group, nullptr);
    ASSERT_EQ(group->children.size(), 10);
    EXPECT_EQ(group->children.front().label, QStringLiteral("Preset11"));

    ASSERT_TRUE(item->Click(QStringLiteral("Preset13")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.Bank().current == 12; }, 3000));
    // Without unsaved edits the load asks nothing. Any box here would be an unexpected question or
    // error.
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(w.GetComboBox(1025)->GetCurSel(), 12);
    // Checked in the menu where the window is.
    EXPECT_TRUE(background->Tray()->Menu()->actions()[1]->menu()->actions()[2]->isChecked());

    // Edits are asked about, and Cancel keeps them and the preset.
    w.Page(velmora::kPageReverb)->SetEntry(0, 60);
    ASSERT_TRUE(w.HasUnsavedEdits());
    // The answer is queued before the click, since the question is asked while the click is being
    // handled and takes its answer from this list.
    answers.push_back(dlg::IDCANCEL);
    ASSERT_TRUE(item->Click(QStringLiteral("Preset20")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !boxes.empty(); }, 3000));
    // Gives a wrongly started load time to show before the preset is checked to be still 12.
    Settle(50);
    EXPECT_EQ(w.Bank().current, 12);
    EXPECT_TRUE(w.HasUnsavedEdits());

    EXPECT_FALSE(w.isVisible());
    // Labels on the bus mark the access key with an underscore, where the window's own menu texts
    // use an ampersand.
    ASSERT_TRUE(item->Click(QStringLiteral("_Show window")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.isVisible(); }, 3000));

    // Quit asks too; Discard lets it end.
    answers.push_back(dlg::IDDISCARD);
    ASSERT_TRUE(item->Click(QStringLiteral("_Quit")));
    EXPECT_TRUE(QTest::qWaitFor([&] { return w.Ended(); }, 3000));
    // One question for Preset20 and one for Quit; showing the window asked none.
    EXPECT_EQ(boxes.size(), 2u);
}

TEST_F(BackgroundTest, ClosingHidesAndSaysSoOnceQuitEnds) {
    CVelmoraDlg& w = StartInBackground(false);
    w.Raise();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // Three ways for a user to close the window, run in turn on one window so that the count of
    // notes below covers them all.
    const struct {
        const char* how;
        std::function<void()> close;
    } closes[] = {
        {"close button", [&] { w.close(); }},
        {"Escape", [&] { QTest::keyClick(&w, Qt::Key_Escape); }},
        {"menu's Close",
         [&] {
             std::unique_ptr<QMenu> menu(w.CreateWindowMenu());
             menu->actions().front()->trigger();
         }},
    };
    for (const auto& c : closes) {
        // The case before has hidden the window, so it is brought back first; otherwise the check
        // for hidden would pass without the close doing anything.
        w.Raise();
        Settle();
        c.close();
        Settle();
        EXPECT_FALSE(w.isVisible()) << c.how;
        EXPECT_FALSE(w.Ended()) << c.how;
    }
    EXPECT_TRUE(w.NotesText().contains(QLatin1String("background"))) << w.NotesText().toStdString();
    // Three closings, one note: the hint is given the first time and not repeated.
    EXPECT_EQ(w.NotesText().count(QLatin1String("background")), 1);

    // An unsaved edit makes Quit ask. Cancel must leave the window running and the edit in place,
    // so that the second Quit asks again and ends on Discard.
    w.Page(velmora::kPageReverb)->SetEntry(0, 60);
    answers.push_back(dlg::IDCANCEL);
    background->Quit();
    EXPECT_FALSE(w.Ended());
    answers.push_back(dlg::IDDISCARD);
    background->Quit();
    EXPECT_TRUE(w.Ended());
}

TEST_F(BackgroundTest, AStartInTheBackgroundShowsNoWindowAtAll) {
    // A response view left open by the last run comes back with the main window, not before.
    Settings().setValue(QStringLiteral("response/open"), true);
    bus.Plug(kPath, processor);
    window = std::make_unique<CVelmoraDlg>(&bus);
    window->Create();
    background = std::make_unique<CBackground>(*window);
    Settle(100);
    EXPECT_FALSE(window->isVisible());
    // Both outcomes are fine: the response window was not created, or it was created and kept
    // hidden.
    EXPECT_TRUE(window->ResponseWindow() == nullptr || !window->ResponseWindow()->isVisible());
    // The setting must survive the hidden start, or the view would have nothing to come back by
    // when the main window is shown.
    EXPECT_TRUE(Settings().value(QStringLiteral("response/open")).toBool());
    // SetUp() does not clear this key, so it is removed here to keep later tests from opening the
    // view.
    Settings().remove(QStringLiteral("response/open"));
}

// The counterpart of the closing test above: with no CBackground built on the window, the same
// close ends it, and the menu offers no Quit.
TEST_F(BackgroundTest, WithoutTheModeClosingEndsTheWindow) {
    CVelmoraDlg& w = OpenLive();
    std::unique_ptr<QMenu> menu(w.CreateWindowMenu());
    for (QAction* a : menu->actions()) EXPECT_NE(a->text(), QStringLiteral("&Quit"));
    w.close();
    EXPECT_TRUE(w.Ended());
}

TEST_F(BackgroundTest, TheRememberedPresetIsLoadedAtStartAndSentWhole) {
    // A number is taken as it is and so is one kept as text, "42" giving 42. A value past the last
    // preset (100), a negative one or one that is no number falls back to the first preset, 0.
    const struct {
        QVariant kept;
        int loaded;
    } cases[] = {{7, 7}, {QStringLiteral("42"), 42}, {100, 0}, {-1, 0}, {QStringLiteral("x"), 0}};
    for (const auto& c : cases) {
        Settings().setValue(QStringLiteral("presets/last"), c.kept);
        CVelmoraDlg& w = OpenLive();
        Tick();
        SettlePushes();
        // Moves away from preset 0 first. Without this the cases that expect 0 would pass even if
        // nothing were loaded.
        ASSERT_TRUE(w.GoToPreset(3));
        // Written off the window's thread.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return Settings().value(QStringLiteral("presets/last")).toInt() == 3; }, 5000));
        // Takes what the move to preset 3 sends, so that the whole state found below can come from
        // the remembered preset alone.
        NextTick();
        // The move has just stored 3, so the case's value is put back before the background object
        // reads it. Waiting for the 3 above matters here: a late write would overwrite this value.
        Settings().setValue(QStringLiteral("presets/last"), c.kept);
        background = std::make_unique<CBackground>(w);
        EXPECT_EQ(w.Bank().current, c.loaded) << c.kept.toString().toStdString();
        // The whole state is expected in the fallback cases as well, not just where a kept preset
        // was found.
        EXPECT_TRUE(SendsWholeState(NextTick())) << c.kept.toString().toStdString();
        background.reset();
        window.reset();
        // Undoes the case in reverse order, so the next one opens with nothing plugged in.
        bus.Unplug(kPath);
    }
}

// A settings file no reader should take (a FIFO would hang a read, a huge file fill memory) is
// neither read nor written: the panel starts on the first preset and leaves it as it is.
TEST_F(BackgroundTest, ASettingsFileNoReaderShouldTakeIsLeftAlone) {
    const QString path = Settings().fileName();
    // The file begins with a valid entry for preset 7, followed by 1 << 20 (1,048,576) semicolons.
    // A reader that took it in spite of its size would start on 7, which the check for 0 catches.
    const QByteArray huge = "[presets]\nlast=7\n" + QByteArray(1 << 20, ';') + "\n";
    // An encoded value whose length asks for some 60 GB.
    const QByteArray encoded = QByteArray::fromBase64(
        "W3ByZXNldHNdCmxhc3Q9QFZhcmlhbnQoXDBcMFwwXHRzXRQUFBT///////////////"
        "9ceFYUFBQUFBRcMFx4MWIpCg==");
    const struct {
        const char* what;
        bool fifo;
        QByteArray text;
    } cases[] = {{"FIFO", true, {}}, {"huge file", false, huge}, {"encoded value", false, encoded}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the file of the case before; mkfifo fails on a path that exists.
        QFile::remove(path);
        if (c.fifo) {
            ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(c.text);
        }
        CVelmoraDlg& w = OpenLive();
        background = std::make_unique<CBackground>(w);
        EXPECT_EQ(w.Bank().current, 0);
        // A preset change normally stores the new number. Here it must not touch the file, which
        // is compared once the window is gone.
        ASSERT_TRUE(w.GoToPreset(3));
        background.reset();
        window.reset();
        bus.Unplug(kPath);
        if (c.fifo) {
            // The path must still be something other than a regular file: a save that replaced the
            // FIFO by renaming a new file over it would fail here.
            EXPECT_TRUE(QFileInfo(path).exists() && !QFileInfo(path).isFile());
        } else {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            EXPECT_TRUE(file.readAll() == c.text);
        }
    }
    // Leaves later tests a settings path they can read and write.
    QFile::remove(path);
}

TEST_F(BackgroundTest, TheResumeSignalSendsTheWholeStateAgain) {
    CVelmoraDlg& w = OpenLive();
    int resumes = 0;
    // Listens on the session bus, where the fake desktop makes its announcement. The callback
    // forgets what was last sent, so that the next tick sends everything.
    CResumeWatch watch(
        &w,
        [&] {
            ++resumes;
            w.PrimeLastHandled();
        },
        QDBusConnection::sessionBus());
    ASSERT_TRUE(watch.Listening());
    // The first pushes must be out before the loop, or the suspend case could find the whole state
    // in its tick and fail.
    Tick();
    SettlePushes();
    for (const bool sleeping : {true, false}) {
        desktop->AnnounceSleep(sleeping);
        // A resume is waited for; a suspend, which does nothing, for a while.
        (void)QTest::qWaitFor([&] { return resumes > 0; }, sleeping ? 300 : 3000);
        // The signal comes twice, with true before sleeping and false after waking. The count
        // stays 0 after the first and is 1 after the second.
        EXPECT_EQ(resumes, sleeping ? 0 : 1);
        EXPECT_EQ(SendsWholeState(NextTick()), !sleeping) << sleeping;
    }
}

TEST_F(BackgroundTest, NotificationsSayWhenTheProcessorGoesAndComesWhileHidden) {
    // Notes are expected when they are wanted and the window is hidden: one for leaving, one for
    // coming back. Switching them off or having the window on screen each brings the number to 0.
    const struct {
        bool wanted, shown;
        int notes;
    } cases[] = {{true, false, 2}, {false, false, 0}, {true, true, 0}};
    for (const auto& c : cases) {
        CVelmoraDlg& w = StartInBackground();
        // As the user sets it: the window menu's check.
        std::unique_ptr<QMenu> menu(w.CreateWindowMenu());
        for (QAction* a : menu->actions()) {
            if (a->text() == QStringLiteral("&Notify when the processor comes or goes")) {
                EXPECT_TRUE(a->isChecked());  // on by default, and after the last case
                // The check is on at this point, so one trigger turns it off.
                if (!c.wanted) a->trigger();
            }
        }
        menu.reset();
        EXPECT_EQ(CBackground::NotifyWanted(), c.wanted);
        if (c.shown) w.Raise();
        QList<FakeNotifications::Shown> shown;
        // Until the notes expected are in, or for a few follows where none are.
        const auto heard = [&](qsizetype count) {
            (void)QTest::qWaitFor(
                [&] {
                    // Notes are gathered over both calls. Where none are expected the condition
                    // stays false, so the wait lasts its full 1000 ms and a stray note still lands
                    // in `shown`.
                    shown << desktop->notifications->Taken();
                    return c.notes > 0 && shown.size() >= count;
                },
                c.notes > 0 ? 5000 : 1000);
        };
        Settle(400);
        ASSERT_TRUE(bus.Unplug(kPath));
        // Waits for the first note before plugging in again, so that leaving and returning are not
        // taken as one event.
        heard(1);
        ASSERT_TRUE(bus.Plug(kPath, processor));
        Settle(100);
        // The second note names the processor, which is identified by the exchange this tick
        // starts.
        Tick();
        heard(2);
        ASSERT_EQ(shown.size(), c.notes) << c.wanted << c.shown;
        if (c.notes == 2) {
            EXPECT_EQ(shown[0].summary, QStringLiteral("Processor disconnected"));
            EXPECT_EQ(shown[1].summary, QStringLiteral("Processor VLM1 connected"));
            // The second takes the first one's place.
            EXPECT_NE(shown[1].replaces, 0u);
        }
        background.reset();
        window.reset();
        bus.Unplug(kPath);
        // Stored in the settings, so it outlives the window; the next case expects the check to be
        // on.
        CBackground::SetNotifyWanted(true);
    }
}

TEST_F(BackgroundTest, TheAutostartEntryIsWrittenAndRemovedThroughLinks) {
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    // Taken from the program and not spelled out here, so the test follows the name the program
    // uses.
    const QString name = QFileInfo(autostart::EntryPath()).fileName();
    const QString other = config.path() + QStringLiteral("/elsewhere");
    ASSERT_TRUE(QDir().mkpath(other));
    enum class Layout { Plain, FolderIsALink, EntryIsALink };
    for (const Layout layout : {Layout::Plain, Layout::FolderIsALink, Layout::EntryIsALink}) {
        const QString autostartDir = config.path() + QStringLiteral("/autostart");
        // When the folder is a link, this empties the folder behind it but cannot remove the link
        // itself; the QFile::remove() after it does that.
        QDir(autostartDir).removeRecursively();
        QFile::remove(autostartDir);
        // The path where the text must really end up, which differs from the entry's own path when
        // a link is in between.
        QString written = autostartDir + QLatin1Char('/') + name;
        if (layout == Layout::FolderIsALink) {
            ASSERT_TRUE(QFile::link(other, autostartDir));
            written = other + QLatin1Char('/') + name;
        } else {
            ASSERT_TRUE(QDir().mkpath(autostartDir));
        }
        if (layout == Layout::EntryIsALink) {
            written = other + QStringLiteral("/kept.desktop");
            // The link's target does not exist yet, so turning the check on has to create the file
            // behind the link and not replace the link.
            ASSERT_TRUE(QFile::link(written, autostartDir + QLatin1Char('/') + name));
        }
        // Someone else's entry beside ours stays as it is.
        WriteFile(autostartDir + QStringLiteral("/other.desktop"), "[Desktop Entry]\n");

        CVelmoraDlg& w = OpenLive(false);
        boxes.clear();  // no processor
        std::unique_ptr<QMenu> menu(w.CreateWindowMenu());
        QAction* check = nullptr;
        for (QAction* a : menu->actions()) {
            if (a->text() == QStringLiteral("Start with the &desktop")) check = a;
        }
        ASSERT_NE(check, nullptr);
        EXPECT_FALSE(check->isChecked());
        check->trigger();
        EXPECT_TRUE(check->isChecked());
        const QByteArray text = ReadFile(written);
        // The newlines at both ends pin the whole line, so additional arguments would fail. The
        // bare path holds as long as the test program's path needs no quoting.
        EXPECT_TRUE(text.contains("\nExec=" + QCoreApplication::applicationFilePath().toUtf8() +
                                  " --data-home --background\n"))
            << text.toStdString();
        EXPECT_TRUE(text.startsWith("[Desktop Entry]\n"));
        EXPECT_TRUE(autostart::Exists());
        // A new menu reads the state from the disk, whereas the check above could be no more than
        // the action's own toggle. The old action goes with its menu, so it is looked up again.
        menu.reset(w.CreateWindowMenu());
        for (QAction* a : menu->actions()) {
            if (a->text() == QStringLiteral("Start with the &desktop")) check = a;
        }
        EXPECT_TRUE(check->isChecked());
        check->trigger();
        EXPECT_FALSE(autostart::Exists());
        // Exists() alone would not notice a link left behind with nothing at its end.
        EXPECT_FALSE(QFileInfo(autostartDir + QLatin1Char('/') + name).isSymLink());
        // A linked entry loses its link, never the file it pointed at.
        EXPECT_EQ(QFileInfo::exists(written), layout == Layout::EntryIsALink);
        EXPECT_EQ(ReadFile(autostartDir + QStringLiteral("/other.desktop")), "[Desktop Entry]\n");
        QDir entries(autostartDir);
        // Hidden files are listed too, so a temporary or backup file left by the writing or
        // removal would be noticed.
        EXPECT_EQ(entries.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
                  QStringList{QStringLiteral("other.desktop")});
        // Neither writing nor removing the entry reported an error.
        EXPECT_TRUE(boxes.empty());
        menu.reset();
        window.reset();
        QFile::remove(written);
    }
    // Relative or unset: the folder of the base directory rules.
    for (const char* value : {"", "relative/config"}) {
        qputenv("XDG_CONFIG_HOME", value);
        EXPECT_EQ(autostart::EntryPath(),
                  QDir::homePath() + QStringLiteral("/.config/autostart/") + name);
    }
    // Later tests find the configuration folder they started with.
    qputenv("XDG_CONFIG_HOME", previous);
}

// The menu's check reads an entry as ours only when it would start this program in the
// background; any other entry at that path reads off, and turning the check on writes ours over it,
// through a link and keeping the file's mode.
TEST_F(BackgroundTest, TheAutostartCheckIsOnlyForAnEntryThatStartsThisProgram) {
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    const QString entry = autostart::EntryPath();
    const QString kept = config.path() + QStringLiteral("/kept.desktop");
    // The exact text the program writes for itself, used both as a case and as the result expected
    // after the check is turned on.
    const QByteArray ours = autostart::EntryText(QCoreApplication::applicationFilePath());
    // This program under another name: a link to it, as a packaged path may be.
    const QString alias = config.path() + QStringLiteral("/alias");
    ASSERT_TRUE(QFile::link(QCoreApplication::applicationFilePath(), alias));
    const QByteArray aliasExec = "Exec=" + alias.toUtf8() + " --background\n";
    // One entry as found on the disk. Both `text` empty and `linked` set give a link that points
    // at nothing.
    struct Case {
        const char* name;
        std::optional<QByteArray> text;  // nothing: no entry
        bool checked;
        bool linked = false;  // the entry is a link to `kept`
    };
    const QByteArray head = "[Desktop Entry]\nType=Application\nName=Velmora\n";
    // The program and --background decide together: the alias line lacks --data-home and still
    // reads on, while env with --background reads off, as does this program without it. Hidden or
    // disabled entries read off although their Exec line is right.
    const Case cases[] = {
        {"ours", ours, true},
        {"ours, through a link", ours, true, true},
        {"this program by another path", head + aliasExec, true},
        {"another program's", head + "Exec=/usr/bin/env --background\n", false},
        {"a stale Exec", head + "Exec=/opt/gone/velmora --data-home --background\n", false},
        {"ours without --background",
         head + "Exec=" + QCoreApplication::applicationFilePath().toUtf8() + " --data-home\n",
         false},
        {"hidden", ours + "Hidden=true\n", false},
        {"disabled",
         QByteArray(ours).replace("X-GNOME-Autostart-enabled=true",
                                  "X-GNOME-Autostart-enabled=false"),
         false},
        {"an Exec of another group only",
         "[Desktop Entry]\nType=Application\n[Desktop Action x]\n" + aliasExec, false},
        {"an unclosed quote", head + "Exec=\"" + alias.toUtf8() + " --background\n", false},
        {"missing", std::nullopt, false},
        {"a link to nothing", std::nullopt, false, true},
    };
    // Null when the menu has no such entry, which is what the demo's case below expects.
    const auto startCheck = [](QMenu& menu) -> QAction* {
        for (QAction* a : menu.actions()) {
            if (a->text() == QStringLiteral("Start with the &desktop")) return a;
        }
        return nullptr;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removing the entry first takes away the link itself, not its target, so both paths are
        // clear for the next case.
        QFile::remove(entry);
        QFile::remove(kept);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(entry).path()));
        const QString written = c.linked ? kept : entry;
        if (c.linked) {
            ASSERT_TRUE(QFile::link(kept, entry));
        }
        if (c.text) {
            WriteFile(written, *c.text);
            // An unusual mode on purpose: a file newly created under the common umask of 022 would
            // get 0644, so an entry that was replaced and not rewritten would show.
            ASSERT_EQ(::chmod(QFile::encodeName(written).constData(), 0640), 0);
        }
        CVelmoraDlg& w = OpenLive(false);
        boxes.clear();  // no processor
        std::unique_ptr<QMenu> menu(w.CreateWindowMenu());
        QAction* check = startCheck(*menu);
        ASSERT_NE(check, nullptr);
        EXPECT_EQ(check->isChecked(), c.checked);
        if (!c.checked) {
            check->trigger();
            EXPECT_EQ(ReadFile(written), ours);
            // A plain entry stays a plain file and a linked one stays a link, with the new text in
            // the file behind it.
            EXPECT_EQ(QFileInfo(entry).isSymLink(), c.linked);
            struct stat st {};
            ASSERT_EQ(::stat(QFile::encodeName(written).constData(), &st), 0);
            // The mask drops the file type bits. Where there was no file before, there is no mode
            // to keep, so none is checked.
            if (c.text) {
                EXPECT_EQ(st.st_mode & 07777, 0640u);
            }
            menu.reset(w.CreateWindowMenu());
            EXPECT_TRUE(startCheck(*menu)->isChecked());
        }
        EXPECT_TRUE(boxes.empty());
        menu.reset();
        window.reset();
    }
    // The demo offers none: it would take the panel's place at login.
    autostart::SetOffered(false);
    {
        CVelmoraDlg& w = OpenLive(false);
        std::unique_ptr<QMenu> menu(w.CreateWindowMenu());
        EXPECT_EQ(startCheck(*menu), nullptr);
        menu.reset();
        window.reset();
    }
    // The switch holds for the whole process; left off, later menus would lack the entry.
    autostart::SetOffered(true);
    QFile::remove(entry);
    QFile::remove(kept);
    qputenv("XDG_CONFIG_HOME", previous);
}

TEST(AutostartEntry, QuotesAProgramPathAsTheDesktopRulesRead) {
    // A path of plain characters stays bare; one with a space, a quote, a dollar or a percent sign
    // is quoted. In the file, a$b"c reads a\\$b\\"c: one backslash for the quoted argument,
    // doubled because the value is itself an escaped string. A percent sign is doubled, since a
    // single one starts a field code.
    const struct {
        const char* program;
        const char* exec;
    } cases[] = {
        {"/usr/bin/velmora", "Exec=/usr/bin/velmora --data-home"},
        {"/opt/My Apps/velmora", "Exec=\"/opt/My Apps/velmora\" --data-home"},
        {"/opt/a$b\"c/velmora", "Exec=\"/opt/a\\\\$b\\\\\"c/velmora\" --data-home"},
        {"/opt/100%/velmora", "Exec=\"/opt/100%%/velmora\" --data-home"},
    };
    for (const auto& c : cases) {
        const QByteArray text = autostart::EntryText(QString::fromUtf8(c.program));
        EXPECT_TRUE(text.contains(c.exec)) << c.program << "\n" << text.toStdString();
    }
}

// The program itself, as the autostart entry starts it: in the background on the bus, with its
// item in the tray; the tray's Quit ends it.
TEST_F(BackgroundTest, TheDemoStartsInTheBackgroundAndItsTrayQuitEndsIt) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    const qsizetype before = desktop->watcher->Items().size();
    QProcess demo;
    // The demo gets its own home, configuration and runtime folders, so it neither reads nor
    // changes those of the tests. The bus and display addresses are inherited, which is what lets
    // it reach the fake desktop.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path());
    demo.setProcessEnvironment(env);
    demo.setWorkingDirectory(dir_.path());
    demo.start(QStringLiteral(VELMORA_DEMO), {QStringLiteral("--background")});
    ASSERT_TRUE(demo.waitForStarted());
    // Matched by the child's process id, since this test's own process may have registered items
    // too.
    const std::optional<TrayItem> item = NewItem(before, demo.processId());
    ASSERT_TRUE(item) << demo.processId() << " "
                      << desktop->watcher->Items().join(u' ').toStdString() << "\n"
                      << demo.readAllStandardError().toStdString();
    // The demo must also hold its bus name, apart from having an item in the tray.
    EXPECT_TRUE(QDBusConnection::sessionBus().interface()->isServiceRegistered(
        QLatin1String(CVelmoraApp::kDemo.busName)));
    // Click() needs an answer, so the program has to reply to the event before it ends.
    ASSERT_TRUE(item->Click(QStringLiteral("_Quit")));
    ASSERT_TRUE(QTest::qWaitFor([&] { return demo.state() == QProcess::NotRunning; }, 10000));
    // Quit must end the program in the normal way; a crash would stop the process just as well and
    // pass the wait above.
    EXPECT_EQ(demo.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(demo.exitCode(), 0) << demo.readAllStandardError().toStdString();
}

}  // namespace

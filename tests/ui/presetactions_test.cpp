// Rename, copy, export and import of the current preset in the window, and the marker of its
// unsaved edits.
#include "presetactions.h"

#include <QLineEdit>
#include <QListWidget>
#include <QMenu>

#include "core/presetentries.h"
#include "core/presetnames.h"
#include "reverbdlg.h"
#include "uitest.h"
#include "velmoradlgids.h"

namespace {

// Drives the preset actions of a real window and checks three results against each other: what the
// pages hold, what the list and title show, and the bytes left in preset.dat and presetname.txt.
// Dialogs and file choosing go through the hooks of presetactions, so a test scripts them with a
// lambda and a path, while replies to message boxes are queued in answers and the boxes shown are
// collected in boxes. The files must be written before Open, and hooks and answers set before the
// action that uses them.
QByteArray ToBytes(const std::vector<uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

// The values run parallel to PresetEntries, so the position of the entry found there is the index
// into them. The name must be one FindEntry knows, since its result is dereferenced unchecked.
int ValueOf(const std::vector<int>& values, const char* name) {
    const auto& entries = velmora::PresetEntries();
    const auto at = std::find(entries.begin(), entries.end(), *velmora::FindEntry(name));
    return values[static_cast<size_t>(at - entries.begin())];
}

// Presets 0 and 1 saved (1 with reverb.time 60), the others never; the names of three.
class PresetActionsTest : public WindowTest {
  protected:
    void SetUp() override {
        WindowTest::SetUp();
        WriteFixture();
        // The lambda reads chosen when it is called, so a test can set the path after SetUp. It
        // ignores the flag and the text, so export and import get the same path.
        presetactions::SetFileChooser([this](QWidget*, bool, const QString&) { return chosen; });
    }
    void WriteFixture() {
        velmora::PresetBank bank;
        std::vector<int> values = velmora::DefaultPreset();
        velmora::WritePreset(bank.Record(0), values);
        // The index must be the position of reverb.time in PresetEntries, where ValueOf looks it
        // up. If the entries are reordered, the tests that expect 60 in preset 1 fail.
        values[8] = 60;  // reverb.time
        velmora::WritePreset(bank.Record(1), values);
        WriteFile("preset.dat", ToBytes(velmora::EncodeBankFile(bank)));
        WriteFile("presetname.txt", "Clean\r\nRock\r\nEcho\r\n");
    }
    void TearDown() override {
        // The hooks outlive the fixture and may hold references to it and to a test's locals, so
        // both are emptied here.
        presetactions::SetDialogRunner({});
        presetactions::SetFileChooser({});
        WindowTest::TearDown();
    }

    CPresetActions& Actions() { return *window->PresetActions(); }
    dlg::ComboBox* List() { return window->GetComboBox(velmoradlg::kPresetList); }
    // Reads the file anew rather than asking the window, so it shows what was really saved. A
    // failed load is reported, but the bank is still returned.
    velmora::PresetBank Disk() {
        velmora::PresetBank bank;
        EXPECT_EQ(velmora::LoadPresetFile("preset.dat", bank), 0);
        return bank;
    }
    void Pick(int preset) {
        // Changing the index from code does not emit activated in Qt, so the signal is sent by
        // hand. If the current preset has unsaved edits, the reply to the question must be queued
        // before this call.
        List()->setCurrentIndex(preset);
        emit List()->activated(preset);  // what a user's choice sends
        Settle();
    }
    void Save() {
        auto* button = qobject_cast<QPushButton*>(window->GetDlgItem(velmoradlg::kSave));
        // A failed ASSERT leaves only this helper; the calling test runs on.
        ASSERT_NE(button, nullptr);
        button->click();
    }
    // A user's edit: the reverb time slider moved on its shown page.
    void EditReverbTime(int position) {
        SelectTab(velmora::kPageReverb);
        window->Page<CReverbDlg>()->GetTrackBar(1067)->SetPos(position);
        Settle();
    }
    // Updates the marker at once instead of waiting for its periodic look, then checks that the
    // title's asterisk, MarkedEntry and the list's suffix agree. A negative MarkedEntry means that
    // nothing is marked.
    bool Marked() {
        Actions().UpdateMarker();
        const bool title = window->windowTitle().startsWith(QLatin1Char('*'));
        const int entry = Actions().MarkedEntry();
        EXPECT_EQ(entry >= 0, title);
        if (entry >= 0) {
            EXPECT_EQ(entry, window->Bank().current);
            EXPECT_TRUE(List()->GetLBText(entry).endsWith(QStringLiteral(" (edited)")));
        }
        return title;
    }

    QString chosen;
};

TEST_F(PresetActionsTest, RenameAcceptsWhatTheNamesFileHoldsAndRefusesTheRest) {
    struct Case {
        QString typed;
        QByteArray stored;  // empty: refused
        const char* problem;
    };
    // The rows sit on both sides of each limit: 32 characters pass and 33 do not, U+00FF is stored
    // as the single byte FF and U+0100 is refused.
    const Case cases[] = {
        {QStringLiteral("Lead"), "Lead", ""},
        {QString(32, QLatin1Char('x')), QByteArray(32, 'x'), ""},
        {QString::fromUtf8("Caf\u00e9\u00ff\u00a1"), "Caf\xE9\xFF\xA1", ""},
        {QString(33, QLatin1Char('x')), "", "at most 32 characters"},
        {QString::fromUtf8("\u0100"), "", "only Latin-1 characters"},
        {QString::fromUtf8("\u20ac5"), "", "only Latin-1 characters"},
        {QStringLiteral("Two words"), "", "cannot hold spaces"},
        {QString(), "", "at least one character"},
    };
    Open();
    Pick(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        // All rows share one window and one file, so a refused name is compared with what the last
        // accepted one left, not with the fixture.
        const QByteArray before = ReadFile("presetname.txt");
        QString problem;
        presetactions::SetDialogRunner([&](QDialog& d) {
            auto& rename = dynamic_cast<CRenameDlg&>(d);
            EXPECT_EQ(rename.Edit()->accessibleName(), QStringLiteral("Preset name"));
            rename.Edit()->setText(c.typed);
            rename.accept();
            // Read inside the runner, as the dialog is only reachable here.
            problem = rename.Problem();
            return rename.result();
        });
        Actions().OnRename();
        if (c.stored.isEmpty()) {
            EXPECT_TRUE(problem.contains(QLatin1String(c.problem))) << problem.toStdString();
            EXPECT_EQ(ReadFile("presetname.txt"), before);
            continue;
        }
        EXPECT_EQ(problem, QString());
        EXPECT_EQ(List()->GetLBText(1), c.typed);
        QByteArray expected = "Clean\r\n" + c.stored + "\r\nEcho\r\n";
        // A rename writes out all 100 names and keeps the file's CRLF line ends. The fixture has
        // three, so the rest are filled in from Preset4. Names count from 1 and list entries from
        // 0, which is why entry 99 is Preset100.
        for (int n = 4; n <= 100; ++n) expected += "Preset" + QByteArray::number(n) + "\r\n";
        EXPECT_EQ(ReadFile("presetname.txt"), expected);
        EXPECT_EQ(List()->GetLBText(99), QStringLiteral("Preset100"));
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(PresetActionsTest, RenameWithoutANamesFileCreatesIt) {
    QFile::remove("presetname.txt");
    Open();
    presetactions::SetDialogRunner([](QDialog& d) {
        auto& rename = dynamic_cast<CRenameDlg&>(d);
        rename.Edit()->setText(QStringLiteral("First"));
        rename.accept();
        return rename.result();
    });
    Actions().OnRename();
    // With no file to follow, lines end in a bare LF. Nothing was picked, so the rename lands on
    // entry 0.
    QByteArray expected = "First\n";
    for (int n = 2; n <= 100; ++n) expected += "Preset" + QByteArray::number(n) + "\n";
    EXPECT_EQ(ReadFile("presetname.txt"), expected);
    EXPECT_EQ(List()->GetLBText(0), QStringLiteral("First"));
    EXPECT_EQ(List()->GetLBText(7), QStringLiteral("Preset8"));
}

// Copy to: the pages as they are now go into the chosen slot on disk; a slot holding a preset is
// replaced only after the user agrees; the current preset's edits stay unsaved.
TEST_F(PresetActionsTest, CopyIntoEmptyAndValidSlots) {
    struct Case {
        int target;
        std::vector<int> answers;  // to the replace question
        bool asked, copied;
    };
    // Slot 7 was never saved, so it is filled without a question. Slot 0 holds a preset: Cancel
    // must leave the file byte for byte as it was, OK replaces the record.
    const Case cases[] = {
        {7, {}, false, true},
        {0, {dlg::IDCANCEL}, true, false},
        {0, {dlg::IDOK}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        // Needed in each round: the first one fills slot 7, and the check for "(empty)" below
        // would fail in the next.
        WriteFixture();
        Open();
        Pick(1);
        // The pages now hold 10 while the saved preset 1 holds 60, so the checks below can tell a
        // copy of the pages from a copy of the saved record.
        EditReverbTime(10);
        const QByteArray before = ReadFile("preset.dat");
        presetactions::SetDialogRunner([&](QDialog& d) {
            auto& copy = dynamic_cast<CCopyDlg&>(d);
            EXPECT_EQ(copy.List()->count(), 100);
            EXPECT_FALSE(copy.List()->item(1)->flags() & Qt::ItemIsEnabled);  // the current one
            EXPECT_TRUE(copy.List()->item(7)->text().endsWith(QStringLiteral("(empty)")));
            copy.List()->setCurrentRow(c.target);
            copy.accept();
            return copy.result();
        });
        answers.assign(c.answers.begin(), c.answers.end());
        boxes.clear();
        Actions().OnCopy();
        EXPECT_EQ(boxes.size(), c.asked ? 1u : 0u);
        if (!c.copied) {
            EXPECT_EQ(ReadFile("preset.dat"), before);
            window.reset();
            continue;
        }
        const velmora::PresetBank disk = Disk();
        EXPECT_EQ(velmora::StateOf(disk.Record(c.target)), velmora::RecordState::Valid);
        EXPECT_EQ(ValueOf(velmora::ReadPreset(disk.Record(c.target)), "reverb.time"), 10);
        EXPECT_EQ(ValueOf(velmora::ReadPreset(disk.Record(1)), "reverb.time"), 60);
        EXPECT_TRUE(Marked());  // preset 1 itself is not saved
        window.reset();
    }
}

// Export, then other edits saved, then the import and Save: the record is byte for byte the one
// exported.
TEST_F(PresetActionsTest, ExportImportRoundTripThroughTheWindow) {
    Open();
    Pick(1);
    const QByteArray original = ReadFile("preset.dat");
    chosen = dir_.filePath("rock.json");
    Actions().OnExport();
    ASSERT_TRUE(boxes.empty());
    EXPECT_TRUE(ReadFile(chosen).contains("\"name\": \"Rock\""));
    EXPECT_TRUE(ReadFile(chosen).contains("\"reverb.time\": 60"));

    EditReverbTime(20);
    answers = {dlg::IDOK};
    Save();
    // Fatal, because if this save had changed nothing, the final comparison with the original
    // would prove nothing.
    ASSERT_NE(ReadFile("preset.dat"), original);

    Actions().OnImport();
    EXPECT_TRUE(boxes.size() == 1) << "only Save's question";
    // The import changes the pages only: they hold 60 again while the file still holds 20, so the
    // preset counts as edited until Save.
    EXPECT_TRUE(Marked());
    answers = {dlg::IDOK};
    Save();
    EXPECT_EQ(ReadFile("preset.dat"), original);
    EXPECT_FALSE(Marked());
}

// A preset that sets the reverb's time to 30 and gives `count` entries no page takes.
QByteArray ManyUnknownEntries(int count) {
    // The raw string leaves two braces open and each added entry brings its own leading comma. A
    // count of 2 gives {"entries":{"reverb.time":30,"k0":1,"k1":1}}.
    QByteArray text = R"({"entries":{"reverb.time":30)";
    for (int i = 0; i < count; ++i) text += ",\"k" + QByteArray::number(i) + "\":1";
    return text + "}}";
}

TEST_F(PresetActionsTest, ImportReportsWhatItRefused) {
    struct Case {
        QByteArray json;
        int reverbTime;  // in the pages afterwards
        const char* box;
    };
    // A time of 60 is the fixture's value, so it means the import took nothing; box is a part of
    // the expected message, and null means no box. In the larger inputs, the third bracket is the
    // first past two levels, hence column 3; 10 << 20 is 10485760 bytes; and of 16000 unknown
    // entries k0 to k9 are listed, leaving 15,990.
    const Case cases[] = {
        {R"({"entries":{"reverb.time":30}})", 30, nullptr},
        {R"({"entries":{"reverb.time":30,"reverb.tim":1,"delay.type":4},"colour":"red"})", 30,
         "except:\nunknown entry \"reverb.tim\"\ndelay.type: 4 is out of range 0..3\nunknown key "
         "\"colour\""},
        {R"({"name":"Lead","entries":{"reverb.time":30}})", 30, nullptr},  // pending: see below
        {R"({"name":"Clean","entries":{"reverb.time":30}})", 30,
         "The name \"Clean\" was not taken: preset 0 is already named \"Clean\""},
        {R"({"entries":{}})", 60, "Nothing was imported:\n"},
        {R"({"name":"Lead","entries":{"reverb.tim":1}})", 60,
         "holds no entry that a page takes\nunknown entry \"reverb.tim\""},
        {R"({"entries":)", 60, "Nothing was imported:\nthe preset is not JSON"},
        {"", 60, "Nothing was imported"},
        // Files no preset can be: every way in refuses them alike.
        {QByteArray(100000, '['), 60,
         "Nothing was imported:\nthe preset is nested more than 2 levels at line 1, column 3"},
        {QByteArray(10 << 20, ' '), 60, "is too large (10485760 bytes, at most 1048576)"},
        {ManyUnknownEntries(16000), 30, "unknown entry \"k9\"\nand 15,990 more"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json.toStdString());
        WriteFixture();
        Open();
        Pick(1);
        chosen = dir_.filePath("in.json");
        WriteFile(chosen, c.json);
        boxes.clear();
        Actions().OnImport();
        // Taken from the session, not from disk, because nothing has been saved at this point.
        const velmora::PresetRecord record = window->Session().StateRecord(1);
        const std::vector<int> pages = velmora::ReadPreset(record.data());
        EXPECT_EQ(ValueOf(pages, "reverb.time"), c.reverbTime);
        if (c.box == nullptr) {
            EXPECT_TRUE(boxes.empty());
        } else {
            // Fatal, since boxes[0] is read next.
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_TRUE(boxes[0].text.contains(QString::fromUtf8(c.box)))
                << boxes[0].text.toStdString();
        }
        // An imported 30 differs from the saved 60 and marks the preset; a refused import must
        // leave it unmarked.
        EXPECT_EQ(Marked(), c.reverbTime != 60);
        window.reset();
    }
}

// The marker comes with an edit and goes with Save, Discard and a preset picked anew; the list
// entry it marked gets its name back.
TEST_F(PresetActionsTest, MarkerLife) {
    Open();
    EXPECT_FALSE(Marked());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Velmora"));
    EditReverbTime(15);
    EXPECT_TRUE(Marked());
    answers = {dlg::IDOK};
    Save();
    EXPECT_FALSE(Marked());
    EXPECT_EQ(List()->GetLBText(0), QStringLiteral("Clean"));

    EditReverbTime(25);
    EXPECT_TRUE(Marked());
    Actions().OnDiscard();
    EXPECT_FALSE(Marked());
    // Discard goes back to the last saved value, the 15 from above, not to the 0th preset's
    // original one.
    EXPECT_EQ(window->Page<CReverbDlg>()->GetTrackBar(1067)->GetPos(), 15);

    EditReverbTime(35);
    EXPECT_TRUE(Marked());
    // Leaving an edited preset raises a question, and this reply lets the switch go ahead without
    // saving.
    answers = {dlg::IDDISCARD};
    Pick(2);
    EXPECT_FALSE(Marked());
    EXPECT_EQ(List()->GetLBText(0), QStringLiteral("Clean"));
    // The marker follows without being asked, within its look's period.
    EditReverbTime(45);
    // Marked would update the marker itself and hide a look that never runs, so this waits and
    // reads the widgets directly. The wait must stay longer than the period.
    QTest::qWait(400);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("*Velmora"));
    EXPECT_EQ(List()->GetLBText(2), QStringLiteral("Echo (edited)"));
}

// Each action is in the window menu and the list's menu, with its shortcut.
TEST_F(PresetActionsTest, ActionsAreInTheMenusWithShortcuts) {
    Open();
    // The caller owns the menu that CreateWindowMenu returns.
    std::unique_ptr<QMenu> menu(window->CreateWindowMenu());
    QStringList texts;
    for (QAction* a : menu->actions()) texts << a->text();
    for (const char* text : {"Re&name Preset...", "&Copy Preset to...", "&Export Preset...",
                             "&Import Preset...", "&Discard Edits"}) {
        EXPECT_TRUE(texts.contains(QLatin1String(text))) << text;
    }
    QStringList shortcuts;
    for (QAction* a : window->actions()) shortcuts << a->shortcut().toString();
    for (const char* keys : {"F2", "Ctrl+Shift+C", "Ctrl+E", "Ctrl+I"}) {
        EXPECT_TRUE(shortcuts.contains(QLatin1String(keys))) << keys;
    }
    EXPECT_EQ(List()->contextMenuPolicy(), Qt::CustomContextMenu);
    // Stands in for a right click, which under this policy makes Qt emit the same signal.
    emit List()->customContextMenuRequested(QPoint(5, 5));
    Settle();
    QMenu* listMenu = List()->findChild<QMenu*>();
    ASSERT_NE(listMenu, nullptr);
    QStringList listTexts;
    for (QAction* a : listMenu->actions()) listTexts << a->text();
    // Compared as a whole, so order and extra entries count here, while the window menu only has
    // to contain these texts.
    EXPECT_EQ(listTexts, (QStringList{"Re&name Preset...", "&Copy Preset to...",
                                      "&Export Preset...", "&Import Preset...", "&Discard Edits"}));
    listMenu->close();
    // F2 opens the rename dialog.
    bool opened = false;
    presetactions::SetDialogRunner([&](QDialog& d) {
        // The pointer cast gives null for any other dialog, where the reference casts in the other
        // tests would throw. Returning Rejected ends the rename without a new name.
        opened = dynamic_cast<CRenameDlg*>(&d) != nullptr;
        return int(QDialog::Rejected);
    });
    // Qt matches a window's shortcuts only while that window is active, so it needs the focus
    // before the key is sent.
    window->activateWindow();
    FocusAsTheCompositorWould(window.get());
    QTest::keyClick(window.get(), Qt::Key_F2);
    EXPECT_TRUE(opened);
}

}  // namespace

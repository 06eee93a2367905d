// The panel's preset files beside other programs: an import while it runs survives its Save, a
// bank it cannot read is moved aside rather than overwritten, edits are not lost by closing, and
// the pushes send what the sliders show.
#include <sys/stat.h>

#include <QMenu>
#include <QProcess>
#include <array>
#include <functional>

#include "bankwatch.h"
#include "core/presetbank.h"
#include "core/safefile.h"
#include "noisegatedlg.h"
#include "presetactions.h"
#include "uitest.h"

#ifndef VELMORACTL_BINARY
#error "VELMORACTL_BINARY must name velmoractl"
#endif

namespace {

constexpr int kSave = 1026;
constexpr int kNext = 1081;
constexpr int kWindowSlider = 1062;  // the noise gate's window, entry 3
const std::array<uint8_t, 5> kGate{1, 20, 30, 40, 60};

QByteArray ToBytes(const std::vector<uint8_t>& v) {
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

// Presets 0 and 1 hold a noise gate section, the rest were never saved.
QByteArray Bank(uint8_t threshold = kGate[4]) {
    velmora::PresetBank bank;
    std::array<uint8_t, 5> gate = kGate;
    gate[4] = threshold;
    velmora::WritePresetSection(bank.Record(0), velmora::kNoiseGateSection, gate.data());
    velmora::WritePresetSection(bank.Record(1), velmora::kNoiseGateSection, kGate.data());
    return ToBytes(velmora::EncodeBankFile(bank));
}

std::optional<velmora::PresetBank> Whole(const QByteArray& bytes) {
    velmora::PresetBank bank;
    if (velmora::DecodeBankFile(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                static_cast<size_t>(bytes.size()), bank) != velmora::kLoadOk) {
        return std::nullopt;
    }
    return bank;
}

uint8_t GateEntry(const velmora::PresetBank& bank, int preset, int entry) {
    return bank.Record(preset)[velmora::kNoiseGateSection.start + entry];
}

// Writes `bytes` as another program does: a new file renamed over the old.
void WriteAsAnotherProgram(const char* name, const QByteArray& bytes) {
    ASSERT_TRUE(
        velmora::WriteFileSafely(name, std::vector<uint8_t>(bytes.begin(), bytes.end())).Ok());
}

// Long enough for the window to see a change and let it settle.
constexpr int kFollowMs = 3 * CBankWatch::kSettleMs + 200;

class PresetFilesTest : public WindowTest {
  protected:
    void Click(int id) { Click(*window, id); }
    static void Click(CVelmoraDlg& w, int id) {
        auto* b = qobject_cast<QPushButton*>(w.GetDlgItem(id));
        ASSERT_NE(b, nullptr);
        b->click();
    }
    // Moves the noise gate's window slider on its tab, as a user would.
    void EditWindow(int position) { EditWindow(*window, position); }
    static void EditWindow(CVelmoraDlg& w, int position) {
        w.GetTabControl(1000)->Bar()->setCurrentIndex(2);
        Settle();
        w.Page<CNoiseGateDlg>()->GetTrackBar(kWindowSlider)->SetPos(position);
        Settle();
    }
    static uint8_t ShownGate(CVelmoraDlg& w, int entry) {
        return w.Page<CNoiseGateDlg>()->Block()[static_cast<size_t>(entry)];
    }
    static void Pick(CVelmoraDlg& w, int preset) {
        auto* list = w.GetComboBox(1025);
        list->setCurrentIndex(preset);
        emit list->activated(preset);  // what a user's choice sends
        Settle();
    }
    int Import(int preset, const QByteArray& json) {
        QProcess import;
        import.setWorkingDirectory(dir_.path());
        import.start(QStringLiteral(VELMORACTL_BINARY),
                     {"bank", "import", "preset.dat", QString::number(preset)});
        EXPECT_TRUE(import.waitForStarted());
        import.write(json);
        import.closeWriteChannel();
        EXPECT_TRUE(import.waitForFinished());
        EXPECT_EQ(import.exitCode(), 0) << import.readAllStandardError().toStdString();
        return import.exitCode();
    }
};

// velmoractl imports into preset 7 while the window runs with an edit of preset 0; the window's
// Save then keeps both.
TEST_F(PresetFilesTest, ImportWhileThePanelRunsSurvivesItsSave) {
    WriteFile("preset.dat", Bank());
    CVelmoraDlg& w = Open();
    EditWindow(99);

    QProcess import;
    import.setWorkingDirectory(dir_.path());
    import.start(QStringLiteral(VELMORACTL_BINARY), {"bank", "import", "preset.dat", "7"});
    ASSERT_TRUE(import.waitForStarted());
    import.write(R"({"entries":{"reverb.time":3,"gate.on":1}})");
    import.closeWriteChannel();
    ASSERT_TRUE(import.waitForFinished());
    ASSERT_EQ(import.exitCode(), 0) << import.readAllStandardError().toStdString();

    Click(kSave);
    ASSERT_EQ(boxes.size(), 1u);  // the confirmation only
    const auto bank = Whole(ReadFile("preset.dat"));
    ASSERT_TRUE(bank.has_value());
    EXPECT_EQ(GateEntry(*bank, 0, 3), 99);  // the window's edit
    EXPECT_EQ(GateEntry(*bank, 7, 0), 1);   // the import
    EXPECT_EQ(bank->Record(7)[velmora::kReverbSection.start + 3], 3);
    EXPECT_EQ(GateEntry(*bank, 1, 3), kGate[3]);
    // The window holds the merged bank: preset 7 shows what was imported.
    EXPECT_EQ(GateEntry(w.Bank(), 7, 0), 1);

    // A second Save with nothing changed on disk writes the same bank again.
    const QByteArray once = ReadFile("preset.dat");
    Click(kSave);
    EXPECT_EQ(ReadFile("preset.dat"), once);
}

// preset.dat that holds no whole bank: the window starts as it does today, and its first Save
// moves the old file aside under a name of its own before writing the new bank, and says where.
TEST_F(PresetFilesTest, UnreadableBankIsMovedAsideOnTheFirstSave) {
    struct Case {
        const char* what;
        std::function<void(QByteArray&)> damage;
        bool earlierCopy;  // a preset.dat.damaged is there already
    };
    const Case cases[] = {
        {"cut", [](QByteArray& b) { b.truncate(4 + 3 * 256 + 100); }, false},
        {"wrong tag", [](QByteArray& b) { b[0] = static_cast<char>(b[0] ^ 0x01); }, false},
        {"wrong checksum", [](QByteArray& b) { b[b.size() - 1] = 0x7F; }, true},
        {"too large", [](QByteArray& b) { b.append(QByteArray(1 << 20, 'x')); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& name : QDir().entryList(QDir::Files)) QFile::remove(name);
        QByteArray damaged = Bank();
        c.damage(damaged);
        WriteFile("preset.dat", damaged);
        if (c.earlierCopy) WriteFile("preset.dat.damaged", "earlier");
        const QString movedTo = c.earlierCopy ? "preset.dat.damaged-2" : "preset.dat.damaged";

        boxes.clear();
        CVelmoraDlg& w = Open();
        EXPECT_TRUE(boxes.empty());  // no box at start; the notes say it
        EXPECT_TRUE(
            w.NotesText().startsWith("The preset bank is damaged: " + dir_.path() + "/preset.dat"))
            << w.NotesText().toStdString();
        EXPECT_TRUE(w.NotesText().contains("The first Save keeps the old file aside"));
        EditWindow(77);
        Click(kSave);
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_TRUE(boxes[1].text.contains(movedTo)) << boxes[1].text.toStdString();
        EXPECT_EQ(ReadFile(movedTo), damaged);
        if (c.earlierCopy) {
            EXPECT_EQ(ReadFile("preset.dat.damaged"), QByteArray("earlier"));
        }
        const auto bank = Whole(ReadFile("preset.dat"));
        ASSERT_TRUE(bank.has_value());
        EXPECT_EQ(GateEntry(*bank, 0, 3), 77);
        EXPECT_EQ(w.NotesText(), QString());

        // The next Save has nothing to move.
        boxes.clear();
        Click(kSave);
        EXPECT_EQ(boxes.size(), 1u);
        window.reset();
    }
}

// A FIFO where preset.dat should be neither hangs the start nor is replaced by Save.
TEST_F(PresetFilesTest, FifoBankNeitherHangsNorIsReplaced) {
    ASSERT_EQ(::mkfifo("preset.dat", 0644), 0);
    CVelmoraDlg& w = Open();
    EXPECT_EQ(w.Bank().Record(0)[0], 0);
    Click(kSave);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(boxes[1].text.startsWith("The presets were not saved.\n"));
    EXPECT_TRUE(boxes[1].text.contains("/preset.dat cannot be read"))
        << boxes[1].text.toStdString();
    struct stat st {};
    ASSERT_EQ(::lstat("preset.dat", &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// What the window tracks as unsaved: the records its pages would write, not a flag.
TEST_F(PresetFilesTest, UnsavedEditsFollowTheEntries) {
    WriteFile("preset.dat", Bank());
    CVelmoraDlg& w = Open();
    EXPECT_FALSE(w.HasUnsavedEdits());
    EditWindow(99);
    EXPECT_TRUE(w.HasUnsavedEdits());
    EditWindow(kGate[3]);  // back where it was loaded
    EXPECT_FALSE(w.HasUnsavedEdits());
    EditWindow(98);
    Click(kSave);
    EXPECT_FALSE(w.HasUnsavedEdits());
}

// Every way the window ends asks about unsaved edits: Save writes them without the second
// confirmation, Discard leaves the file byte for byte, Cancel keeps the window.
TEST_F(PresetFilesTest, ClosingWithEditsAsksSaveDiscardCancel) {
    const std::pair<const char*, std::function<void(CVelmoraDlg&)>> ends[] = {
        {"Escape", [](CVelmoraDlg& w) { QTest::keyClick(&w, Qt::Key_Escape); }},
        {"Enter on a slider",
         [](CVelmoraDlg& w) {
             auto* slider = w.Page<CNoiseGateDlg>()->GetTrackBar(kWindowSlider);
             slider->setFocus();
             QTest::keyClick(slider, Qt::Key_Return);
         }},
        {"close button", [](CVelmoraDlg& w) { w.close(); }},
        {"window menu", [](CVelmoraDlg& w) {
             std::unique_ptr<QMenu> menu(w.CreateWindowMenu());
             menu->actions().front()->trigger();
         }}};
    const QByteArray original = Bank();
    for (const auto& [how, end] : ends) {
        for (const int answer : {dlg::IDSAVE, dlg::IDDISCARD, dlg::IDCANCEL}) {
            SCOPED_TRACE(std::string(how) + ", answer " + std::to_string(answer));
            WriteFile("preset.dat", original);
            CVelmoraDlg& w = Open();
            EditWindow(99);
            boxes.clear();
            answers = {answer};
            end(w);
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].type & 0xF, dlg::MB_SAVEDISCARDCANCEL);
            EXPECT_EQ(w.Ended(), answer != dlg::IDCANCEL);
            const QByteArray after = ReadFile("preset.dat");
            if (answer == dlg::IDSAVE) {
                const auto bank = Whole(after);
                ASSERT_TRUE(bank.has_value());
                EXPECT_EQ(GateEntry(*bank, 0, 3), 99);
            } else {
                EXPECT_EQ(after, original);
            }
            if (answer == dlg::IDCANCEL) {
                EXPECT_TRUE(w.isVisible());
                // Nothing changed meanwhile: the next end asks again.
                answers = {dlg::IDDISCARD};
                end(w);
                EXPECT_TRUE(w.Ended());
                EXPECT_EQ(boxes.size(), 2u);
            }
            window.reset();
        }
        // Without edits the window ends at once.
        WriteFile("preset.dat", original);
        CVelmoraDlg& w = Open();
        SelectTab(2);
        boxes.clear();
        end(w);
        EXPECT_TRUE(w.Ended()) << how;
        EXPECT_TRUE(boxes.empty()) << how;
        EXPECT_EQ(ReadFile("preset.dat"), original);
        window.reset();
    }
}

// A stored threshold of 200 is sent as the 100 its slider shows, whether or not its tab was ever
// opened; the stored byte stays in the record until the slider draws.
TEST_F(PresetFilesTest, PushesSendTheClampedSliderValue) {
    WriteFile("preset.dat", Bank(200));
    CVelmoraDlg& w = Open();
    EXPECT_EQ(w.CurrentState().gate[4], 100);
    EXPECT_EQ(w.Page<CNoiseGateDlg>()->Block()[4], 200);
    const velmora::LastHandled primed = velmora::Primed(w.CurrentState());
    velmora::LastHandled last = primed;
    const velmora::Writes writes = velmora::PushChanges(w.CurrentState(), last);
    const auto gateTimes = std::find_if(writes.begin(), writes.end(), [](const velmora::Write& x) {
        return !x.command && x.address == velmora::reg::kGateTimes;
    });
    ASSERT_NE(gateTimes, writes.end());
    EXPECT_EQ(gateTimes->data & 0xFF, 100u);
    SelectTab(2);
    EXPECT_EQ(w.Page<CNoiseGateDlg>()->Block()[4], 100);
}

// An import into the preset the window shows, then Save with nothing edited: the import stays,
// whether or not the window has seen the change yet.
TEST_F(PresetFilesTest, ImportIntoTheShownPresetStaysThroughSave) {
    for (const bool followedFirst : {false, true}) {
        SCOPED_TRACE(followedFirst ? "after the window followed" : "before the window followed");
        WriteFile("preset.dat", Bank());
        CVelmoraDlg& w = Open();
        ASSERT_EQ(Import(0, R"({"entries":{"reverb.time":95}})"), 0);
        const int reverbTime = velmora::kReverbSection.start + 3;
        if (followedFirst) {
            Settle(kFollowMs);
            EXPECT_EQ(w.Bank().Record(0)[reverbTime], 95);
            EXPECT_FALSE(w.HasUnsavedEdits());
        }
        boxes.clear();
        Click(kSave);
        EXPECT_EQ(boxes.size(), 1u);  // the confirmation only
        const auto bank = Whole(ReadFile("preset.dat"));
        ASSERT_TRUE(bank.has_value());
        EXPECT_EQ(bank->Record(0)[reverbTime], 95);
        EXPECT_EQ(GateEntry(*bank, 0, 3), kGate[3]);
        EXPECT_FALSE(w.HasUnsavedEdits());
        window.reset();
    }
}

// Two windows on one folder follow each other and never write their stale copy over the other's
// change; where both changed one preset, the second Save asks.
TEST_F(PresetFilesTest, TwoWindowsOnOneFolderDoNotUndoEachOther) {
    WriteFile("preset.dat", Bank());
    CVelmoraDlg& a = Open();
    auto second = std::make_unique<CVelmoraDlg>();
    CVelmoraDlg& b = *second;
    b.Create();
    b.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&b));

    EditWindow(a, 99);
    Click(a, kSave);
    Settle(kFollowMs);
    EXPECT_EQ(ShownGate(b, 3), 99);  // b showed preset 0 unedited: it shows the save
    EXPECT_FALSE(b.HasUnsavedEdits());

    Pick(b, 1);
    EditWindow(b, 55);
    Click(b, kSave);
    Settle(kFollowMs);
    Click(a, kSave);  // nothing edited in a
    auto bank = Whole(ReadFile("preset.dat"));
    ASSERT_TRUE(bank.has_value());
    EXPECT_EQ(GateEntry(*bank, 0, 3), 99);
    EXPECT_EQ(GateEntry(*bank, 1, 3), 55);
    EXPECT_EQ(GateEntry(a.Bank(), 1, 3), 55);

    // Both change preset 0; b saves first.
    EditWindow(a, 70);
    Pick(b, 0);
    EditWindow(b, 80);
    Click(b, kSave);
    Settle(kFollowMs);
    EXPECT_EQ(ShownGate(a, 3), 70);  // a's edit stays...
    EXPECT_TRUE(a.HasUnsavedEdits());
    EXPECT_TRUE(a.NotesText().contains("changed preset 1")) << a.NotesText().toStdString();
    // ...and its Save asks before replacing b's change: Cancel keeps b's.
    boxes.clear();
    answers = {dlg::IDOK, dlg::IDCANCEL};
    Click(a, kSave);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_TRUE(boxes[1].text.contains("Another program changed preset 1"));
    bank = Whole(ReadFile("preset.dat"));
    EXPECT_EQ(GateEntry(*bank, 0, 3), 80);
    EXPECT_TRUE(a.HasUnsavedEdits());
    answers = {dlg::IDOK, dlg::IDOK};
    Click(a, kSave);
    bank = Whole(ReadFile("preset.dat"));
    EXPECT_EQ(GateEntry(*bank, 0, 3), 70);
    EXPECT_EQ(GateEntry(*bank, 1, 3), 55);
    EXPECT_EQ(a.NotesText(), QString());
    Settle(kFollowMs);
    EXPECT_EQ(ShownGate(b, 3), 70);
    second.reset();
}

// Every way of leaving an edited preset asks as closing does: Save writes and moves on, Discard
// moves on and leaves the file, Cancel stays with the edits and the list on the preset.
TEST_F(PresetFilesTest, LeavingAnEditedPresetAsks) {
    const struct {
        const char* how;
        std::function<void(PresetFilesTest&, CVelmoraDlg&)> leave;
        int to;
    } ways[] = {
        {"<", [](PresetFilesTest&, CVelmoraDlg& w) { Click(w, 1080); }, 0},
        {">", [](PresetFilesTest&, CVelmoraDlg& w) { Click(w, kNext); }, 2},
        {"<<", [](PresetFilesTest&, CVelmoraDlg& w) { Click(w, 1079); }, 0},
        {">>", [](PresetFilesTest&, CVelmoraDlg& w) { Click(w, 1082); }, 24},
        {"list", [](PresetFilesTest&, CVelmoraDlg& w) { Pick(w, 60); }, 60},
    };
    const QByteArray original = Bank();
    for (const auto& way : ways) {
        for (const int answer : {dlg::IDSAVE, dlg::IDDISCARD, dlg::IDCANCEL}) {
            SCOPED_TRACE(std::string(way.how) + ", answer " + std::to_string(answer));
            WriteFile("preset.dat", original);
            CVelmoraDlg& w = Open();
            Pick(w, 1);
            EditWindow(99);
            boxes.clear();
            answers = {answer};
            way.leave(*this, w);
            Settle();
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].type & 0xF, dlg::MB_SAVEDISCARDCANCEL);
            const int at = answer == dlg::IDCANCEL ? 1 : way.to;
            EXPECT_EQ(w.Bank().current, at);
            EXPECT_EQ(w.GetComboBox(1025)->GetCurSel(), at);
            EXPECT_EQ(w.HasUnsavedEdits(), answer == dlg::IDCANCEL);
            const QByteArray after = ReadFile("preset.dat");
            if (answer == dlg::IDSAVE) {
                const auto bank = Whole(after);
                ASSERT_TRUE(bank.has_value());
                EXPECT_EQ(GateEntry(*bank, 1, 3), 99);
            } else {
                EXPECT_EQ(after, original);
            }
            if (answer == dlg::IDCANCEL) {
                EXPECT_EQ(ShownGate(w, 3), 99);
            }
            // Back on preset 1, the pages show what the file holds (or still the edit).
            boxes.clear();
            answers = {dlg::IDDISCARD};
            Pick(w, 1);
            EXPECT_EQ(w.Bank().current, 1);
            EXPECT_EQ(ShownGate(w, 3), answer == dlg::IDDISCARD ? kGate[3] : 99);
            window.reset();
        }
    }
}

// Changes by other programs: the unedited preset shows them at once, every other record and the
// names follow, and an edited preset keeps its edits and says what happened.
// A names file no reader should take whole is left as it is, and the notes say why the list shows
// no names, until the file is one again.
TEST_F(PresetFilesTest, ANamesFileTooLargeIsSaidAndKept) {
    WriteFile("preset.dat", Bank());
    const QByteArray huge = "Lead\n" + QByteArray(2 << 20, 'x');
    WriteFile("presetname.txt", huge);
    CVelmoraDlg& w = Open();
    EXPECT_TRUE(w.NotesText().startsWith("The preset names were not read: " + dir_.path() +
                                         "/presetname.txt is too large"))
        << w.NotesText().toStdString();
    EXPECT_EQ(w.GetComboBox(1025)->GetLBText(0), QString());
    EditWindow(55);
    Click(kSave);
    EXPECT_EQ(ReadFile("presetname.txt"), huge);

    WriteAsAnotherProgram("presetname.txt", "Lead\nRock\n");
    Settle(kFollowMs);
    EXPECT_EQ(w.GetComboBox(1025)->GetLBText(0), QStringLiteral("Lead"));
    EXPECT_FALSE(w.NotesText().contains("names")) << w.NotesText().toStdString();
}

TEST_F(PresetFilesTest, FileChangesAreFollowed) {
    WriteFile("preset.dat", Bank());
    WriteFile("presetname.txt", "Clean\nRock\n");
    CVelmoraDlg& w = Open();
    SelectTab(2);

    WriteAsAnotherProgram("preset.dat", Bank(33));
    WriteAsAnotherProgram("presetname.txt", "Lead\nRock\n");
    Settle(kFollowMs);
    EXPECT_EQ(ShownGate(w, 4), 33);
    EXPECT_FALSE(w.HasUnsavedEdits());
    EXPECT_EQ(w.GetComboBox(1025)->GetLBText(0), QStringLiteral("Lead"));

    EditWindow(99);
    // Preset 0 and preset 1 change.
    const QByteArray next = Bank(44);
    velmora::PresetBank changed;
    ASSERT_EQ(velmora::DecodeBankFile(reinterpret_cast<const uint8_t*>(next.constData()),
                                      static_cast<size_t>(next.size()), changed),
              velmora::kLoadOk);
    std::array<uint8_t, 5> gate1 = kGate;
    gate1[0] = 0;
    velmora::WritePresetSection(changed.Record(1), velmora::kNoiseGateSection, gate1.data());
    WriteAsAnotherProgram("preset.dat", ToBytes(velmora::EncodeBankFile(changed)));
    Settle(kFollowMs);
    EXPECT_EQ(ShownGate(w, 3), 99);
    EXPECT_EQ(ShownGate(w, 4), 33);
    EXPECT_TRUE(w.HasUnsavedEdits());
    EXPECT_EQ(GateEntry(w.Bank(), 1, 0), 0);
    EXPECT_TRUE(w.NotesText().contains("changed preset 1")) << w.NotesText().toStdString();

    // Discarding shows the other program's preset; later changes are still followed.
    w.PresetActions()->OnDiscard();
    EXPECT_EQ(ShownGate(w, 4), 44);
    EXPECT_EQ(ShownGate(w, 3), kGate[3]);
    EXPECT_EQ(w.NotesText(), QString());
    WriteAsAnotherProgram("preset.dat", Bank(45));
    Settle(kFollowMs);
    EXPECT_EQ(ShownGate(w, 4), 45);
}

// Save's box names the file and says why it was not saved.
TEST_F(PresetFilesTest, SaveFailuresSayWhy) {
    const struct {
        const char* what;
        std::function<void()> prepare;
        QStringList says;
    } cases[] = {
        {"preset.dat is a folder",
         [] { QDir().mkdir("preset.dat"); },
         {"/preset.dat cannot be read: is a folder"}},
        {"a link into a missing folder",
         [] { QFile::link("missing/preset.dat", "preset.dat"); },
         {"/missing", "No such file or directory"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QDir(dir_.path()).removeRecursively();
        QDir().mkpath(dir_.path());
        QDir::setCurrent(dir_.path());
        c.prepare();
        CVelmoraDlg& w = Open();
        EditWindow(99);
        boxes.clear();
        Click(kSave);
        ASSERT_EQ(boxes.size(), 2u);
        EXPECT_TRUE(boxes[1].text.startsWith("The presets were not saved.\n"));
        for (const QString& part : c.says) {
            EXPECT_TRUE(boxes[1].text.contains(part)) << boxes[1].text.toStdString();
        }
        EXPECT_TRUE(w.HasUnsavedEdits());
        window.reset();
    }
}

// Another change to the edited preset while Save's question is open (between the window's look
// and its write): the write finds it and the question comes again, about the newer change.
TEST_F(PresetFilesTest, ChangeDuringSavesQuestionIsAskedAboutAgain) {
    WriteFile("preset.dat", Bank());
    CVelmoraDlg& w = Open();
    EditWindow(99);
    WriteAsAnotherProgram("preset.dat", Bank(33));
    Settle(kFollowMs);
    std::vector<QString> asked;
    dlg::SetMessageBoxHandler([&](const dlg::MessageBoxRequest& r) {
        asked.push_back(r.text);
        if (asked.size() == 2) WriteAsAnotherProgram("preset.dat", Bank(34));
        return static_cast<int>(dlg::IDOK);
    });
    Click(kSave);
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_TRUE(asked[1].startsWith("Another program changed preset 1"));
    EXPECT_EQ(asked[2], asked[1]);
    const auto bank = Whole(ReadFile("preset.dat"));
    ASSERT_TRUE(bank.has_value());
    EXPECT_EQ(GateEntry(*bank, 0, 3), 99);
    EXPECT_EQ(GateEntry(*bank, 0, 4), kGate[4]);  // the pages' threshold, as loaded
    EXPECT_FALSE(w.HasUnsavedEdits());
}

}  // namespace

// The panel's preset files beside other programs: an import while it runs survives its Save, a
// bank it cannot read is moved aside rather than overwritten, edits are not lost by closing, and
// the pushes send what the sliders show.
#include <sys/stat.h>

#include <QMenu>
#include <QProcess>
#include <array>
#include <functional>

#include "core/presetbank.h"
#include "noisegatedlg.h"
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

class PresetFilesTest : public WindowTest {
  protected:
    void Click(int id) {
        auto* b = qobject_cast<QPushButton*>(window->GetDlgItem(id));
        ASSERT_NE(b, nullptr);
        b->click();
    }
    // Moves the noise gate's window slider on its tab, as a user would.
    void EditWindow(int position) {
        SelectTab(2);
        window->Page<CNoiseGateDlg>()->GetTrackBar(kWindowSlider)->SetPos(position);
        Settle();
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
        Open();
        EXPECT_TRUE(boxes.empty());  // loading says nothing, as before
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
    EXPECT_EQ(boxes[1].text, "The presets were not saved.");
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
    // Another preset drops the edit without a question, as before.
    EditWindow(12);
    boxes.clear();
    Click(kNext);
    EXPECT_TRUE(boxes.empty());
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

}  // namespace

/*
 * Drives the main window through its own controls and checks what follows on screen, in the preset
 * bank in memory and in preset.dat on disk. A test puts its files in place first, then calls the
 * fixture's Open, and works with control numbers from there on. Message boxes do not stop a test:
 * they collect in boxes, and a reply queued in answers beforehand decides what a box returns.
 * Slider moves reach a page's block when the slider draws, so a test selects the tab and calls
 * Settle before it looks at the result.
 */
#include <sys/mount.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTimer>

#include "core/presetbank.h"
#include "ineqdlg.h"
#include "mountedfolder.h"
#include "noisegatedlg.h"
#include "responseplot.h"
#include "responsewnd.h"
#include "uitest.h"

namespace {

using velmora::kBankFileSize;

// A bank file whose record `index` holds a valid noise gate section.
QByteArray BankWithNoiseGate(int index, std::array<uint8_t, 5> section) {
    // The tests need this record to load as it is and not fall back to the defaults, so
    // WritePresetSection has to leave a valid record behind it.
    velmora::PresetBank bank;
    velmora::WritePresetSection(bank.Record(index), velmora::kNoiseGateSection, section.data());
    const auto bytes = velmora::EncodeBankFile(bank);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

// ASSERT_NE returns from this helper alone, not from the test that called it: a wrong control
// number is reported as a failure and the test goes on without the click.
void Click(CVelmoraDlg& w, int id) {
    auto* b = qobject_cast<QPushButton*>(w.GetDlgItem(id));
    ASSERT_NE(b, nullptr);
    b->click();
}

// QComboBox emits activated for a user's choice but not for setCurrentIndex, so the selection is
// made first and the signal then sent by hand. The entry is also the preset's number.
void Pick(CVelmoraDlg& w, int entry) {
    auto* list = w.GetComboBox(1025);
    list->setCurrentIndex(entry);
    emit list->activated(entry);  // what a user's choice sends
}

// With no preset.dat and no names file the list still has its 100 entries, all blank, and the gate
// page holds the defaults. The block's order is switch, attack, release, window, threshold, so the
// 10 at the end is the threshold, which reads -45.0dB.
TEST_F(WindowTest, FirstStartWithoutFilesShowsDefaults) {
    CVelmoraDlg& w = Open();
    EXPECT_EQ(w.size(), QSize(1073, 614));
    EXPECT_EQ(w.GetDlgItem(1026)->geometry(), QRect(14, 23, 75, 20));
    EXPECT_EQ(w.windowTitle(), QString("Velmora"));

    auto* list = w.GetComboBox(1025);
    ASSERT_EQ(list->GetCount(), 100);
    for (int i = 0; i < 100; ++i) EXPECT_TRUE(list->GetLBText(i).isEmpty());
    EXPECT_EQ(list->GetCurSel(), 0);

    EXPECT_EQ(w.GetTabControl(1000)->GetCurSel(), 0);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(w.Page(i)->isVisible(), i == 0) << i;
    const auto expected = std::array<uint8_t, 5>{0, 50, 50, 50, 10};
    EXPECT_EQ(w.Page<CNoiseGateDlg>()->Block(), expected);
    EXPECT_EQ(Text(1077), "chipID:");
    EXPECT_TRUE(boxes.empty());
    const char* const captions[] = {"Pre Filter", "Feedback Can.", "NoiseGate", "Reverb",
                                    "Delay/Echo", "Chorus",        "Misc"};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(w.GetTabControl(1000)->GetItemText(i), captions[i]);
}

TEST_F(WindowTest, NamesFillTheListByPosition) {
    // A name ends at a space as well as at a line break, so this file holds three. The byte E9 is
    // é in Latin-1 but not valid UTF-8 here, so it has to be converted. When the names run out the
    // last one is repeated, as entry 99 shows.
    WriteFile("presetname.txt", QByteArray("Zeta Alpha\ncaf\xE9\n"));
    CVelmoraDlg& w = Open();
    auto* list = w.GetComboBox(1025);
    // The sort style does not reorder: entry i is preset i.
    EXPECT_EQ(list->GetLBText(0), "Zeta");
    EXPECT_EQ(list->GetLBText(1), "Alpha");
    EXPECT_EQ(list->GetLBText(2), QString::fromUtf8("café"));
    EXPECT_EQ(list->GetLBText(99), QString::fromUtf8("café"));
}

TEST_F(WindowTest, TabSwitchingShowsOnePageAndChangesNoParameters) {
    CVelmoraDlg& w = Open();
    const auto before = w.Page<CNoiseGateDlg>()->Block();
    // Tab 2 comes up twice and the round ends at 0, so pages are checked on a first and on a later
    // showing.
    for (int i : {2, 6, 1, 2, 0}) {
        SelectTab(i);
        for (int p = 0; p < 7; ++p) EXPECT_EQ(w.Page(p)->isVisible(), p == i) << i << " " << p;
    }
    // Showing the gate page lets its sliders draw, which writes their positions into the block;
    // with values in range that must change nothing.
    EXPECT_EQ(w.Page<CNoiseGateDlg>()->Block(), before);

    // A selection beyond the seventh tab shows the Pre Filter page.
    auto* tab = w.GetTabControl(1000);
    tab->InsertItem(7, "extra");
    // Page 0 is already on show after the loop, so another tab is chosen first; otherwise the last
    // check would pass even if tab 7 were ignored.
    SelectTab(3);
    SelectTab(7);
    for (int p = 0; p < 7; ++p) EXPECT_EQ(w.Page(p)->isVisible(), p == 0) << p;
}

TEST_F(WindowTest, StepButtonsAndListMoveThroughPresets) {
    // Record 59 is the sole valid one, so it can be told apart from its neighbours, which load as
    // the defaults.
    WriteFile("preset.dat", BankWithNoiseGate(59, {1, 1, 2, 3, 4}));
    CVelmoraDlg& w = Open();
    auto& bank = w.Bank();
    auto* list = w.GetComboBox(1025);

    Click(w, 1080);  // "<" at 0
    EXPECT_EQ(bank.current, 0);
    // Six clicks more than needed: preset 24 is reached after 24 of them and the rest must do
    // nothing.
    for (int i = 0; i < 30; ++i) Click(w, 1081);  // ">" stops at the step limit
    EXPECT_EQ(bank.current, 24);
    EXPECT_EQ(list->GetCurSel(), 24);

    Pick(w, 60);
    EXPECT_EQ(bank.current, 60);
    // From 60, beyond the step limit, ">" neither moves on nor pulls back to 24, whereas "<" still
    // goes down by one.
    Click(w, 1081);
    EXPECT_EQ(bank.current, 60);
    const auto defaults = std::array<uint8_t, 5>{0, 50, 50, 50, 10};
    EXPECT_EQ(w.Page<CNoiseGateDlg>()->Block(), defaults);
    Click(w, 1080);
    EXPECT_EQ(bank.current, 59);
    EXPECT_EQ(list->GetCurSel(), 59);
    // The page is hidden, so its sliders have not drawn: the block holds the record's bytes.
    const auto stored = std::array<uint8_t, 5>{1, 1, 2, 3, 4};
    EXPECT_EQ(w.Page<CNoiseGateDlg>()->Block(), stored);

    // "<<" and ">>" go to the first preset and to the step limit, and only from below it.
    const struct {
        int button, from, to;
    } jumps[] = {{1082, 59, 59}, {1079, 59, 0}, {1079, 0, 0},  {1082, 0, 24},
                 {1082, 24, 24}, {1079, 24, 0}, {1082, 23, 24}};
    // Each row starts with its own Pick, so no row depends on where the one before it ended. The
    // rows from 23 and 24 mark both sides of the limit.
    for (const auto& j : jumps) {
        SCOPED_TRACE(testing::Message() << j.button << " from " << j.from);
        Pick(w, j.from);
        Click(w, j.button);
        EXPECT_EQ(bank.current, j.to);
        EXPECT_EQ(list->GetCurSel(), j.to);
    }
    // Preset 59 has bytes of its own, so finding the defaults after the jump proves that preset 0
    // was loaded and not merely selected in the list.
    Pick(w, 59);
    Click(w, 1079);
    EXPECT_EQ(w.Page<CNoiseGateDlg>()->Block(), defaults);  // preset 0 loaded
    Click(w, 1027);  // DownLoad: nothing to see without a device
    EXPECT_EQ(bank.current, 0);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(WindowTest, SaveAsksFirstAndCancelTouchesNothing) {
    const QByteArray original = BankWithNoiseGate(0, {1, 20, 30, 40, 60});
    WriteFile("preset.dat", original);
    CVelmoraDlg& w = Open();
    // Taken before the click, to compare the bank in memory against afterwards.
    const auto record = w.Bank().records;

    // The reply has to be queued before the click, because the question is asked and answered
    // while the click is still being handled.
    answers = {dlg::IDCANCEL};
    Click(w, 1026);
    // An ASSERT, since boxes[0] would read past the end of an empty list.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Are you sure save to hard disk!");
    EXPECT_EQ(boxes[0].caption, "Save Presets");
    EXPECT_EQ(boxes[0].type, dlg::MB_OKCANCEL);
    EXPECT_EQ(boxes[0].owner, &w);
    EXPECT_EQ(w.Bank().records, record);
    EXPECT_EQ(ReadFile("preset.dat"), original);
}

TEST_F(WindowTest, SaveWritesTheBankByteForByteAndTwiceTheSame) {
    CVelmoraDlg& w = Open();
    // The gate page has to be the visible one, or its slider would not draw and the 80 would not
    // reach the block.
    SelectTab(2);
    w.Page<CNoiseGateDlg>()->GetTrackBar(1061)->SetPos(80);
    // Ticked from code and then clicked, the box ends up off, so the switch byte in the file must
    // be 0.
    w.Page<CNoiseGateDlg>()->CheckDlgButton(1056, 1);
    qobject_cast<QCheckBox*>(w.Page<CNoiseGateDlg>()->GetDlgItem(1056))
        ->click();  // the user unticks it
    Settle();

    Click(w, 1026);
    ASSERT_EQ(boxes.size(), 1u);
    const QByteArray saved = ReadFile("preset.dat");
    ASSERT_EQ(saved.size(), static_cast<qsizetype>(kBankFileSize));

    // The expected file: record 0 holds every page's section (the noise gate as shown, the others
    // at their defaults), the other records stay zero.
    velmora::PresetBank expected;
    // The 80 set above is the threshold, the section's last byte; the other four are the defaults.
    const std::array<uint8_t, 5> gate{0, 50, 50, 50, 80};
    const std::array<uint8_t, 6> reverb{0, 0, 0, 40, 70, 80};
    const std::array<uint8_t, 10> delay{0, 0, 50, 60, 25, 0, 0, 10, 0, 0};
    const std::array<uint8_t, 8> chorus{0, 0, 0, 0, 50, 50, 30, 50};
    const std::array<uint8_t, 3> misc{16, 127, 127};
    uint8_t* record = expected.Record(0);
    velmora::WritePresetSection(record, velmora::kNoiseGateSection, gate.data());
    velmora::WritePresetSection(record, velmora::kReverbSection, reverb.data());
    velmora::WritePresetSection(record, velmora::kDelaySection, delay.data());
    velmora::WritePresetSection(record, velmora::kChorusSection, chorus.data());
    velmora::WritePresetSection(record, velmora::kMiscSection, misc.data());
    const auto bytes = velmora::EncodeBankFile(expected);
    EXPECT_EQ(saved, QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                static_cast<qsizetype>(bytes.size())));
    // The length is given because the second byte is zero: without it QByteArray would stop after
    // the first byte.
    EXPECT_EQ(saved.left(4), QByteArray("\x02\x00\xAA\x55", 4));

    // A second save with nothing changed must give the same file, so nothing that varies from save
    // to save may go into it.
    Click(w, 1026);
    EXPECT_EQ(ReadFile("preset.dat"), saved);
    // No temporary and no lock file left: the folder holds only the user's files.
    EXPECT_EQ(QDir().entryList(QDir::Files | QDir::Hidden), QStringList{"preset.dat"});
}

TEST_F(WindowTest, FailedSaveKeepsTheOldFileAndSaysSo) {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    const QByteArray original = BankWithNoiseGate(0, {1, 20, 30, 40, 60});

    for (const char* fault : {"read-only folder", "full disk"}) {
        SCOPED_TRACE(fault);
        const QString folder = dir_.filePath(fault);
        // Made inside the loop, so its destructor detaches the mount at the end of the round,
        // before the next one is mounted.
        MountedFolder mount(folder, "size=64k");
        if (!mount.ok()) GTEST_SKIP() << "tmpfs cannot be mounted here";
        QDir::setCurrent(folder);
        // Written while the folder still takes files; the fault is brought about afterwards.
        WriteFile("preset.dat", original);
        if (std::string(fault) == "full disk") {
            QFile filler("filler");
            ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
            const QByteArray block(4096, 'x');
            // At most 16 blocks of 4096 bytes fit in 64k, so this ends soon. flush hands QFile's
            // buffer to the system, which is where a lack of space is reported.
            while (filler.write(block) == block.size() && filler.flush()) {
            }
        } else {
            ASSERT_TRUE(mount.Remount(MS_RDONLY, "size=64k"));
        }

        // Boxes from the first round would spoil the count of two below: the question and then the
        // warning.
        boxes.clear();
        CVelmoraDlg& w = Open();
        SelectTab(2);
        w.Page<CNoiseGateDlg>()->GetTrackBar(1062)->SetPos(99);
        Settle();
        Click(w, 1026);
        ASSERT_EQ(boxes.size(), 2u);
        // The file and the cause, as the system gives it.
        EXPECT_TRUE(boxes[1].text.startsWith("The presets were not saved.\n"));
        EXPECT_TRUE(boxes[1].text.contains(folder + "/preset.dat")) << boxes[1].text.toStdString();
        EXPECT_TRUE(boxes[1].text.contains(std::string(fault) == "full disk"
                                               ? "No space left on device"
                                               : "Read-only file system"))
            << boxes[1].text.toStdString();
        EXPECT_EQ(boxes[1].type, dlg::MB_OK | dlg::MB_ICONWARNING);
        EXPECT_EQ(boxes[1].caption, dlg::AppTitle());
        EXPECT_EQ(ReadFile("preset.dat"), original);
        // The bank in memory is still the file's; the edit stays, to be saved again.
        EXPECT_NE(w.Bank().Record(0)[velmora::kNoiseGateSection.start + 3], 99);
        // Slider 1062 is the window time, entry 3 of the gate section: the bank's byte is still
        // the file's 40 while the session's state holds the new 99.
        EXPECT_EQ(w.Session().State().gate[3], 99);
        EXPECT_TRUE(w.HasUnsavedEdits());
        // The window goes first and the current folder moves back to the test's own, so that the
        // process does not stay in the mount when it is detached.
        window.reset();
        QDir::setCurrent(dir_.path());
    }
}

TEST_F(WindowTest, EscapeEndsTheWindowWithoutSaving) {
    CVelmoraDlg& w = Open();
    SelectTab(2);
    w.Page<CNoiseGateDlg>()->GetTrackBar(1062)->SetPos(7);
    // The entry follows the slider when it draws, which a loaded machine may put off.
    for (int i = 0; i < 100 && !w.HasUnsavedEdits(); ++i) Settle(10);
    // Without a recorded edit Escape would have nothing to ask about, and the queued answer would
    // stay unused.
    ASSERT_TRUE(w.HasUnsavedEdits());
    answers = {dlg::IDDISCARD};  // the question about the unsaved edit
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_TRUE(w.Ended());
    EXPECT_FALSE(QFile::exists("preset.dat"));
    // One box, the question itself: discarding brings up neither the save question nor a warning.
    EXPECT_EQ(boxes.size(), 1u);
}

TEST_F(WindowTest, AboutItemStandsLastBehindASeparator) {
    CVelmoraDlg& w = Open();
    // The menu belongs to the caller, who has to delete it.
    std::unique_ptr<QMenu> menu(w.CreateWindowMenu());
    const auto actions = menu->actions();
    ASSERT_GE(actions.size(), 2);
    EXPECT_TRUE(actions[actions.size() - 2]->isSeparator());
    EXPECT_EQ(actions.back()->text(), "&About Velmora...");

    // Choosing it shows the About box modally; its OK button ends it.
    QString caption, version;
    bool sawIcon = false;
    // trigger below does not return while the modal box is open, so the timer is started
    // beforehand and fires inside the box's own event loop. It takes down what it sees, and the
    // checks follow once trigger has returned. The captures by reference hold because these locals
    // outlive the box.
    QTimer::singleShot(50, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* about = dynamic_cast<CAboutDlg*>(top);
            if (!about || !about->isVisible()) continue;
            caption = about->windowTitle();
            for (QLabel* label : about->findChildren<QLabel*>()) {
                if (label->text() == "Velmora, Version 1.0") version = label->text();
                if (!label->pixmap().isNull()) sawIcon = true;
            }
            for (QPushButton* b : about->findChildren<QPushButton*>()) {
                // Ends the box; if no OK button were found, trigger would not return and the test
                // would hang.
                if (b->text() == "OK") b->click();
            }
        }
    });
    actions.back()->trigger();
    EXPECT_EQ(caption, "About Velmora");
    EXPECT_EQ(version, "Velmora, Version 1.0");
    EXPECT_TRUE(sawIcon);
    EXPECT_TRUE(w.isVisible());
}

TEST_F(WindowTest, ResponseWindowFollowsTheMenuTheShortcutAndTheEqualiser) {
    CVelmoraDlg& w = Open();
    // Made when it is first opened.
    EXPECT_EQ(w.ResponseWindow(), nullptr);
    std::unique_ptr<QMenu> menu(w.CreateWindowMenu());
    QAction* item = nullptr;
    for (QAction* a : menu->actions()) {
        if (a->text() == "&Response") item = a;
    }
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->shortcut(), CResponseWnd::Shortcut());
    item->trigger();
    Settle();
    CResponseWnd* response = w.ResponseWindow();
    ASSERT_NE(response, nullptr);
    EXPECT_TRUE(response->isVisible());
    // It follows the Pre Filter page's sliders.
    const velmora::SliderRow* row = velmora::EqTable().SliderOf(velmora::EqGainEntry(6));
    ASSERT_NE(row, nullptr);
    // Gain sliders have 0 dB at position 64, so 64 + 7 is the 7 dB expected in the plot's band 6.
    w.Page<CInEQDlg>()->GetTrackBar(row->control)->setValue(64 + 7);
    Settle();
    EXPECT_EQ(response->Plot()->Equaliser().bands[6].gainDb, 7);
    // Ctrl+R goes to the main window and must hide the response window that the menu item opened.
    QTest::keyClick(&w, Qt::Key_R, Qt::ControlModifier);
    Settle();
    EXPECT_FALSE(response->isVisible());
}

}  // namespace

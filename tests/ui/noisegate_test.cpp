/*
 * Checks the noise gate page from slider to label to stored byte, and back again through
 * preset.dat. Moving a slider changes nothing in the page's block until the slider draws, which
 * takes a visible page and a turn of the event loop; hence SelectTab and Settle before the checks.
 * The block lists switch, attack, release, window and threshold, which is not the order of the
 * sliders' control numbers. Stored bytes that are out of range or belong to a damaged record
 * follow paths of their own, shown by the last two tests.
 */
#include "core/presetbank.h"
#include "noisegatedlg.h"
#include "uitest.h"

namespace {

constexpr int kThreshold = 1061, kWindow = 1062, kAttack = 1063, kRelease = 1064;

TEST_F(WindowTest, NoiseGateLabelsFollowTheirSliders) {
    CVelmoraDlg& w = Open();
    SelectTab(2);
    CNoiseGateDlg* page = w.Page<CNoiseGateDlg>();
    EXPECT_EQ(page->GetDlgItemText(1057), "Thres.: -45.0dB");
    EXPECT_EQ(page->GetDlgItemText(1058), "Window: 50ms");
    EXPECT_EQ(page->GetDlgItemText(1059), "A.T.: 50ms");
    EXPECT_EQ(page->GetDlgItemText(1060), "R.T.: 50ms");

    // Position 0 reads -100dB as a special case; from 1 on the threshold is position / 2 - 50, so
    // 81 gives -9.5dB. The entry is the byte's place in the block.
    const struct {
        int slider, position, label;
        const char* text;
        size_t entry;
    } cases[] = {
        {kThreshold, 0, 1057, "Thres.: -100dB", 4},    {kThreshold, 1, 1057, "Thres.: -49.5dB", 4},
        {kThreshold, 80, 1057, "Thres.: -10.0dB", 4},  {kThreshold, 81, 1057, "Thres.:  -9.5dB", 4},
        {kThreshold, 100, 1057, "Thres.:   0.0dB", 4}, {kWindow, 0, 1058, "Window: 0ms", 3},
        {kAttack, 100, 1059, "A.T.: 100ms", 1},        {kRelease, 3, 1060, "R.T.: 3ms", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        page->GetTrackBar(c.slider)->SetPos(c.position);
        Settle();
        EXPECT_EQ(page->GetDlgItemText(c.label), c.text);
        EXPECT_EQ(page->Block()[c.entry], c.position);
    }
    // The check box is the gate's switch.
    qobject_cast<QCheckBox*>(page->GetDlgItem(1056))->click();
    EXPECT_EQ(page->Block()[0], 1);
    qobject_cast<QCheckBox*>(page->GetDlgItem(1056))->click();
    EXPECT_EQ(page->Block()[0], 0);
}

TEST_F(WindowTest, NoiseGateSettingsSurviveSaveAndRestart) {
    {
        CVelmoraDlg& w = Open();
        SelectTab(2);
        CNoiseGateDlg* page = w.Page<CNoiseGateDlg>();
        qobject_cast<QCheckBox*>(page->GetDlgItem(1056))->click();
        page->GetTrackBar(kThreshold)->SetPos(1);
        page->GetTrackBar(kWindow)->SetPos(2);
        page->GetTrackBar(kAttack)->SetPos(3);
        page->GetTrackBar(kRelease)->SetPos(4);
        Settle();
        qobject_cast<QPushButton*>(w.GetDlgItem(1026))->click();
        window.reset();
    }
    // Drops the first window's lines, so the text checked at the end starts with the load after
    // the restart.
    traces.clear();
    CVelmoraDlg& w = Open();
    // Threshold 1, window 2, attack 3 and release 4 come back in the block's order, behind the
    // switch.
    const auto expected = std::array<uint8_t, 5>{1, 3, 4, 2, 1};
    EXPECT_EQ(w.Page<CNoiseGateDlg>()->Block(), expected);
    SelectTab(2);
    EXPECT_EQ(w.Page<CNoiseGateDlg>()->GetDlgItemText(1057), "Thres.: -49.5dB");
    EXPECT_EQ(w.Page<CNoiseGateDlg>()->IsDlgButtonChecked(1056), 1);

    if (!trace::Enabled()) return;
    std::string text;
    for (const auto& l : traces) {
        if (l.file == "src/noisegatedlg") text += l.text;
    }
    // The 29 characters are the line with the five loaded bytes, 26 with its line break, and the
    // start of the next line.
    EXPECT_EQ(text.substr(0, 29), "NoiseGate:[1][3][4][2][1]\nUD ");
}

TEST_F(WindowTest, OutOfRangeByteStaysUntilTheSliderDraws) {
    velmora::PresetBank bank;
    const std::array<uint8_t, 5> section{0, 50, 50, 50, 200};
    velmora::WritePresetSection(bank.Record(0), velmora::kNoiseGateSection, section.data());
    const auto bytes = velmora::EncodeBankFile(bank);
    WriteFile("preset.dat", QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                       static_cast<qsizetype>(bytes.size())));

    CVelmoraDlg& w = Open();
    CNoiseGateDlg* page = w.Page<CNoiseGateDlg>();
    EXPECT_EQ(page->Block()[4], 200);  // hidden: nothing drew yet
    // The slider clamps 200 to the end of its range while the block keeps the byte.
    EXPECT_EQ(page->GetTrackBar(kThreshold)->GetPos(), 100);

    // Stored back unchanged while the page was never shown.
    EXPECT_EQ(w.Session().StateRecord(0)[76], 200);

    // Showing the page makes the slider draw, and drawing writes its clamped position over the
    // 200.
    SelectTab(2);
    EXPECT_EQ(page->Block()[4], 100);
    EXPECT_EQ(page->GetDlgItemText(1057), "Thres.:   0.0dB");
}

TEST_F(WindowTest, InvalidRecordsLoadTheDefaults) {
    velmora::PresetBank bank;
    const std::array<uint8_t, 5> section{1, 1, 1, 1, 1};
    velmora::WritePresetSection(bank.Record(0), velmora::kNoiseGateSection, section.data());
    velmora::WritePresetSection(bank.Record(1), velmora::kNoiseGateSection, section.data());
    bank.Record(1)[100] ^= 1;  // a changed fill byte without a corrected checksum
    const auto bytes = velmora::EncodeBankFile(bank);
    WriteFile("preset.dat", QByteArray(reinterpret_cast<const char*>(bytes.data()),
                                       static_cast<qsizetype>(bytes.size())));
    CVelmoraDlg& w = Open();
    // Record 0 was made the same way but left alone, so the defaults seen for preset 1 must come
    // from the changed byte.
    EXPECT_EQ(w.Page<CNoiseGateDlg>()->Block(), section);
    w.GetComboBox(1025)->setCurrentIndex(1);
    emit w.GetComboBox(1025)->activated(1);
    const auto defaults = std::array<uint8_t, 5>{0, 50, 50, 50, 10};
    EXPECT_EQ(w.Page<CNoiseGateDlg>()->Block(), defaults);
    // Presets run from 0 to 99; 100 is the first number past them.
    EXPECT_EQ(w.Session().Load(100, velmora::Session::Leave::Discard),
              velmora::Session::Loaded::NoPreset);
}

}  // namespace

// The effect pages through the live window: value labels at their edges, defaults after start-up
// and after an invalid record, preset sections through a real preset.dat, and the controls' faults
// found by using the window.
#include <QAccessible>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QWheelEvent>
#include <map>
#include <set>

#include "chorusdlg.h"
#include "core/presetbank.h"
#include "delaydlg.h"
#include "dfbc.h"
#include "dmiscdlg.h"
#include "ineqdlg.h"
#include "noisegatedlg.h"
#include "reverbdlg.h"
#include "uitest.h"

namespace {

using velmora::kPageChorus;
using velmora::kPageDelay;
using velmora::kPageEq;
using velmora::kPageMisc;
using velmora::kPageNoiseGate;
using velmora::kPageReverb;

// QByteArray copies when given a pointer and a size, so the result does not depend on the local
// buffer, which ends with this function.
QByteArray Encode(const velmora::PresetBank& bank) {
    const auto bytes = velmora::EncodeBankFile(bank);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<qsizetype>(bytes.size()));
}

// WritePresetSection receives a bare pointer and the section's own length, so an array of the
// wrong size would be read past its end or cut short. Deducing N here lets the assertion catch
// that before the write.
template <size_t N>
void WriteSection(velmora::PresetBank& bank, int index, velmora::Section section,
                  const std::array<uint8_t, N>& bytes) {
    ASSERT_EQ(N, section.length);
    velmora::WritePresetSection(bank.Record(index), section, bytes.data());
}

// setCurrentIndex alone does not emit activated, so the list is set first and the signal sent
// after it, when the list already shows the preset.
void Pick(CVelmoraDlg& w, int preset) {
    auto* list = w.GetComboBox(1025);
    list->setCurrentIndex(preset);
    emit list->activated(preset);  // what a user's choice sends
}

// QAbstractButton covers the pages' check boxes as well as push buttons such as Store, and click
// toggles or presses them as the mouse would.
void ClickBox(dlg::Dialog* page, int id) {
    auto* b = qobject_cast<QAbstractButton*>(page->GetDlgItem(id));
    ASSERT_NE(b, nullptr) << id;
    b->click();
}

// A user's pick in a page's list.
void PickItem(dlg::Dialog* page, int id, int item) {
    // The same two steps as in Pick, on a list of the page instead of the main window's.
    auto* list = page->GetComboBox(id);
    list->setCurrentIndex(item);
    emit list->activated(item);
}

// One slider moved: the label it should then read and the entry it should then hold.
struct Draw {
    // A control number; the label's number is looked up from it in the page's table.
    int slider;
    int position;
    const char* label;
    int entry;
    // Differs from position where the slider clamps: 150 on a range up to 100 is stored as 100.
    int value;
};

class PagesTest : public WindowTest {
  protected:
    // Sets the sliders one after another on page P and compares label and block after each. The
    // tab must be the one that shows P, since a slider on a hidden page does not draw and would
    // update neither. The window has to be open already.
    template <class P>
    void ExpectDraws(int tab, std::initializer_list<Draw> draws) {
        P* page = window->Page<P>();
        SelectTab(tab);
        for (const Draw& d : draws) {
            SCOPED_TRACE(testing::Message() << "slider " << d.slider << " at " << d.position);
            // 0 stands for no such slider: the assertion below then ends the run before a wrong
            // control number is used.
            int label = 0;
            for (const auto& s : page->Table().sliders) {
                if (s.control == d.slider) label = s.label;
            }
            ASSERT_NE(label, 0);
            page->GetTrackBar(d.slider)->SetPos(d.position);
            // Lets the slider draw, which is what writes the label and the entry.
            Settle(10);
            EXPECT_EQ(page->GetDlgItemText(label).toStdString(), d.label);
            EXPECT_EQ(page->Block()[d.entry], d.value);
        }
    }
};

// Equaliser entries come in threes, Q, gain and frequency, first for the low-pass, then for the
// high-pass and the ten bands: band 1's gain is entry 3 * 2 + 1 = 7 and band 10's frequency 3 * 11
// + 2 = 35. Gain reads as position - 64, so 40 is -24. Q is 1.000 at 64, and 4 and 124, each 60
// away from it, read 0.041 and 24.255, about one over the other.
TEST_F(PagesTest, LabelsFollowTheirSlidersToTheEdges) {
    Open();
    // Positions beyond a slider's range are clamped by the slider, and the entry takes the clamp.
    ExpectDraws<CInEQDlg>(kPageEq, {
                                       {1083, 4, "Q:0.041", 0, 4},
                                       {1083, 124, "Q:24.255", 0, 124},
                                       {1083, 123, "Q:23.000", 0, 123},
                                       {1083, 96, "Q:5.477", 0, 96},
                                       {1086, 64, "Q:1.000", 33, 64},
                                       {1087, 40, "Gain: -24", 7, 40},
                                       {1110, 88, "Gain: 24", 34, 88},
                                       {1037, 20, "LPF: 20HZ", 2, 20},
                                       {1010, 30000, "B10: 20000HZ", 35, 20000},
                                   });
    // Time does not grow evenly with the slider: 80 is 4.17s and the last 20 steps add another
    // 2.61s.
    ExpectDraws<CReverbDlg>(kPageReverb, {
                                             {1067, 0, "Time:  0.03s", 3, 0},
                                             {1067, 1, "Time:  0.05s", 3, 1},
                                             {1067, 80, "Time:  4.17s", 3, 80},
                                             {1067, 100, "Time:  6.78s", 3, 100},
                                             {1070, 33, "RoomSize: 33%", 4, 33},
                                             {1071, 150, "Vol: 100%", 5, 100},
                                         });
    // The tempo cannot be 0, so position 0 is raised to 1. Beats are counted in 32nds and stop at
    // 32. The sliders' numbers do not follow the order of the entries.
    ExpectDraws<CDelayDlg>(kPageDelay, {
                                           {1049, 0, "BMP: 1", 3, 1},
                                           {1049, 240, "BMP: 240", 3, 240},
                                           {1048, 25, "Beat: 25/32", 4, 25},
                                           {1053, 40, "Beat: 32/32", 5, 32},
                                           {1054, 0, "Beat: 0/32", 6, 0},
                                           {1043, 55, "Vol: 55%", 2, 55},
                                           {1047, 10, "Feedback: 10%", 7, 10},
                                           {1045, 101, "Feedback: 100%", 8, 100},
                                           {1055, 7, "Feedback: 7%", 9, 7},
                                       });
    // Speed reads as position / 60 in hertz: 60 is 1.00 and 240 is 4.00. Position 0 is raised to
    // 1, which is 0.0167 and shows as 0.02.
    ExpectDraws<CChorusDlg>(kPageChorus, {
                                             {1038, 0, "Speed:  0.02HZ", 6, 1},
                                             {1038, 240, "Speed:  4.00HZ", 6, 240},
                                             {1038, 60, "Speed:  1.00HZ", 6, 60},
                                             {1035, 100, "Feedback: 100%", 3, 100},
                                             {1034, 1, "Vol: 1%", 4, 1},
                                             {1037, 75, "Deep: 75%", 5, 75},
                                             {1036, 200, "Delay: 100ms", 7, 100},
                                         });
    // Both volumes read as (position - 127) / 2 in dB, so 108 is -9.5, except 0, which reads
    // -100dB. Numbers are padded to five characters, hence the second space before -9.5dB and the
    // third before 0.0dB.
    ExpectDraws<CDMiscDlg>(kPageMisc, {
                                          {1078, 0, "Dry Vol: -100dB", 1, 0},
                                          {1078, 1, "Dry Vol: -63.0dB", 1, 1},
                                          {1078, 107, "Dry Vol: -10.0dB", 1, 107},
                                          {1078, 108, "Dry Vol:  -9.5dB", 1, 108},
                                          {1075, 0, "Master Vol: -100dB", 2, 0},
                                          {1075, 127, "Master Vol:   0.0dB", 2, 127},
                                          {1074, 200, "Para: 31", 0, 31},
                                      });
}

TEST_F(PagesTest, EqualiserStartsAtItsDefaults) {
    CVelmoraDlg& w = Open();
    CInEQDlg* eq = w.Page<CInEQDlg>();
    // Label numbers, not slider numbers: 1011 is B1's text, while its slider is 1001.
    const std::pair<int, const char*> frequencyLabels[] = {
        {1036, "LPF: 20000HZ"}, {1038, "HPF: 20HZ"},   {1011, "B1: 100HZ"},
        {1013, "B2: 200HZ"},    {1014, "B3: 400HZ"},   {1015, "B4: 800HZ"},
        {1016, "B5: 1000HZ"},   {1017, "B6: 2000HZ"},  {1018, "B7: 4000HZ"},
        {1019, "B8: 6000HZ"},   {1020, "B9: 10000HZ"}, {1021, "B10: 16000HZ"}};
    for (const auto& [label, text] : frequencyLabels) EXPECT_EQ(eq->GetDlgItemText(label), text);
    // Twelve labels, one for each filter: low-pass, high-pass and ten bands.
    for (int label : {1064, 1084, 1065, 1066, 1067, 1069, 1071, 1073, 1075, 1077, 1079, 1081}) {
        EXPECT_EQ(eq->GetDlgItemText(label), "Q:1.000") << label;
    }
    // Ten labels, since the two pass filters have no gain to show.
    for (int label : {1089, 1090, 1091, 1093, 1095, 1097, 1099, 1101, 1103, 1105}) {
        EXPECT_EQ(eq->GetDlgItemText(label), "Gain: 0") << label;
    }
    // The pass filters' gain entries hold their own default and nothing shows them.
    EXPECT_EQ(eq->Block()[1], 58);
    // The high-pass filter's gain, one group of three after entry 1. The 58 differs from the
    // bands' neutral 64, so the two defaults must not be mixed up.
    EXPECT_EQ(eq->Block()[4], 58);
    EXPECT_FALSE(eq->GetTrackBar(1113)->isVisible());
    EXPECT_EQ(eq->GetTrackBar(1113)->GetPos(), 58);
}

// Three things touch the equaliser here: the Store button flips its flag on each click, a preset
// change leaves the whole block as it is, and Reset brings values, flags and check box back.
TEST_F(PagesTest, EqualiserStoreTogglesAndResetRestoresEverything) {
    CVelmoraDlg& w = Open();
    CInEQDlg* eq = w.Page<CInEQDlg>();
    ClickBox(eq, 1088);
    EXPECT_EQ(eq->Block()[velmora::kEqStore], 1);
    ClickBox(eq, 1088);
    EXPECT_EQ(eq->Block()[velmora::kEqStore], 0);
    // The third click leaves the flag on, so Reset has something to clear.
    ClickBox(eq, 1088);

    ClickBox(eq, 1107);
    EXPECT_EQ(eq->Block()[velmora::kEqBypass], 1);
    eq->GetTrackBar(1001)->SetPos(5000);
    eq->GetTrackBar(1087)->SetPos(70);
    Settle();
    // Stops here if the edit did not arrive; the later checks for B1's defaults would then pass
    // without Reset doing anything.
    ASSERT_EQ(eq->GetDlgItemText(1011), "B1: 5000HZ");

    // A preset change leaves the equaliser as it is.
    const auto before = eq->Block();
    // There is no preset.dat, so preset 3 loads as defaults. If the equaliser were reset along
    // with the other pages, B1 would fall back from 5000 to 100 and the comparison would show it.
    Pick(w, 3);
    Settle();
    EXPECT_EQ(eq->Block(), before);

    ClickBox(eq, 1108);
    Settle();
    EXPECT_EQ(eq->Block()[velmora::kEqStore], 0);
    EXPECT_EQ(eq->Block()[velmora::kEqBypass], 0);
    EXPECT_EQ(eq->IsDlgButtonChecked(1107), 0);
    // Band 1 again: entry 8 is its frequency and entry 7 its gain, whose 64 reads as 0.
    EXPECT_EQ(eq->Block()[8], 100);
    EXPECT_EQ(eq->Block()[7], 64);
    EXPECT_EQ(eq->GetDlgItemText(1011), "B1: 100HZ");
    EXPECT_EQ(eq->GetDlgItemText(1089), "Gain: 0");
}

// What a byte page shows at its defaults.
struct DefaultsCase {
    // Becomes part of the test's name, so GoogleTest needs it to be unique and made of letters,
    // digits or underscores.
    const char* name;
    int tab;
    // Keyed by label number. Numbers are shared between pages, 1031 being a beat on the Delay page
    // and a delay time on the Chorus page, so they have a meaning only together with tab.
    std::map<int, const char*> labels;
    // Check boxes that are off by default.
    std::vector<int> clearBoxes;
    // Lists by number, with the text of their entry 0, which is the default.
    std::map<int, const char*> lists;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in its messages; without
// it the struct would be dumped as raw bytes.
void PrintTo(const DefaultsCase& c, std::ostream* os) {
    *os << c.name;
}

// The parameter interface is added beside PagesTest, because testing::TestWithParam would bring in
// a second testing::Test base.
class PageDefaultsTest : public PagesTest, public testing::WithParamInterface<DefaultsCase> {};

// Runs two rounds for a page: first with no files, then from a preset 0 with other values to the
// damaged preset 1. Both must end at the same texts, so a load that leaves old values standing
// fails in the second round.
TEST_P(PageDefaultsTest, StartUpAndInvalidRecordsShowTheDefaults) {
    const DefaultsCase& c = GetParam();
    // Preset 0 holds other values on every page; preset 1 is damaged.
    velmora::PresetBank bank;
    // Ones are in range on these pages yet differ from the defaults, so leftovers of preset 0 are
    // noticed.
    WriteSection(bank, 0, velmora::kNoiseGateSection, std::array<uint8_t, 5>{1, 1, 1, 1, 1});
    WriteSection(bank, 0, velmora::kReverbSection, std::array<uint8_t, 6>{1, 1, 1, 1, 1, 1});
    WriteSection(bank, 0, velmora::kDelaySection,
                 std::array<uint8_t, 10>{1, 1, 1, 1, 1, 1, 1, 1, 1, 1});
    WriteSection(bank, 0, velmora::kChorusSection, std::array<uint8_t, 8>{1, 1, 1, 1, 1, 1, 1, 1});
    WriteSection(bank, 0, velmora::kMiscSection, std::array<uint8_t, 3>{1, 1, 1});
    bank.Record(1)[0] = 'k';  // damaged signature, checksum left stale as well

    for (bool withFile : {false, true}) {
        SCOPED_TRACE(withFile ? "after an invalid record" : "after start-up without files");
        if (withFile) WriteFile("preset.dat", Encode(bank));
        CVelmoraDlg& w = Open();
        if (withFile) {
            // The page is shown with preset 0 first, so its sliders have drawn the old values
            // before the defaults come in.
            SelectTab(c.tab);
            Pick(w, 1);
        }
        // In the round without a file this is where the page is brought up, without which its
        // sliders would not have drawn their labels.
        SelectTab(c.tab);
        CEffectPage* page = w.Page(c.tab);
        for (const auto& [label, text] : c.labels) EXPECT_EQ(page->GetDlgItemText(label), text);
        for (int box : c.clearBoxes) EXPECT_EQ(page->IsDlgButtonChecked(box), 0) << box;
        for (const auto& [list, text] : c.lists) {
            EXPECT_EQ(page->GetComboBox(list)->GetCurSel(), 0);
            EXPECT_EQ(page->GetComboBox(list)->currentText(), text);
        }
        // Ends this round's window, so the next one starts up with preset.dat in place.
        window.reset();
    }
}

// The five pages whose settings are sections of a preset record. The function at the end puts the
// page's name into the test's name, so a failure tells which page it was.
INSTANTIATE_TEST_SUITE_P(
    BytePages, PageDefaultsTest,
    testing::Values(
        DefaultsCase{"NoiseGate",
                     kPageNoiseGate,
                     {{1057, "Thres.: -45.0dB"},
                      {1058, "Window: 50ms"},
                      {1059, "A.T.: 50ms"},
                      {1060, "R.T.: 50ms"}},
                     {1056},
                     {}},
        DefaultsCase{"Reverb",
                     kPageReverb,
                     {{1066, "Time:  1.30s"}, {1068, "RoomSize: 70%"}, {1069, "Vol: 80%"}},
                     {1065, 1076, 1077},
                     {}},
        DefaultsCase{"Delay",
                     kPageDelay,
                     {{1042, "Vol: 50%"},
                      {1044, "BMP: 60"},
                      {1031, "Beat: 25/32"},
                      {1046, "Feedback: 10%"},
                      {1050, "Beat: 0/32"},
                      {1034, "Feedback: 0%"},
                      {1051, "Beat: 0/32"},
                      {1052, "Feedback: 0%"}},
                     {1040},
                     {{1041, "1. Single"}}},
        DefaultsCase{"Chorus",
                     kPageChorus,
                     {{1029, "Vol: 50%"},
                      {1030, "Feedback: 0%"},
                      {1031, "Delay: 50ms"},
                      {1032, "Deep: 50%"},
                      {1033, "Speed:  0.50HZ"}},
                     {1023, 1024},
                     {{1039, "1. SIN"}}},
        DefaultsCase{
            "Misc",
            kPageMisc,
            {{1072, "Para: 16"}, {1077, "Dry Vol:   0.0dB"}, {1073, "Master Vol:   0.0dB"}},
            {},
            {}}),
    [](const testing::TestParamInfo<DefaultsCase>& info) { return std::string(info.param.name); });

// Gives the sliders values of their own, saves, then checks three stages: the bytes in the file at
// fixed offsets, the blocks after a restart, and the controls drawn from them. Values that differ
// within a page make a swapped pair of entries visible.
TEST_F(PagesTest, EverySectionSurvivesSaveAndRestart) {
    {
        CVelmoraDlg& w = Open();
        auto* reverb = w.Page<CReverbDlg>();
        SelectTab(kPageReverb);
        ClickBox(reverb, 1065);
        ClickBox(reverb, 1077);
        reverb->GetTrackBar(1067)->SetPos(10);
        reverb->GetTrackBar(1070)->SetPos(20);
        reverb->GetTrackBar(1071)->SetPos(30);
        // Before the next tab hides this page: a slider that has not drawn by then would not have
        // its value saved.
        Settle();
        auto* delay = w.Page<CDelayDlg>();
        SelectTab(kPageDelay);
        ClickBox(delay, 1040);
        PickItem(delay, 1041, 2);
        // The values come from the sliders' own numbers: 1043 gives 13 and 1055 gives 25. They are
        // all different and stay below the beats' limit of 32.
        for (int slider : {1043, 1049, 1048, 1053, 1054, 1047, 1045, 1055}) {
            delay->GetTrackBar(slider)->SetPos(slider - 1030);
        }
        Settle();
        auto* chorus = w.Page<CChorusDlg>();
        SelectTab(kPageChorus);
        ClickBox(chorus, 1024);
        PickItem(chorus, 1039, 3);
        // Here sliders 1034 to 1038 get 34 to 38.
        for (int slider : {1034, 1035, 1036, 1037, 1038}) {
            chorus->GetTrackBar(slider)->SetPos(slider - 1000);
        }
        Settle();
        auto* misc = w.Page<CDMiscDlg>();
        SelectTab(kPageMisc);
        misc->GetTrackBar(1074)->SetPos(5);
        misc->GetTrackBar(1078)->SetPos(6);
        misc->GetTrackBar(1075)->SetPos(7);
        Settle();
        auto* gate = w.Page<CNoiseGateDlg>();
        SelectTab(kPageNoiseGate);
        gate->GetTrackBar(1061)->SetPos(9);
        Settle();
        qobject_cast<QPushButton*>(w.GetDlgItem(1026))->click();
        // One box is the save question; a second would be the warning that the save failed.
        ASSERT_EQ(boxes.size(), 1u);
        window.reset();
    }
    const QByteArray file = ReadFile("preset.dat");
    ASSERT_EQ(file.size(), static_cast<qsizetype>(velmora::kBankFileSize));
    velmora::PresetBank saved;
    // 0 means that the file was decoded, which the checks below need.
    ASSERT_EQ(velmora::DecodeBankFile(reinterpret_cast<const uint8_t*>(file.constData()),
                                      file.size(), saved),
              0);
    const uint8_t* r = saved.Record(0);
    // Copies n bytes from an offset in record 0, so that a mismatch is printed as a list of
    // numbers.
    const auto bytes = [r](size_t from, size_t n) {
        return std::vector<uint8_t>(r + from, r + from + n);
    };
    // Sections start at 8 for Misc, 40 for Reverb, 48 for Delay, 64 for Chorus and 72 for the
    // gate. Reverb's leading 1, 0, 1 are the two boxes clicked, with the untouched 1076 between
    // them.
    EXPECT_EQ(bytes(8, 3), (std::vector<uint8_t>{5, 6, 7}));
    EXPECT_EQ(bytes(40, 6), (std::vector<uint8_t>{1, 0, 1, 10, 20, 30}));
    EXPECT_EQ(bytes(48, 10), (std::vector<uint8_t>{1, 2, 13, 19, 18, 23, 24, 17, 15, 25}));
    // In order: box 1023 off, list item 3, box 1024 on, then sliders 1035, 1034, 1037, 1038 and
    // 1036.
    EXPECT_EQ(bytes(64, 8), (std::vector<uint8_t>{0, 3, 1, 35, 34, 37, 38, 36}));
    EXPECT_EQ(bytes(72, 5), (std::vector<uint8_t>{0, 50, 50, 50, 9}));
    // The checksum is kept in the record itself, so a section written without refreshing it would
    // show here.
    EXPECT_EQ(velmora::StoredChecksum(r), velmora::RecordChecksum(r));

    CVelmoraDlg& w = Open();
    EXPECT_EQ(w.Page<CReverbDlg>()->Block(), (std::array<uint8_t, 6>{1, 0, 1, 10, 20, 30}));
    EXPECT_EQ(w.Page<CDelayDlg>()->Block(),
              (std::array<uint8_t, 10>{1, 2, 13, 19, 18, 23, 24, 17, 15, 25}));
    EXPECT_EQ(w.Page<CChorusDlg>()->Block(), (std::array<uint8_t, 8>{0, 3, 1, 35, 34, 37, 38, 36}));
    EXPECT_EQ(w.Page<CDMiscDlg>()->Block(), (std::array<uint8_t, 3>{5, 6, 7}));
    SelectTab(kPageDelay);
    EXPECT_EQ(w.Page<CDelayDlg>()->GetComboBox(1041)->currentText(), "3. Ping-Pong");
    EXPECT_EQ(w.Page<CDelayDlg>()->GetDlgItemText(1044), "BMP: 19");
    SelectTab(kPageChorus);
    EXPECT_EQ(w.Page<CChorusDlg>()->GetComboBox(1039)->currentText(), "4. TRI 2TAPS");
    EXPECT_EQ(w.Page<CChorusDlg>()->IsDlgButtonChecked(1024), 1);
    // Entry 6 holds 38, and 38 / 60 is 0.63.
    EXPECT_EQ(w.Page<CChorusDlg>()->GetDlgItemText(1033), "Speed:  0.63HZ");
}

TEST_F(PagesTest, WritersLeaveTheBytesTheyDoNotOwn) {
    CVelmoraDlg& w = Open();
    struct Case {
        int tab;
        size_t from, to;  // inclusive run that the page must not touch
    };
    // The gaps behind the sections: Reverb ends at 45 and Delay starts at 48, Delay ends at 57 and
    // Chorus starts at 64, Misc ends at 10 and Reverb starts at 40.
    const Case cases[] = {{kPageReverb, 46, 47}, {kPageDelay, 58, 63}, {kPageMisc, 11, 39}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tab);
        velmora::PresetRecord record;
        // A pattern without zeros in the checked runs, so a cleared byte is noticed: byte 46 is 46
        // * 7 + 3 = 325, cut to 69.
        for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(i * 7 + 3);
        const velmora::PresetRecord before = record;
        // Writes the state as a whole, whatever the case's tab, which serves here as the text of
        // the trace.
        velmora::WriteStateIntoRecord(w.Session().State(), record.data());
        for (size_t i = c.from; i <= c.to; ++i) EXPECT_EQ(record[i], before[i]) << i;
        // Validity has to come from the write, which must bring signature and checksum into line
        // with the bytes it left alone.
        EXPECT_EQ(velmora::StateOf(record.data()), velmora::RecordState::Valid);
    }
}

// Values that the controls cannot show must pass through the window unchanged until a control
// draws or is used; then the entry takes what the control makes of them.
TEST_F(PagesTest, OddStoredValuesStayUntilTheUserActs) {
    velmora::PresetBank bank;
    // A down sample flag of 2, a delay type and a waveform past their lists, a time past its range.
    WriteSection(bank, 0, velmora::kReverbSection, std::array<uint8_t, 6>{0, 2, 0, 150, 70, 80});
    WriteSection(bank, 0, velmora::kDelaySection,
                 std::array<uint8_t, 10>{0, 4, 50, 60, 25, 0, 0, 10, 0, 0});
    // The 0 in entry 6 is a speed below the slider's lowest position, 1.
    WriteSection(bank, 0, velmora::kChorusSection,
                 std::array<uint8_t, 8>{0, 9, 0, 0, 50, 50, 0, 50});
    // Preset 1 is a copy of preset 0, for loading the same odd values a second time further down.
    std::copy(bank.Record(0), bank.Record(0) + velmora::kPresetRecordSize, bank.Record(1));
    WriteFile("preset.dat", Encode(bank));
    CVelmoraDlg& w = Open();
    auto* reverb = w.Page<CReverbDlg>();
    auto* delay = w.Page<CDelayDlg>();
    auto* chorus = w.Page<CChorusDlg>();

    // Hidden pages drew nothing: the stored values go back to the record unchanged.
    EXPECT_EQ(reverb->Block()[3], 150);
    EXPECT_EQ(chorus->Block()[6], 0);
    // A record byte is section start plus entry: the reverb time is 40 + 3 and the chorus speed 64
    // + 6.
    EXPECT_EQ(w.Session().StateRecord(0)[43], 150);
    EXPECT_EQ(w.Session().StateRecord(0)[70], 0);

    // Nothing is selected for a type that the list does not have, while the block keeps the 4.
    EXPECT_EQ(delay->GetComboBox(1041)->GetCurSel(), -1);
    EXPECT_EQ(delay->Block()[1], 4);
    EXPECT_EQ(chorus->GetComboBox(1039)->GetCurSel(), -1);
    SelectTab(kPageDelay);
    // The user's pick goes straight into the block, without waiting for a draw.
    PickItem(delay, 1041, 1);
    EXPECT_EQ(delay->Block()[1], 1);

    SelectTab(kPageReverb);
    // Showing the page made the time slider draw at 100, the end of its range, and that replaced
    // the 150.
    EXPECT_EQ(reverb->Block()[3], 100);
    EXPECT_EQ(reverb->GetDlgItemText(1066), "Time:  6.78s");
    // The same out-of-range value again: the slider stays where it is but draws, so the entry is
    // clamped once more.
    Pick(w, 1);
    Settle();
    EXPECT_EQ(reverb->Block()[3], 100);

    // A stored 2 shows as the third state until clicked; clicks then give only 0 or 1.
    EXPECT_EQ(reverb->Block()[1], 2);
    EXPECT_EQ(reverb->IsDlgButtonChecked(1076), dlg::BST_INDETERMINATE);
    ClickBox(reverb, 1076);
    EXPECT_EQ(reverb->Block()[1], 1);
    ClickBox(reverb, 1076);
    EXPECT_EQ(reverb->Block()[1], 0);
    // A QCheckBox with three states would by itself reach the middle state with this third click;
    // here it has to give 1 instead.
    ClickBox(reverb, 1076);
    EXPECT_EQ(reverb->Block()[1], 1);
}

// Sliders 1073 and 1075 take a position but change no entry of the block, and their labels stay
// plain words without a value. The traces then show which handlers run when the sliders that do
// have entries are drawn.
TEST_F(PagesTest, ReverbTracesEachDrawAndPreDelayStoresNothing) {
    CVelmoraDlg& w = Open();
    auto* reverb = w.Page<CReverbDlg>();
    SelectTab(kPageReverb);
    const auto before = reverb->Block();
    reverb->GetTrackBar(1073)->SetPos(77);
    reverb->GetTrackBar(1075)->SetPos(12);
    // Asks for one more draw at an unchanged position, which must not store anything either.
    reverb->GetTrackBar(1073)->update();
    Settle();
    EXPECT_EQ(reverb->Block(), before);
    EXPECT_EQ(reverb->GetDlgItemText(1072), "Feedback:");
    EXPECT_EQ(reverb->GetDlgItemText(1074), "Time:");

    if (!trace::Enabled()) return;
    // Lines from opening the page are dropped, so that the first one found below comes from moving
    // slider 1070.
    traces.clear();
    reverb->GetTrackBar(1070)->SetPos(42);
    Settle();
    std::vector<std::string> lines;
    for (const auto& l : traces) {
        if (l.file == "src/reverbdlg") lines.push_back(l.text);
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "OnNMCustomdrawSliderReverbRs:42\n");
    traces.clear();
    reverb->GetTrackBar(1067)->SetPos(5);
    reverb->GetTrackBar(1071)->SetPos(5);
    Settle();
    // A set, because a slider may draw more than once and the order of the two is not fixed.
    std::set<std::string> seen;
    for (const auto& l : traces) {
        if (l.file == "src/reverbdlg") seen.insert(l.text);
    }
    EXPECT_TRUE(seen.count("OnNMCustomdrawSliderReverbTime\n"));
    EXPECT_TRUE(seen.count("OnNMCustomdrawSliderReverbVol\n"));
}

TEST_F(PagesTest, WheelReachesOnlyTheFocusedControl) {
    CVelmoraDlg& w = Open();
    auto* list = w.GetComboBox(1025);
    auto* slider = w.Page<CInEQDlg>()->GetTrackBar(1001);
    // One notch of the wheel towards the user: Qt counts 120 for a common notch, negative for
    // backwards. sendEvent delivers it straight to the target, so the pointer's real place does
    // not matter.
    const auto wheel = [](QWidget* target) {
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        QWheelEvent e(at, target->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &e);
    };
    // The focus goes to the Save button, so neither the list nor the slider has it for the first
    // round.
    w.GetDlgItem(1026)->setFocus();
    Settle();
    wheel(list);
    wheel(slider);
    Settle();
    // A QComboBox left to itself would step to the next entry on the wheel, and a preset would be
    // loaded unasked.
    EXPECT_EQ(list->GetCurSel(), 0);
    EXPECT_EQ(w.Bank().current, 0);
    // B1's default frequency of 100 Hz, which is also the slider's position.
    EXPECT_EQ(slider->GetPos(), 100);

    slider->setFocus();
    Settle();
    wheel(slider);
    Settle();
    // The same notch counts now that the slider has the focus. How far it moves is left open.
    EXPECT_NE(slider->GetPos(), 100);
}

TEST_F(PagesTest, EnterPressesTheFocusedButton) {
    CVelmoraDlg& w = Open();
    // Cancel keeps the test from writing a file; that the question appears is proof enough that
    // Enter pressed Save.
    answers = {dlg::IDCANCEL};
    w.GetDlgItem(1026)->setFocus();
    QTest::keyClick(w.GetDlgItem(1026), Qt::Key_Return);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Are you sure save to hard disk!");
    // A dialog can also take Enter as its own OK and close; here the key must go to the button
    // alone.
    EXPECT_FALSE(w.Ended());

    // On a page too: Enter on Store flips the store toggle.
    w.Page<CInEQDlg>()->GetDlgItem(1088)->setFocus();
    QTest::keyClick(w.Page<CInEQDlg>()->GetDlgItem(1088), Qt::Key_Return);
    EXPECT_EQ(w.Page<CInEQDlg>()->Block()[velmora::kEqStore], 1);
    EXPECT_FALSE(w.Ended());
}

TEST_F(PagesTest, TypedTextInThePresetListSelectsNothing) {
    QFile names("presetname.txt");
    ASSERT_TRUE(names.open(QIODevice::WriteOnly));
    // Three names, so the word typed below is exactly that of preset 2.
    names.write("Alpha Beta Gamma");
    names.close();
    velmora::PresetBank bank;
    // Preset 2 gets bytes unlike the defaults, so loading it by mistake would show in the Misc
    // block.
    WriteSection(bank, 2, velmora::kMiscSection, std::array<uint8_t, 3>{3, 3, 3});
    WriteFile("preset.dat", Encode(bank));
    CVelmoraDlg& w = Open();
    auto* list = w.GetComboBox(1025);
    QLineEdit* edit = list->lineEdit();
    // The list must be editable; without its line edit there is nothing to type into.
    ASSERT_NE(edit, nullptr);
    edit->setFocus();
    edit->selectAll();
    QTest::keyClicks(edit, "Gamma");
    // Return and, after it, the loss of focus are the moments at which an editable QComboBox may
    // settle on a typed text. Neither may load preset 2.
    QTest::keyClick(edit, Qt::Key_Return);
    w.GetDlgItem(1026)->setFocus();  // the field loses the focus
    Settle();
    EXPECT_EQ(w.Bank().current, 0);
    // Preset 0 has no valid record in this file, so Misc stays at its defaults.
    EXPECT_EQ(w.Page<CDMiscDlg>()->Block(), (std::array<uint8_t, 3>{16, 127, 127}));
    EXPECT_TRUE(boxes.empty());
}

}  // namespace

namespace {

// Every text of every page, template texts and value labels alike, fits its control.
TEST_F(PagesTest, NoTextIsCutOff) {
    CVelmoraDlg& w = Open();
    // The main window is in the list too, and as it stays visible its texts are measured again
    // under each tab.
    std::vector<dlg::Dialog*> dialogs{&w};
    for (int tab = 0; tab < velmora::kPageCount; ++tab) dialogs.push_back(w.Page(tab));
    for (int tab = 0; tab < velmora::kPageCount; ++tab) {
        SelectTab(tab);
        for (dlg::Dialog* d : dialogs) {
            // Leaves out the hidden pages; a page gets its turn when its tab is selected and its
            // labels show their values.
            if (!d->isVisible()) continue;
            for (const auto& c : d->Template().controls) {
                QWidget* item = d->GetDlgItem(c.id);
                // A template entry without a widget has no text to measure.
                if (!item) continue;
                if (auto* label = qobject_cast<QLabel*>(item)) {
                    const int needed = label->fontMetrics().horizontalAdvance(label->text());
                    EXPECT_LE(needed, label->width()) << "tab " << tab << ", label " << c.id << ": "
                                                      << label->text().toStdString();
                } else if (auto* box = qobject_cast<QCheckBox*>(item)) {
                    // Part of a check box's width belongs to the box itself, so the style is asked
                    // for the space left for the text. Comparing with the whole width would miss a
                    // cut of that size.
                    QStyleOptionButton option;
                    option.initFrom(box);
                    option.text = box->text();
                    const QRect room =
                        box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
                    EXPECT_LE(box->fontMetrics().horizontalAdvance(box->text()), room.width())
                        << "tab " << tab << ", check box " << c.id << ": "
                        << box->text().toStdString();
                }
            }
        }
    }
}

TEST(SpokenTextTest, LabelsAndFiltersReadAsWords) {
    // The words before the colon are dropped, HZ becomes Hz, and a unit is set off by a space,
    // except for the percent sign. The text without a colon, Un - lock, loses the spaces around
    // its hyphen.
    const std::pair<const char*, const char*> labels[] = {
        {"Thres.: -9.5dB", "-9.5 dB"}, {"Thres.: -100dB", "-100 dB"}, {"B3: 400HZ", "400 Hz"},
        {"Speed:  0.50HZ", "0.50 Hz"}, {"A.T.: 50ms", "50 ms"},       {"Time:  0.97s", "0.97 s"},
        {"RoomSize: 70%", "70%"},      {"Q:1.000", "1.000"},          {"Beat: 25/32", "25/32"},
        {"Un - lock", "Un-lock"},      {"Gain: -24", "-24"},          {"BMP: 60", "60"},
    };
    for (const auto& [shown, spoken] : labels)
        EXPECT_EQ(velmora::SpokenValue(shown), spoken) << shown;
    // Depth in bits 23..16 (64 is 0 dB), frequency in bits 15..0.
    EXPECT_EQ(velmora::FilterSpokenText(2, (57u << 16) | 807u), "Filter 3: 807 Hz, -7 dB");
    // A depth of 64 cuts nothing, so the filter is idle although it has a frequency. In the next
    // line the depth is 10, yet at 19 Hz the filter is idle as well. The number spoken is the
    // index plus one.
    EXPECT_EQ(velmora::FilterSpokenText(2, (64u << 16) | 807u), "Filter 3: idle");
    EXPECT_EQ(velmora::FilterSpokenText(15, (10u << 16) | 19u), "Filter 16: idle");
    EXPECT_EQ(velmora::FilterSpokenText(0, 0), "Filter 1: idle");
}

// Goes over the sliders of each page and compares what Qt's accessibility interface reports with
// what the label shows. Names must be there and differ within a page, since a listener needs them
// to tell two sliders apart.
TEST_F(PagesTest, ScreenReadersHearEverySliderByNameAndValue) {
    CVelmoraDlg& w = Open();
    for (int tab = 0; tab < velmora::kPageCount; ++tab) {
        SelectTab(tab);
        dlg::Dialog* page = w.Page(tab);
        std::set<QString> names;
        for (QWidget* child : page->findChildren<QWidget*>()) {
            auto* bar = dynamic_cast<dlg::TrackBar*>(child);
            if (!bar) continue;
            QAccessibleInterface* a = QAccessible::queryAccessibleInterface(bar);
            ASSERT_NE(a, nullptr);
            const QString name = a->text(QAccessible::Name);
            EXPECT_FALSE(name.isEmpty()) << "tab " << tab;
            EXPECT_TRUE(names.insert(name).second) << "tab " << tab << ": " << name.toStdString();
            // A slider that is disabled or hidden still needs its name, checked above, but its
            // value is not compared.
            if (!bar->isEnabled() || bar->isHidden()) continue;
            // The value is the label's words; the description carries it on Linux.
            const QLabel* label = qobject_cast<QLabel*>(page->GetDlgItem([&] {
                // Finds the label's number by comparing widgets with the table's sliders; a slider
                // that the table does not list ends at the fallback.
                for (const auto& s : velmora::TableOf(tab).sliders) {
                    if (page->GetDlgItem(s.control) == bar) return s.label;
                }
                return 1113;  // the canceller's lock slider
            }()));
            ASSERT_NE(label, nullptr) << name.toStdString();
            QString spoken =
                QString::fromStdString(velmora::SpokenValue(label->text().toStdString()));
            // The label shows a gain without its unit, so the words heard carry more than
            // SpokenValue makes of the label.
            if (label->text().startsWith("Gain: ")) spoken += " dB";  // the equaliser's gains
            EXPECT_EQ(a->text(QAccessible::Value), spoken) << name.toStdString();
            EXPECT_EQ(a->text(QAccessible::Description), spoken) << name.toStdString();
            ASSERT_NE(a->valueInterface(), nullptr);
            EXPECT_EQ(a->valueInterface()->currentValue().toInt(), bar->value());
        }
    }
    // A few by name, as the user hears them.
    const auto valueOf = [&](int tab, int id) {
        // The number is looked up within its page, since 1037 is the low-pass frequency on the
        // equaliser page and another slider on the Chorus page.
        return QAccessible::queryAccessibleInterface(w.Page(tab)->GetDlgItem(id));
    };
    SelectTab(kPageEq);
    EXPECT_EQ(valueOf(kPageEq, 1003)->text(QAccessible::Name), "B3 frequency");
    EXPECT_EQ(valueOf(kPageEq, 1003)->text(QAccessible::Value), "400 Hz");
    EXPECT_EQ(valueOf(kPageEq, 1037)->text(QAccessible::Name), "LPF frequency");
    EXPECT_EQ(valueOf(kPageEq, 1094)->text(QAccessible::Name), "B3 gain");
    EXPECT_EQ(valueOf(kPageEq, 1094)->text(QAccessible::Value), "0 dB");
    SelectTab(kPageNoiseGate);
    // The threshold's rule again: 81 / 2 - 50 is -9.5.
    w.Page(kPageNoiseGate)->GetTrackBar(1061)->SetPos(81);
    Settle();
    EXPECT_EQ(valueOf(kPageNoiseGate, 1061)->text(QAccessible::Name), "Threshold");
    EXPECT_EQ(valueOf(kPageNoiseGate, 1061)->text(QAccessible::Value), "-9.5 dB");
    EXPECT_EQ(valueOf(kPageNoiseGate, 1063)->text(QAccessible::Name), "Attack time");
}

TEST_F(PagesTest, AKeyMovingASliderChangesWhatIsSaidAtOnce) {
    // The description changes with the position, not when the label next draws: a screen reader
    // says the new text (Qt raises the description's change event) also for a slider out of view.
    CVelmoraDlg& w = Open();
    SelectTab(kPageReverb);
    auto* room = w.Page(kPageReverb)->GetTrackBar(1070);
    room->setFocus();
    // The room size starts at its default of 70, so one step to the right gives 71. No Settle
    // follows, which shows that the description does not wait for a repaint.
    QTest::keyClick(room, Qt::Key_Right);
    EXPECT_EQ(room->accessibleDescription(), "71%");
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(room);
    EXPECT_EQ(a->text(QAccessible::Value), "71%");
    a->valueInterface()->setCurrentValue(20);  // a screen reader's own change
    EXPECT_EQ(room->value(), 20);
    EXPECT_EQ(room->accessibleDescription(), "20%");
}

TEST_F(PagesTest, ListsFiltersAndTheStatusLineHaveNamesAScreenReaderSays) {
    // No names file: the presets are said by number.
    CVelmoraDlg& w = Open();
    auto* presets = w.GetComboBox(1025);
    EXPECT_EQ(QAccessible::queryAccessibleInterface(presets)->text(QAccessible::Name), "Preset");
    // Entry 2 is preset 3 for a listener, counted from one. The words sit in a role of their own,
    // so the visible text can stay blank.
    EXPECT_EQ(presets->itemData(2, Qt::AccessibleTextRole).toString(), "Preset 3");
    EXPECT_EQ(presets->itemText(2), "");  // what the list shows stays as it was
    EXPECT_EQ(w.Page(kPageDelay)->GetComboBox(1041)->accessibleName(), "Type");
    EXPECT_EQ(w.Page(kPageChorus)->GetComboBox(1039)->accessibleName(), "Modulation");

    // The canceller's filters, numbered before a device reports them.
    auto* fbc = w.Page<CDFbc>();
    std::set<QString> filters;
    for (int i = 0; i < CDFbc::kFilterLabels; ++i)
        filters.insert(fbc->GetDlgItem(CDFbc::kFirstFilterLabel + i)->accessibleName());
    // A set drops repeats, so the full count means that no two filters share a name.
    EXPECT_EQ(filters.size(), static_cast<size_t>(CDFbc::kFilterLabels));
    // The filter words start at index 8, passed below as the offset, so 8 + 2 is filter 3. Its
    // depth is 57 - 64 = -7 dB, and the 64 in the next word means idle.
    std::array<int32_t, 24> words{};
    words[8 + 2] = (57 << 16) | 807;
    words[8 + 3] = (64 << 16) | 900;
    fbc->ShowFilterLabels(words.data(), 8);
    EXPECT_EQ(fbc->GetDlgItemText(CDFbc::kFirstFilterLabel + 2), "3:807HZ->-7dB");
    EXPECT_EQ(fbc->GetDlgItem(CDFbc::kFirstFilterLabel + 2)->accessibleName(),
              "Filter 3: 807 Hz, -7 dB");
    // An idle filter shows a bare dot, which tells a listener nothing, so its spoken name has to
    // differ from its text.
    EXPECT_EQ(fbc->GetDlgItemText(CDFbc::kFirstFilterLabel + 3), ".");
    EXPECT_EQ(fbc->GetDlgItem(CDFbc::kFirstFilterLabel + 3)->accessibleName(), "Filter 4: idle");

    // The interface is fetched before the text changes, so the last check shows that it gives the
    // line's current text.
    QAccessibleInterface* status = QAccessible::queryAccessibleInterface(w.GetDlgItem(1077));
    EXPECT_EQ(status->role(), QAccessible::StatusBar);
    w.SetDlgItemText(1077, QStringLiteral("NO Device"));
    EXPECT_EQ(status->text(QAccessible::Name), "NO Device");
}

TEST_F(PagesTest, NamedPresetsAreSaidByTheirNames) {
    WriteFile("presetname.txt", "Stage Talk\n");
    CVelmoraDlg& w = Open();
    auto* presets = w.GetComboBox(1025);
    EXPECT_EQ(presets->itemText(0), "Stage");
    // A preset with a name needs no separate words for the reader: the role stays unset and the
    // visible text is spoken.
    EXPECT_FALSE(presets->itemData(0, Qt::AccessibleTextRole).isValid());
    // The list keeps its own name; the preset is its value.
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(presets);
    EXPECT_EQ(a->text(QAccessible::Name), "Preset");
    EXPECT_EQ(a->text(QAccessible::Value), "Stage");
    EXPECT_EQ(a->role(), QAccessible::ComboBox);
}

}  // namespace

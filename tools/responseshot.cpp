// Writes PNGs of the response window with a shaped equaliser and the notch filters of a simulated
// canceller that has been listening for a while, in the light and the dark palette:
//   velmora-responseshot [output folder] [--demo]
// --demo runs the main window on a simulated processor, shapes the equaliser with the Pre Filter
// page's sliders and opens the response window from the main window, which feeds it.
// Runs offscreen (QT_QPA_PLATFORM=offscreen) or on a real display.
#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QPainter>
#include <QSettings>
#include <QStyleFactory>
#include <QTest>
#include <array>

#include "core/response.h"
#include "dfbc.h"
#include "ineqdlg.h"
#include "responseplot.h"
#include "responsewnd.h"
#include "shotoptions.h"
#include "sim/canceller.h"
#include "sim/simbus.h"
#include "sim/simprocessor.h"
#include "velmoradlg.h"

namespace {

// Q position, gain in dB, frequency in Hz for each band; the pass filters' gains are unused.
struct BandSetting {
    int qPosition, gainDb, frequencyHz;
};
constexpr BandSetting kShaped[velmora::kEqBands] = {
    {50, 0, 14000},  // LPF
    {64, 0, 40},     // HPF
    {64, 4, 90},    {80, -5, 250}, {64, 2, 450},   {96, -9, 800},  {64, 0, 1000},
    {70, 4, 2500},  {90, 7, 4000}, {64, -5, 6500}, {40, 3, 10000}, {64, -2, 16000},
};

std::array<int32_t, velmora::kEqEntries> ShapedBlock() {
    std::array<int32_t, velmora::kEqEntries> block{};
    for (int b = 0; b < velmora::kEqBands; ++b) {
        block[velmora::EqQEntry(b)] = kShaped[b].qPosition;
        block[velmora::EqGainEntry(b)] = b < 2 ? 58 : kShaped[b].gainDb + 64;
        block[velmora::EqFrequencyEntry(b)] = kShaped[b].frequencyHz;
    }
    return block;
}

QPalette DarkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, QColor(45, 45, 48));
    p.setColor(QPalette::WindowText, QColor(220, 220, 220));
    p.setColor(QPalette::Base, QColor(30, 30, 32));
    p.setColor(QPalette::AlternateBase, QColor(45, 45, 48));
    p.setColor(QPalette::Text, QColor(220, 220, 220));
    p.setColor(QPalette::Button, QColor(55, 55, 58));
    p.setColor(QPalette::ButtonText, QColor(220, 220, 220));
    p.setColor(QPalette::Highlight, QColor(64, 150, 235));
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::ToolTipBase, QColor(60, 60, 64));
    p.setColor(QPalette::ToolTipText, QColor(230, 230, 230));
    return p;
}

void Hover(CResponsePlot* plot, double hz, double db) {
    const QPointF at(plot->XOf(hz), plot->YOf(db));
    QMouseEvent move(QEvent::MouseMove, at, plot->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(plot, &move);
}

void Save(const QImage& image, const QString& out, const char* name) {
    const QString path = QStringLiteral("%1/%2.png").arg(out, name);
    image.save(path);
    qInfo("%s", qPrintable(path));
}

// The main window and the response window side by side, as a user sees them.
QImage SideBySide(QWidget& left, QWidget& right) {
    const QPixmap a = left.grab(), b = right.grab();
    QImage both(a.width() + b.width() + 8, std::max(a.height(), b.height()), QImage::Format_RGB32);
    both.fill(Qt::darkGray);
    QPainter p(&both);
    p.drawPixmap(0, 0, a);
    p.drawPixmap(a.width() + 8, 0, b);
    return both;
}

// The demo's processor behind the main window, which opens the response window and feeds it from
// the pages and the processor's status words.
int Demo(const QString& out) {
    sim::SimBus bus;
    auto processor = std::make_shared<sim::SimProcessor>();
    processor->Adapt(12);  // as the demo's processor
    bus.Plug("/sim/hidraw0", processor);
    CVelmoraDlg main(&bus);
    main.Create();
    main.show();
    main.ToggleResponseWindow();
    CResponseWnd& response = *main.ResponseWindow();
    response.resize(720, 440);
    if (!QTest::qWaitForWindowExposed(&main) || !QTest::qWaitForWindowExposed(&response)) {
        qWarning("the windows were never exposed");
        return 1;
    }

    // The canceller's band first: its page's sliders store only while the page is shown.
    auto* tab = main.GetTabControl(1000);
    tab->Bar()->setCurrentIndex(1);
    QTest::qWait(50);
    main.Page<CDFbc>()->GetTrackBar(1111)->SetPos(12000);
    main.Page<CDFbc>()->GetTrackBar(1112)->SetPos(80);
    QTest::qWait(50);
    tab->Bar()->setCurrentIndex(0);
    QTest::qWait(50);
    const velmora::PageTable& eq = velmora::EqTable();
    const auto block = ShapedBlock();
    for (int entry = 0; entry < velmora::kEqBypass; ++entry) {
        const velmora::SliderRow* row = eq.SliderOf(entry);
        if (row && row->text)
            main.Page<CInEQDlg>()->GetTrackBar(row->control)->SetPos(block[entry]);
    }
    QTest::qWait(4000);  // thirteen ticks: identified, band sent, notches found in it
    Save(response.grab().toImage(), out, "demo-response");
    Save(SideBySide(main, response), out, "demo-both");
    Hover(response.Plot(), 800, 0);
    QTest::qWait(30);
    Save(response.grab().toImage(), out, "demo-response-hover");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    const auto [out, demo] = ReadShotOptions(argc, argv);
    // Keep the user's own window settings out of it.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, out + "/settings");
    if (demo) return Demo(out);

    // The canceller's working band as its page might have it, and a while of listening.
    constexpr int kLowPassHz = 12000, kHighPassHz = 80;
    sim::CancellerModel canceller(7);
    canceller.SetBand(uint32_t{kLowPassHz} << 16 | kHighPassHz);
    for (int i = 0; i < 14; ++i) canceller.Step();
    std::array<int32_t, 16> words{};
    for (int i = 0; i < 16; ++i) words[i] = static_cast<int32_t>(canceller.FilterWord(i));

    CResponseWnd window;
    auto block = ShapedBlock();
    window.SetEqualiser(block.data());
    window.SetCanceller(words.data(), kLowPassHz, kHighPassHz);
    window.resize(820, 500);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        qWarning("the window was never exposed");
        return 1;
    }
    auto shot = [&](const char* name) {
        QTest::qWait(30);
        Save(window.grab().toImage(), out, name);
    };

    shot("light");
    Hover(window.Plot(), 4000, 0);
    shot("light-hover");
    // The canceller goes on listening: the markers move on the next ticks.
    for (int i = 0; i < 30; ++i) canceller.Step();
    for (int i = 0; i < 16; ++i) words[i] = static_cast<int32_t>(canceller.FilterWord(i));
    window.SetCanceller(words.data(), kLowPassHz, kHighPassHz);
    Hover(window.Plot(), 1.0, 0);  // off the plot: no readout
    shot("light-later");

    app.setPalette(DarkPalette());
    shot("dark");
    block[velmora::kEqBypass] = 1;
    window.SetEqualiser(block.data());
    shot("dark-bypass");
    block[velmora::kEqBypass] = 0;
    window.SetEqualiser(block.data());
    window.SetCanceller(nullptr, 20000, 20);
    window.resize(380, 260);
    shot("dark-small-no-device");

    // Filters a few hertz apart: F2 and F4 at 17342 and 17412 Hz, F7 and F9 at one frequency,
    // F11 and F12 past the plot's depth.
    app.setPalette(QPalette());
    words.fill(0);
    const auto word = [](int hz, int db) {
        return static_cast<int32_t>(static_cast<uint32_t>(db + 64) << 16 |
                                    static_cast<uint32_t>(hz));
    };
    words[1] = word(17342, -12);
    words[3] = word(17412, -12);
    words[6] = word(2500, -8);
    words[8] = word(2500, -8);
    words[10] = word(640, -40);
    words[11] = word(660, -45);
    window.SetCanceller(words.data(), kLowPassHz, kHighPassHz);
    window.resize(820, 500);
    shot("light-close-notches");
    return 0;
}

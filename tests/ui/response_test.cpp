// The response window: remembered between runs, the hover readout, and what it draws where.
#include "core/response.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMouseEvent>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <array>

#include "responseplot.h"
#include "responsewnd.h"

namespace {

using Block = std::array<int32_t, velmora::kEqEntries>;

constexpr int kB5 = 6;

Block DefaultBlock() {
    Block block{};
    const auto& entries = velmora::EqTable().entries;
    for (size_t i = 0; i < block.size(); ++i) block[i] = entries[i].range.byDefault;
    return block;
}

int32_t FilterWord(int frequencyHz, int depthDb) {
    return static_cast<int32_t>(static_cast<uint32_t>(depthDb + 64) << 16 |
                                static_cast<uint32_t>(frequencyHz));
}

bool Near(const QColor& a, const QColor& b, int tolerance = 40) {
    return std::abs(a.red() - b.red()) <= tolerance &&
           std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

bool Reddish(const QColor& c) {
    return c.red() > 150 && c.green() < 110 && c.blue() < 110;
}

class ResponseWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(settingsDir_.isValid());
        // Each test starts as on a machine where the window never ran.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir_.path());
    }

    // A shown window with B5 at 1 kHz, +12 dB, and the canceller band 100 Hz .. 5 kHz.
    std::unique_ptr<CResponseWnd> Shaped() {
        auto w = std::make_unique<CResponseWnd>();
        block = DefaultBlock();
        block[velmora::EqGainEntry(kB5)] = 64 + 12;
        w->SetEqualiser(block.data());
        w->SetCanceller(words.data(), 5000, 100);
        w->resize(800, 480);
        w->Open();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        return w;
    }

    static QColor At(CResponsePlot* plot, double x, double y) {
        return plot->grab().toImage().pixelColor(static_cast<int>(std::lround(x)),
                                                 static_cast<int>(std::lround(y)));
    }

    static void HoverAt(CResponsePlot* plot, double hz, double db = 0) {
        const QPointF at(plot->XOf(hz), plot->YOf(db));
        QMouseEvent move(QEvent::MouseMove, at, plot->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(plot, &move);
    }

    QTemporaryDir settingsDir_;
    Block block{};
    std::array<int32_t, 16> words{};
};

TEST_F(ResponseWindowTest, RemembersWhetherItWasOpenAndWhereItStood) {
    EXPECT_FALSE(CResponseWnd::WasOpen());
    {
        // Still open as the program ends: the main window hides, then goes with its children.
        QWidget mainWindow;
        mainWindow.show();
        auto* w = new CResponseWnd(&mainWindow);
        w->Open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        w->resize(610, 370);
        QTest::qWait(20);
        mainWindow.hide();
    }
    EXPECT_TRUE(CResponseWnd::WasOpen());
    {
        CResponseWnd w;
        EXPECT_EQ(w.size(), QSize(610, 370));
        w.Open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        w.resize(520, 300);
        QTest::qWait(20);
        w.close();
        EXPECT_FALSE(CResponseWnd::WasOpen());
    }
    EXPECT_FALSE(CResponseWnd::WasOpen());
    CResponseWnd w;
    EXPECT_EQ(w.size(), QSize(520, 300));
}

TEST_F(ResponseWindowTest, HoverReadsTheCurveAndNamesTheNotchUnderThePointer) {
    words[2] = FilterWord(1000, -12);
    words[9] = FilterWord(40, -30);  // outside the plot's depth, still named
    auto w = Shaped();
    CResponsePlot* plot = w->Plot();
    struct Case {
        double hz;
        QString text;
    };
    const Case cases[] = {
        {1000, "1.00 kHz   +12.0 dB\nF3: 1000 Hz, -12 dB"},
        {40, "40 Hz   +0.9 dB\nF10: 40 Hz, -30 dB"},  // the high-pass's rise above its corner, Q 1
        {3000, "3.00 kHz   +1.8 dB"},                 // the skirt of B5
        {15000, "15.0 kHz   +0.7 dB"},                // the low-pass's rise below its corner, Q 1
    };
    for (const Case& c : cases) {
        HoverAt(plot, c.hz);
        EXPECT_EQ(plot->HoverText().toStdString(), c.text.toStdString()) << c.hz << " Hz";
    }

    block[velmora::kEqBypass] = 1;
    w->SetEqualiser(block.data());
    EXPECT_EQ(plot->HoverText().toStdString(), "15.0 kHz   0.0 dB (Bypass)");

    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(plot, &leave);
    EXPECT_EQ(plot->HoverText(), "");
    HoverAt(plot, 10);  // left of the plot
    EXPECT_EQ(plot->HoverText(), "");
}

TEST_F(ResponseWindowTest, DrawsTheCurveTheNotchesAndTheBandWhereTheySay) {
    words[0] = FilterWord(300, -12);
    words[1] = FilterWord(2500, -40);
    auto w = Shaped();
    CResponsePlot* plot = w->Plot();
    const QColor sum = plot->palette().color(QPalette::Highlight);
    const QColor base = plot->palette().color(QPalette::Base);

    EXPECT_TRUE(Near(At(plot, plot->XOf(1000), plot->YOf(12)), sum)) << "the sum's peak";
    EXPECT_TRUE(Reddish(At(plot, plot->XOf(300), plot->YOf(-12)))) << "F1's head";
    EXPECT_TRUE(Reddish(At(plot, plot->XOf(2500), plot->PlotArea().bottom() - 4)))
        << "F2's arrow, deeper than the plot";
    // Away from grid lines and curves: the canceller's band is shaded, the rest is not.
    EXPECT_EQ(At(plot, plot->XOf(35), plot->YOf(21)), base);
    EXPECT_EQ(At(plot, plot->XOf(7500), plot->YOf(21)), base);
    const QColor shaded = At(plot, plot->XOf(750), plot->YOf(21));
    EXPECT_NE(shaded, base);
    EXPECT_GT(shaded.red(), shaded.green());

    // The window goes with the desktop's palette.
    QPalette dark = w->palette();
    dark.setColor(QPalette::Base, QColor(20, 20, 24));
    dark.setColor(QPalette::Window, QColor(40, 40, 44));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    w->setPalette(dark);
    EXPECT_EQ(At(plot, plot->XOf(35), plot->YOf(21)), QColor(20, 20, 24));

    // No device: no markers. Bypass: the sum lies flat.
    w->SetCanceller(nullptr, 5000, 100);
    EXPECT_FALSE(Reddish(At(plot, plot->XOf(300), plot->YOf(-12))));
    block[velmora::kEqBypass] = 1;
    w->SetEqualiser(block.data());
    EXPECT_FALSE(Near(At(plot, plot->XOf(1000), plot->YOf(12)), sum));
    const QImage image = plot->grab().toImage();
    int flat = 0;
    for (double x = plot->XOf(500); x < plot->XOf(2000); ++x) {
        flat += Near(image.pixelColor(int(x), int(std::lround(plot->YOf(0)))), sum) ? 1 : 0;
    }
    EXPECT_GT(flat, 20) << "dashed, but there";
}

TEST_F(ResponseWindowTest, SaysWhenSettingsLieOutsideTheirRanges) {
    auto w = Shaped();
    auto* note = w->findChild<QLabel*>();
    ASSERT_NE(note, nullptr);
    EXPECT_TRUE(note->text().contains("Nominal"));
    EXPECT_FALSE(note->text().contains("outside"));
    block[velmora::EqFrequencyEntry(kB5)] = 30000;
    w->SetEqualiser(block.data());
    EXPECT_TRUE(note->text().contains("outside their ranges"));
    block[velmora::EqFrequencyEntry(kB5)] = 1000;
    w->SetEqualiser(block.data());
    EXPECT_FALSE(note->text().contains("outside"));
}

TEST_F(ResponseWindowTest, ItsShortcutAndEscapeCloseIt) {
    for (const QKeySequence& keys : {CResponseWnd::Shortcut(), QKeySequence(Qt::Key_Escape)}) {
        auto w = Shaped();
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
        QTest::keySequence(w.get(), keys);
        EXPECT_FALSE(w->isVisible()) << keys.toString().toStdString();
        EXPECT_FALSE(CResponseWnd::WasOpen());
    }
}

}  // namespace

// The response window: remembered between runs, the hover readout, and what it draws where.
#include "core/response.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>
#include <array>
#include <functional>
#include <set>

#include "activation.h"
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

    // A window of `block` and `words`, with the canceller band 100 Hz .. 5 kHz; made, not shown.
    std::unique_ptr<CResponseWnd> Made(QSize size = QSize(800, 480)) const {
        auto w = std::make_unique<CResponseWnd>();
        w->SetEqualiser(block.data());
        w->SetCanceller(words.data(), 5000, 100);
        w->resize(size);
        return w;
    }

    // A shown window with B5 at 1 kHz, +12 dB, and the canceller band 100 Hz .. 5 kHz.
    std::unique_ptr<CResponseWnd> Shaped() {
        block = DefaultBlock();
        block[velmora::EqGainEntry(kB5)] = 64 + 12;
        auto w = Made();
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

// The band, the frequency lines and the frame's sides reach from the plot's top to its bottom,
// the same on every row, at any size: away from the level lines and the curves, each row of the
// plot is the row at +21 dB.
TEST_F(ResponseWindowTest, TheFrequencyLinesAndTheBandRunTheWholeHeight) {
    for (const QSize size : {QSize(800, 480), QSize(420, 200), QSize(1200, 900)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        block = DefaultBlock();
        auto w = Made(size);
        w->SetCanceller(nullptr, 5000, 100);
        w->Open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        CResponsePlot* plot = w->Plot();
        const QImage image = plot->grab().toImage();
        const QRectF area = plot->PlotArea();
        const int reference = static_cast<int>(plot->YOf(21));
        // The levels drawn in a column: the level lines, each band's curve and the sum.
        std::vector<double> frequencies;
        for (int x = 0; x < image.width(); ++x) frequencies.push_back(plot->FrequencyAt(x + 0.5));
        velmora::EqCurve curve;
        velmora::ComputeEqCurve(block, frequencies, curve);
        // A steep curve covers the rows between its levels at the columns either side.
        auto near = [&](const std::vector<double>& db, int x, int y) {
            double lo = 1e9, hi = -1e9;
            for (int c = std::max(0, x - 1); c <= std::min(int(db.size()) - 1, x + 1); ++c) {
                const double level = std::isfinite(db[size_t(c)]) ? db[size_t(c)] : -1e3;
                lo = std::min(lo, level);
                hi = std::max(hi, level);
            }
            return y + 0.5 > plot->YOf(hi) - 4 && y + 0.5 < plot->YOf(lo) + 4;
        };
        auto free = [&](int x, int y) {
            if (y < area.top() + 2 || y > area.bottom() - 2 || near(curve.totalDb, x, y))
                return false;
            for (const auto& band : curve.bandDb)
                if (near(band, x, y)) return false;
            for (double db = -CResponsePlot::kRangeDb; db <= CResponsePlot::kRangeDb; db += 6)
                if (std::abs(y + 0.5 - plot->YOf(db)) < 4) return false;
            return true;
        };
        int compared = 0, differing = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = int(area.left()) - 1; x <= int(area.right()) + 1; ++x) {
                if (!free(x, y) || !free(x, reference)) continue;
                ++compared;
                differing += image.pixel(x, y) != image.pixel(x, reference) ? 1 : 0;
            }
        }
        EXPECT_GT(compared, size.width() * size.height() / 4);
        EXPECT_EQ(differing, 0);
        // And the reference row holds them: a labelled line, the band, a side of the frame.
        const QColor base = plot->palette().color(QPalette::Base);
        EXPECT_NE(image.pixelColor(int(plot->XOf(1000)), reference), base);
        EXPECT_NE(image.pixelColor(int(plot->XOf(750)), reference), base);
        EXPECT_NE(image.pixelColor(int(area.left()), reference), base);
    }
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

// The note lays its words out where a word-wrapped label puts them: the same height for each width
// and the same pixels, in a box of that height or a taller one, before and after its text grows.
TEST_F(ResponseWindowTest, TheNoteReadsAsAWordWrappedLabelWould) {
    auto w = Shaped();
    auto* note = w->findChild<QLabel*>();
    ASSERT_NE(note, nullptr);
    auto sameAsALabel = [&] {
        QLabel label(note->text());
        label.setWordWrap(true);
        label.setTextFormat(Qt::PlainText);
        label.setFont(note->font());
        for (const int width : {90, 240, 380, 808}) {
            const int height = label.heightForWidth(width);
            EXPECT_EQ(note->heightForWidth(width), height) << width;
            for (const int extra : {0, 7}) {
                note->resize(width, height + extra);
                label.resize(width, height + extra);
                const auto pixels = [](QWidget* widget) {
                    return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
                };
                EXPECT_EQ(pixels(note), pixels(&label))
                    << width << " x " << height << " + " << extra;
            }
        }
    };
    sameAsALabel();
    // And a screen reader reads it as the label's text.
    QAccessibleInterface* read = QAccessible::queryAccessibleInterface(note);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->role(), QAccessible::StaticText);
    EXPECT_EQ(read->text(QAccessible::Name), note->text());
    block[velmora::EqFrequencyEntry(kB5)] = 30000;
    w->SetEqualiser(block.data());
    ASSERT_TRUE(note->text().contains("outside"));
    sameAsALabel();
}

TEST_F(ResponseWindowTest, ItsShortcutAndEscapeCloseIt) {
    for (const QKeySequence& keys : {CResponseWnd::Shortcut(), QKeySequence(Qt::Key_Escape)}) {
        auto w = Shaped();
        w->activateWindow();
        FocusAsTheCompositorWould(w.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
        QTest::keySequence(w.get(), keys);
        EXPECT_FALSE(w->isVisible()) << keys.toString().toStdString();
        EXPECT_FALSE(CResponseWnd::WasOpen());
    }
}

TEST_F(ResponseWindowTest, KeepsItsStateInTheProgramsOwnSettingsFile) {
    // The framework's organisation name, as the main window's application sets it.
    const QString organisation = QCoreApplication::organizationName();
    QCoreApplication::setOrganizationName(QStringLiteral("Local AppWizard-Generated Applications"));
    {
        auto w = Shaped();
        w->close();
    }
    QCoreApplication::setOrganizationName(organisation);
    EXPECT_EQ(QDir(settingsDir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
              QStringList{"velmora"});
    EXPECT_TRUE(QFile::exists(settingsDir_.path() + "/velmora/velmora.conf"));
}

// Close notch filters: every label keeps clear of the other labels and of the other markers'
// heads, stays on the plot, and names each filter at most once.
TEST_F(ResponseWindowTest, NotchLabelsNeverOverlap) {
    struct Notch {
        int filter, hz, db;
    };
    struct Case {
        const char* name;
        std::vector<Notch> notches;
        std::vector<int> named;  // filters that must have a label
    };
    const Case cases[] = {
        {"F2 and F4 a few hertz apart", {{1, 17342, -12}, {3, 17412, -12}}, {1, 3}},
        {"F2 and F4, close in depth too", {{1, 17342, -12}, {3, 17412, -13}}, {1, 3}},
        {"three at one frequency", {{0, 2000, -10}, {4, 2000, -10}, {6, 2010, -11}}, {0, 4, 6}},
        {"deeper than the plot", {{1, 17342, -40}, {3, 17412, -45}}, {1, 3}},
        {"at the low end", {{2, 20, -6}, {5, 21, -6}}, {2, 5}},
        {"sixteen in one octave", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        words.fill(0);
        std::vector<Notch> notches = c.notches;
        if (notches.empty()) {
            for (int i = 0; i < 16; ++i) notches.push_back({i, 4000 + 250 * i, -3 - 2 * i});
        }
        for (const Notch& n : notches) words[n.filter] = FilterWord(n.hz, n.db);
        auto w = Shaped();
        CResponsePlot* plot = w->Plot();
        const auto& labels = plot->NotchLabels();
        std::vector<QRectF> heads;
        for (const Notch& n : notches) {
            const double x = plot->XOf(n.hz);
            heads.push_back(n.db < -CResponsePlot::kRangeDb
                                ? QRectF(x - 4, plot->PlotArea().bottom() - 8, 8, 8)
                                : QRectF(x - 3.5, plot->YOf(n.db) - 3.5, 7, 7));
        }
        std::multiset<int> named;
        for (size_t i = 0; i < labels.size(); ++i) {
            const auto& label = labels[i];
            EXPECT_TRUE(plot->PlotArea().contains(label.box)) << label.text.toStdString();
            for (size_t j = i + 1; j < labels.size(); ++j) {
                EXPECT_FALSE(label.box.intersects(labels[j].box))
                    << label.text.toStdString() << " covers " << labels[j].text.toStdString();
            }
            for (size_t k = 0; k < notches.size(); ++k) {
                const bool own = std::find(label.filters.begin(), label.filters.end(),
                                           notches[k].filter) != label.filters.end();
                if (!own) {
                    EXPECT_FALSE(label.box.intersects(heads[k]))
                        << label.text.toStdString() << " covers F" << notches[k].filter + 1;
                }
            }
            for (int f : label.filters) {
                named.insert(f);
                EXPECT_TRUE(label.text.contains(QStringLiteral("F%1").arg(f + 1)));
            }
        }
        for (int f : c.named) EXPECT_EQ(named.count(f), 1u) << "F" << f + 1;
        for (int f : named) EXPECT_EQ(named.count(f), 1u) << "F" << f + 1 << " named twice";
    }
}

// For screen readers the plot is a table: a row for each band and each notch filter in use.
TEST_F(ResponseWindowTest, ScreenReadersReadTheBandsAndNotchesAsATable) {
    words[2] = FilterWord(1000, -12);
    words[0] = FilterWord(17342, -20);
    auto w = Shaped();
    QAccessibleInterface* table = QAccessible::queryAccessibleInterface(w->Plot());
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->role(), QAccessible::Table);
    EXPECT_EQ(table->text(QAccessible::Name), "Response");
    QAccessibleTableInterface* cells = table->tableInterface();
    ASSERT_NE(cells, nullptr);
    ASSERT_EQ(cells->columnCount(), 5);
    ASSERT_EQ(cells->rowCount(), velmora::kEqBands + 2);
    auto row = [&](int r) {
        QStringList texts;
        for (int c = 0; c < cells->columnCount(); ++c)
            texts << cells->cellAt(r, c)->text(QAccessible::Name);
        return texts.join(" | ").toStdString();
    };
    EXPECT_EQ(row(0), "LPF | low pass | 20.0 kHz | none | 1.00");
    EXPECT_EQ(row(kB5), "B5 | peaking | 1.00 kHz | +12.0 dB | 1.00");
    EXPECT_EQ(row(velmora::kEqBands), "F3 | notch | 1000 Hz | -12 dB | none");
    EXPECT_EQ(row(velmora::kEqBands + 1), "F1 | notch | 17342 Hz | -20 dB | none");
    // Every cell is a child of the table, under its column's header.
    EXPECT_EQ(table->childCount(), (cells->rowCount() + 1) * cells->columnCount());
    QAccessibleInterface* header = table->child(2);
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->role(), QAccessible::ColumnHeader);
    EXPECT_EQ(header->text(QAccessible::Name), "Frequency");
    QAccessibleInterface* cell = cells->cellAt(3, 2);
    EXPECT_EQ(cell->parent(), table);
    EXPECT_EQ(table->indexOfChild(cell), 4 * 5 + 2);
    EXPECT_EQ(cell->tableCellInterface()->columnHeaderCells().value(0), header);

    // The table follows the plot.
    w->SetCanceller(nullptr, 5000, 100);
    EXPECT_EQ(cells->rowCount(), velmora::kEqBands);
    block[velmora::EqGainEntry(kB5)] = 64 - 3;
    w->SetEqualiser(block.data());
    EXPECT_EQ(row(kB5), "B5 | peaking | 1.00 kHz | -3.0 dB | 1.00");
}

// Whether each pixel of two images lies within a step or two of antialiasing.
int DifferingPixels(const QImage& a, const QImage& b, int tolerance = 3) {
    if (a.size() != b.size()) return a.width() * a.height();
    int n = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QColor p = a.pixelColor(x, y), q = b.pixelColor(x, y);
            n += Near(p, q, tolerance) ? 0 : 1;
        }
    }
    return n;
}

// What the plot keeps painted between changes: after any run of changes it shows what a new
// plot with the same settings shows, on screen as well as when rendered afresh.
TEST_F(ResponseWindowTest, ItsCachesFollowEveryChange) {
    words[2] = FilterWord(1000, -12);
    words[5] = FilterWord(3000, -30);
    auto w = Shaped();
    int lowPassHz = 5000, highPassHz = 100;
    QPalette dark = w->palette();
    dark.setColor(QPalette::Base, QColor(20, 20, 24));
    dark.setColor(QPalette::Window, QColor(40, 40, 44));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    struct Step {
        const char* name;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"B5's gain", [&] { block[velmora::EqGainEntry(kB5)] = 64 - 9; }},
        {"B5's gain again", [&] { block[velmora::EqGainEntry(kB5)] = 64 + 5; }},
        {"B2's frequency", [&] { block[velmora::EqFrequencyEntry(3)] = 150; }},
        {"B5 and LPF at once",
         [&] {
             block[velmora::EqQEntry(kB5)] = 90;
             block[velmora::EqFrequencyEntry(0)] = 8000;
         }},
        {"Bypass", [&] { block[velmora::kEqBypass] = 1; }},
        {"the canceller's band",
         [&] {
             lowPassHz = 12000;
             highPassHz = 300;
         }},
        {"a notch moved", [&] { words[2] = FilterWord(1200, -9); }},
        {"the palette", [&] { w->setPalette(dark); }},
        {"the size", [&] { w->resize(640, 400); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        w->SetEqualiser(block.data());
        w->SetCanceller(words.data(), lowPassHz, highPassHz);
        QTest::qWait(20);
        CResponseWnd fresh;
        fresh.setPalette(w->palette());
        fresh.SetEqualiser(block.data());
        fresh.SetCanceller(words.data(), lowPassHz, highPassHz);
        fresh.resize(w->size());
        fresh.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&fresh));
        const QImage expected = fresh.Plot()->grab().toImage();
        EXPECT_EQ(DifferingPixels(w->Plot()->grab().toImage(), expected), 0);
    }
}

// A band dragged step by step: after every step the plot and the screen show what a new plot
// with the same settings shows, the readout included.
TEST_F(ResponseWindowTest, ADraggedBandLeavesNothingBehind) {
    words[2] = FilterWord(1000, -12);
    words[6] = FilterWord(9000, -40);
    auto w = Shaped();
    CResponsePlot* plot = w->Plot();
    QScreen* screen = w->screen();
    ASSERT_NE(screen, nullptr);
    HoverAt(plot, 1200, 3);
    struct Drag {
        const char* name;
        int entry;
        std::vector<int32_t> values;
    };
    const Drag drags[] = {
        {"B5's gain up", velmora::EqGainEntry(kB5), {77, 78, 80, 84, 88}},
        {"B5's gain down through 0 dB", velmora::EqGainEntry(kB5), {70, 64, 58, 52, 40}},
        {"B5's Q", velmora::EqQEntry(kB5), {20, 30, 60, 99}},
        {"B2's frequency", velmora::EqFrequencyEntry(3), {60, 80, 120, 400, 2000}},
        {"the low-pass's frequency", velmora::EqFrequencyEntry(0), {12000, 8000, 3000, 19000}},
        {"the high-pass's Q", velmora::EqQEntry(1), {10, 60, 99}},
    };
    for (const Drag& drag : drags) {
        for (const int32_t value : drag.values) {
            SCOPED_TRACE(testing::Message() << drag.name << " at " << value);
            block[static_cast<size_t>(drag.entry)] = value;
            w->SetEqualiser(block.data());
            QTest::qWait(20);
            const auto fresh = Made(w->size());
            fresh->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(fresh.get()));
            HoverAt(fresh->Plot(), 1200, 3);
            const QImage expected = fresh->Plot()->grab().toImage();
            EXPECT_EQ(DifferingPixels(plot->grab().toImage(), expected), 0);
            const QPoint at = plot->mapTo(w.get(), QPoint(0, 0));
            const QImage onScreen =
                screen->grabWindow(w->winId(), at.x(), at.y(), plot->width(), plot->height())
                    .toImage();
            EXPECT_EQ(DifferingPixels(onScreen, expected), 0);
        }
    }
}

// Closed, the window paints nothing and takes its plot no further; opened again, it shows what a
// window made and opened at once shows, its note too.
TEST_F(ResponseWindowTest, ClosedItDoesNothingAndOpensAsAFreshOneWould) {
    words[2] = FilterWord(1000, -12);
    auto w = Shaped();
    CResponsePlot* plot = w->Plot();
    w->close();
    int paints = 0;
    struct PaintCounter : QObject {
        int& paints;
        explicit PaintCounter(int& n) : paints(n) {}
        bool eventFilter(QObject*, QEvent* e) override {
            paints += e->type() == QEvent::Paint ? 1 : 0;
            return false;
        }
    } counter(paints);
    plot->installEventFilter(&counter);
    // Beyond their ranges: the note changes too.
    block[velmora::EqGainEntry(kB5)] = 127;
    w->SetEqualiser(block.data());
    words[2] = FilterWord(3000, -20);
    w->SetCanceller(words.data(), 12000, 300);
    QTest::qWait(50);
    EXPECT_EQ(paints, 0);
    EXPECT_EQ(plot->Equaliser().bands[kB5].gainDb, 12) << "not decoded while closed";
    ASSERT_EQ(plot->Markers().size(), 1u);
    EXPECT_EQ(plot->Markers()[0].notch.frequencyHz, 1000);

    auto onScreen = [](CResponseWnd& window) {
        QTest::qWait(20);
        return window.screen()
            ->grabWindow(window.winId(), 0, 0, window.width(), window.height())
            .toImage();
    };
    w->Open();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    EXPECT_GT(paints, 0);
    const auto fresh = Made();
    fresh->SetCanceller(words.data(), 12000, 300);
    fresh->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(fresh.get()));
    EXPECT_EQ(DifferingPixels(onScreen(*w), onScreen(*fresh)), 0);
    plot->removeEventFilter(&counter);
}

// The pointer's readout repaints only where it was and where it goes, and leaves nothing behind.
TEST_F(ResponseWindowTest, TheReadoutLeavesNothingBehindOnScreen) {
    auto w = Shaped();
    CResponsePlot* plot = w->Plot();
    QScreen* screen = w->screen();
    ASSERT_NE(screen, nullptr);
    auto onScreen = [&] {
        QTest::qWait(20);
        const QPoint at = plot->mapTo(w.get(), QPoint(0, 0));
        return screen->grabWindow(w->winId(), at.x(), at.y(), plot->width(), plot->height())
            .toImage();
    };
    HoverAt(plot, 1000, 6);
    const QImage with = onScreen();
    EXPECT_EQ(DifferingPixels(with, plot->grab().toImage()), 0);
    for (double hz : {3000.0, 150.0, 12000.0}) {
        HoverAt(plot, hz, 3);
        EXPECT_EQ(DifferingPixels(onScreen(), plot->grab().toImage()), 0) << hz << " Hz";
    }
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(plot, &leave);
    const QImage after = onScreen();
    EXPECT_EQ(DifferingPixels(after, plot->grab().toImage()), 0);
    EXPECT_NE(DifferingPixels(after, with), 0) << "the readout has gone";
}

}  // namespace

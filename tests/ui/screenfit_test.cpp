// The main window on one screen size and scale factor, given by the environment:
//   VELMORA_SCREEN=1366x768 QT_SCALE_FACTOR=1.25 screenfit_tests
// The window fits the screen (the notes box and the progress bar give way first, then its pages
// scroll; nothing changes when it fits as it is), every control stays reachable, and no label or
// check box text is cut.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QRegularExpression>
#include <QScreen>
#include <QScrollArea>
#include <QSlider>
#include <QStandardPaths>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTabBar>
#include <QTest>
#include <algorithm>
#include <string>
#include <vector>

#include "activation.h"
#include "dlg/messagebox.h"
#include "offscreen.h"
#include "sim/simbus.h"
#include "sim/simprocessor.h"
#include "usb/statuswords.h"
#include "velmoradlg.h"

namespace {

// The window's size as the templates lay it out, with the room its frame takes.
constexpr QSize kNatural(1073, 614);
constexpr QSize kFrame(8, 40);

class ScreenFitTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        previous_ = QDir::currentPath();
        QDir::setCurrent(dir_.path());
        dlg::SetMessageBoxHandler([](const dlg::MessageBoxRequest&) { return dlg::IDOK; });
        // A processor, so the canceller's labels show their filters.
        auto processor = std::make_shared<sim::SimProcessor>();
        processor->Adapt(12);
        bus_.Plug("/sim/hidraw0", processor);
        window_ = std::make_unique<CVelmoraDlg>(&bus_);
        window_->Create();
        window_->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
        FocusAsTheCompositorWould(window_.get());
        // The canceller's labels show the processor's filters once their words were polled.
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                return window_->Link()->StatusWord(usb::kFirstFilterWord) != 0 &&
                       !window_->TickRunning();
            },
            10000));
        // Every page once on screen, so every label shows its value.
        QTabBar* bar = window_->GetTabControl(1000)->Bar();
        for (int i = 0; i < bar->count(); ++i) {
            bar->setCurrentIndex(i);
            QTest::qWait(30);
        }
    }

    void TearDown() override {
        window_.reset();
        dlg::SetMessageBoxHandler({});
        QDir::setCurrent(previous_);
    }

    // Where the template lays out a control of the window.
    QRect Laid(int id) const {
        for (const auto& c : window_->Template().controls) {
            if (c.id == id) return window_->MapDialogRect(c.x, c.y, c.cx, c.cy);
        }
        ADD_FAILURE() << "no control " << id;
        return {};
    }

    QScrollArea* Scroll() const {
        return window_->findChild<QScrollArea*>(QStringLiteral("pageScroll"));
    }

    // Every label and check box of the window and its pages.
    std::vector<QWidget*> Texts() const {
        std::vector<QWidget*> out;
        for (QWidget* w : window_->findChildren<QWidget*>()) {
            if (qobject_cast<QLabel*>(w) || qobject_cast<QCheckBox*>(w)) out.push_back(w);
        }
        return out;
    }

    QTemporaryDir dir_;
    QString previous_;
    sim::SimBus bus_;
    std::unique_ptr<CVelmoraDlg> window_;
};

TEST_F(ScreenFitTest, TheWindowFitsAndChangesNothingWhenItFitsAsItIs) {
    const QSize room = window_->screen()->availableGeometry().size() - kFrame;
    const bool fitsAsItIs = kNatural.width() <= room.width() && kNatural.height() <= room.height();
    if (fitsAsItIs) {
        EXPECT_EQ(window_->size(), kNatural);
        EXPECT_EQ(Scroll(), nullptr);
    } else {
        EXPECT_LE(window_->width(), room.width());
        EXPECT_LE(window_->height(), room.height());
    }
    // The preset controls and the status line lie inside the window.
    for (int id : {1026, 1027, 1079, 1080, 1081, 1082, 1025, 1028, 1024, 1077}) {
        QWidget* w = window_->GetDlgItem(id);
        EXPECT_TRUE(
            window_->rect().contains(QRect(w->mapTo(window_.get(), QPoint(0, 0)), w->size())))
            << "control " << id;
    }
}

TEST_F(ScreenFitTest, TheNotesAndTheProgressBarGiveWayBeforeThePages) {
    QWidget* notes = window_->GetDlgItem(1028);
    QWidget* progress = window_->GetDlgItem(1024);
    const int notesAsLaidOut = Laid(1028).height();
    const int progressAsLaidOut = Laid(1024).height();
    const int oneLine = notes->minimumSizeHint().height();
    // Whatever the screen, the notes keep a line and the progress bar a strip to fill.
    EXPECT_GE(notes->height(), oneLine);
    EXPECT_GE(progress->height(), 6);
    EXPECT_LE(notes->height(), notesAsLaidOut);
    EXPECT_LE(progress->height(), progressAsLaidOut);

    const int shorter = kNatural.height() - window_->height();
    if (shorter == 0) {
        EXPECT_EQ(notes->height(), notesAsLaidOut);
        EXPECT_EQ(progress->height(), progressAsLaidOut);
    } else if (Scroll() && Scroll()->height() < Laid(1000).height()) {
        // The pages gave height only once the two below them had given all theirs.
        EXPECT_EQ(notes->height(), oneLine);
        EXPECT_LT(progress->height(), progressAsLaidOut / 2);
    } else {
        // The pages keep their height; the notes gave first.
        EXPECT_EQ(window_->GetDlgItem(1000)->height(), Laid(1000).height());
        EXPECT_EQ(notesAsLaidOut - notes->height() + progressAsLaidOut - progress->height(),
                  shorter);
        if (progress->height() < progressAsLaidOut) {
            EXPECT_EQ(notes->height(), oneLine);
        }
    }
    // Nothing overlaps along the bottom: notes, progress bar and status line in that order.
    const QWidget* status = window_->GetDlgItem(1077);
    EXPECT_LE(notes->geometry().bottom(), progress->y());
    EXPECT_LE(progress->geometry().bottom(), status->y());
    EXPECT_LE(status->geometry().bottom(), window_->height());
}

TEST_F(ScreenFitTest, EveryPageControlScrollsIntoViewWhenFocused) {
    QScrollArea* scroll = Scroll();
    if (!scroll) GTEST_SKIP() << "the window fits: nothing scrolls";
    QTabBar* bar = window_->GetTabControl(1000)->Bar();
    for (int page = 0; page < bar->count(); ++page) {
        bar->setCurrentIndex(page);
        QTest::qWait(20);
        for (QWidget* w : window_->Page(page)->findChildren<QWidget*>()) {
            if (!w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus)) continue;
            w->setFocus(Qt::TabFocusReason);
            QTest::qWait(5);
            // Whole, or, for a slider longer than the view (on the smallest screens), its handle
            // and the slider's height.
            const QRect inView(w->mapTo(scroll->viewport(), QPoint(0, 0)), w->size());
            const QRect view = scroll->viewport()->rect();
            const std::string name =
                "page " + std::to_string(page) + ": " + w->accessibleName().toStdString();
            auto* slider = qobject_cast<QSlider*>(w);
            if (slider && inView.width() > view.width()) {
                const int span = std::max(1, slider->maximum() - slider->minimum());
                const int handle =
                    inView.x() + (slider->value() - slider->minimum()) * inView.width() / span;
                EXPECT_TRUE(handle >= 0 && handle < view.width()) << name << " handle " << handle;
                EXPECT_TRUE(view.top() <= inView.top() && inView.bottom() <= view.bottom()) << name;
            } else {
                EXPECT_TRUE(view.contains(inView)) << name;
            }
        }
    }
}

TEST_F(ScreenFitTest, NoLabelOrCheckBoxTextIsCut) {
    int checked = 0;
    for (QWidget* w : Texts()) {
        if (w->isHidden() || w->window() != window_.get()) continue;  // the main window's own
        const QFontMetrics fm(w->font());
        if (auto* label = qobject_cast<QLabel*>(w)) {
            if (label->text().isEmpty() || !label->pixmap().isNull()) continue;
            EXPECT_LE(fm.horizontalAdvance(label->text()), label->contentsRect().width())
                << '"' << label->text().toStdString() << "\" in " << label->width() << " px";
            EXPECT_LE(fm.height(), label->height()) << label->text().toStdString();
        } else {
            // The text stands right of the box, in what the style leaves for it.
            auto* box = qobject_cast<QCheckBox*>(w);
            QStyleOptionButton option;
            option.initFrom(box);
            option.text = box->text();
            const QRect room =
                box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
            EXPECT_LE(fm.horizontalAdvance(box->text()), room.width())
                << '"' << box->text().toStdString() << "\" in " << room.width() << " px";
        }
        ++checked;
    }
    EXPECT_GT(checked, 60) << "labels and check boxes looked at";
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    int width = 1920, height = 1080;
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^(\\d+)x(\\d+)$"))
                                          .match(QString::fromLocal8Bit(qgetenv("VELMORA_SCREEN")));
    if (m.hasMatch()) {
        width = m.captured(1).toInt();
        height = m.captured(2).toInt();
    }
    const QString screenFile = UseOffscreenScreen(width, height);
    QApplication app(argc, argv);
    DoneWithOffscreenScreen(screenFile);
    QStandardPaths::setTestModeEnabled(true);
    return RUN_ALL_TESTS();
}

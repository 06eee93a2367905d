// The progress bar during a slow processor's answers: painted at most once a screen refresh,
// moving during the wait, and back at its start when the tick ends.
#include <QProgressBar>
#include <QScreen>
#include <chrono>

#include "livetest.h"

namespace {

class PaintCounter : public QObject {
  public:
    explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
    int paints = 0;

  protected:
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
    }
};

using ProgressTest = LiveLoopTest;

TEST_F(ProgressTest, PaintsAtMostOnceARefreshAndEndsAtItsStart) {
    CVelmoraDlg& w = OpenLive();
    Tick();
    SettlePushes();
    auto* bar = qobject_cast<QProgressBar*>(w.GetDlgItem(1024));
    ASSERT_NE(bar, nullptr);
    const double frameMs = 1000.0 / bar->screen()->refreshRate();
    // Each slice of the wait moves the bar by a visible step; the answers take 300 ms.
    processor->SetAnswerDelay(std::chrono::milliseconds(300));
    PaintCounter counter(bar);
    const auto start = std::chrono::steady_clock::now();
    Tick();
    const double tookMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(TakeSent(), (std::vector<Sent>{{kCmd | 7, 0}}));
    EXPECT_GE(counter.paints, 3) << "the bar moved during the wait";
    EXPECT_LE(counter.paints, tookMs / frameMs + 2) << tookMs << " ms";
    // The wait's end shows within a frame, however soon after the last step it came.
    Settle(2 * static_cast<int>(frameMs) + 10);
    EXPECT_EQ(bar->value(), bar->minimum());
    EXPECT_TRUE(boxes.empty());
}

}  // namespace

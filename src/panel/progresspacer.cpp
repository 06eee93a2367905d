#include "progresspacer.h"

#include <QElapsedTimer>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace {

// Paces the progress bar's paints: a value goes to the bar only when it moves the bar's fill by at
// least a pixel, and no more often than the screen refreshes; a value held back by the second rule
// follows when the frame's time has come, so the bar still ends where the wait left it.
class ProgressPacer : public QObject {
  public:
    explicit ProgressPacer(QProgressBar* bar) : QObject(bar), bar_(bar) {
        timer_.setSingleShot(true);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { Apply(); });
    }

    static ProgressPacer& Of(QProgressBar* bar) {
        for (QObject* child : bar->children()) {
            if (auto* pacer = dynamic_cast<ProgressPacer*>(child)) return *pacer;
        }
        return *new ProgressPacer(bar);
    }

    void Show(int value) {
        wanted_ = value;
        if (timer_.isActive()) return;
        const int frameMs = FrameMs();
        if (shown_.isValid() && shown_.elapsed() < frameMs) {
            timer_.start(frameMs - static_cast<int>(shown_.elapsed()));
            return;
        }
        Apply();
    }

  private:
    int FrameMs() const {
        const QScreen* screen = bar_->screen();
        const double hz = screen ? screen->refreshRate() : 60.0;
        return static_cast<int>(std::ceil(1000.0 / std::clamp(hz, 1.0, 1000.0)));
    }

    // The fill's width in pixels for a value.
    int Fill(int value) const {
        const int span = bar_->maximum() - bar_->minimum();
        if (span <= 0) return 0;
        return static_cast<int>(static_cast<long long>(value - bar_->minimum()) *
                                bar_->contentsRect().width() / span);
    }

    void Apply() {
        if (bar_->value() == wanted_ || Fill(bar_->value()) == Fill(wanted_)) return;
        // The bar would repaint at once; the event loop paints it instead, with whatever else
        // changed in this turn.
        bar_->setUpdatesEnabled(false);
        bar_->setValue(wanted_);
        bar_->setUpdatesEnabled(true);
        shown_.start();
    }

    QProgressBar* bar_;
    QTimer timer_;
    QElapsedTimer shown_;
    int wanted_ = 0;
};

}  // namespace

void PaceProgress(QProgressBar* bar, int value) {
    ProgressPacer::Of(bar).Show(value);
}

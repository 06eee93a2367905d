// The application of the window benchmarks: it times each event it hands out, since the longest
// one is what the window's loop was held for at once.
#pragma once

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <functional>
#include <utility>

class TimedApplication : public QApplication {
  public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        using Ms = std::chrono::duration<double, std::milli>;
        if (depth_++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --depth_;
            return handled;
        }
        const auto start = std::chrono::steady_clock::now();
        const bool handled = QApplication::notify(receiver, event);
        longestMs_ = std::max(longestMs_, Ms(std::chrono::steady_clock::now() - start).count());
        --depth_;
        if (afterEvent) afterEvent();
        return handled;
    }

    // Called after each event the loop hands out.
    std::function<void()> afterEvent;

    // The longest event since the last call.
    double TakeLongestMs() { return std::exchange(longestMs_, 0.0); }

  private:
    int depth_ = 0;
    double longestMs_ = 0;
};

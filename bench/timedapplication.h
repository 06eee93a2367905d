// The application of the window benchmarks: it times each event it hands out, since the longest
// one is what the window's loop was held for at once.
#pragma once

#include <time.h>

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
        const double cpuStart = ThreadCpuMs();
        const auto start = std::chrono::steady_clock::now();
        const bool handled = QApplication::notify(receiver, event);
        longestMs_ = std::max(longestMs_, Ms(std::chrono::steady_clock::now() - start).count());
        longestCpuMs_ = std::max(longestCpuMs_, ThreadCpuMs() - cpuStart);
        --depth_;
        if (afterEvent) afterEvent();
        return handled;
    }

    // Called after each event the loop hands out.
    std::function<void()> afterEvent;

    // The longest event since the last call, in wall time.
    double TakeLongestMs() {
        longestCpuMs_ = 0;
        return std::exchange(longestMs_, 0.0);
    }
    // The most processor time one event took since the last TakeLongestMs: on a shared machine
    // an event's wall time also holds the time other programs had the processor.
    double LongestCpuMs() const { return longestCpuMs_; }

    // This thread's processor time, in ms.
    static double ThreadCpuMs() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
    }

  private:
    int depth_ = 0;
    double longestMs_ = 0;
    double longestCpuMs_ = 0;
};

// The response window: the equaliser's nominal curve and the canceller's notch filters on one plot,
// beside the main window. Remembers whether it was open and where it stood between runs.
#pragma once

#include <QKeySequence>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <utility>

class QLabel;
class QTimer;
class CResponsePlot;

class CResponseWnd : public QWidget {
  public:
    // Opens and closes the window; the main window binds the same keys.
    static QKeySequence Shortcut() { return QKeySequence(Qt::CTRL | Qt::Key_R); }

    // `parent` is the main window: a window of its own that the main window's modality does not
    // block and that goes with it.
    explicit CResponseWnd(QWidget* parent = nullptr);
    ~CResponseWnd() override;

    // Whether the window was open when the program last ended (or when it was last closed).
    static bool WasOpen();

    // Shows the window, or brings it to the front when it is shown already.
    void Open();

    // The Pre Filter page's 38 entries.
    void SetEqualiser(const int32_t* block);
    // The canceller's filter words (null: no device, no notch filters) and the corners of
    // its working band, entries 0 and 1 of its page.
    void SetCanceller(const int32_t* filterWords, int lowPassHz, int highPassHz);

    CResponsePlot* Plot() const { return plot_; }

    // While the window is closed: lays it out, makes its native window and paints its note and
    // the plot's caches, so that opening it only copies them to the screen; with `oneStep`, only
    // the first part of that which is out of date. Done by itself, a step per event, a moment
    // after the window is made or its plot changes. Returns whether there was anything to do.
    bool Prepare(bool oneStep = false);
    // While `busy` says so, getting ready waits: for the main window, while a tick is under way.
    void SetBusy(std::function<bool()> busy) { busy_ = std::move(busy); }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    // Where the window stands, and with `markOpen` that it is open.
    void SaveGeometry(bool markOpen) const;
    void UpdateNote();
    void PrepareSoon();

    CResponsePlot* plot_;
    QLabel* note_;
    QTimer* prepare_ = nullptr;
    std::function<bool()> busy_;
    bool closing_ = false;  // between closeEvent and the hideEvent that follows it
};

// The response window: the equaliser's nominal curve and the canceller's notch filters on one plot,
// beside the main window. Remembers whether it was open and where it stood between runs.
#pragma once

#include <QKeySequence>
#include <QWidget>
#include <array>
#include <cstdint>
#include <optional>

#include "responseplot.h"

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

    // What the plot shows; closed, the window keeps it for when it opens. The Pre Filter page's 38
    // entries.
    void SetEqualiser(const int32_t* block);
    // The canceller's filter words (null: no device, no notch filters) and the corners of
    // its working band, entries 0 and 1 of its page.
    void SetCanceller(const int32_t* filterWords, int lowPassHz, int highPassHz);

    CResponsePlot* Plot() const { return plot_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    // Where the window stands, and with `markOpen` that it is open.
    void SaveGeometry(bool markOpen) const;
    // Hands the plot what the window was given.
    void FeedPlot();
    void UpdateNote();

    class Note;

    CResponsePlot* plot_;
    Note* note_;
    std::optional<std::array<int32_t, velmora::kEqEntries>> equaliser_;
    std::array<int32_t, CResponsePlot::kNotches> filterWords_{};
    bool hasFilters_ = false;
    int lowPassHz_ = 20000, highPassHz_ = 20;
    bool closing_ = false;  // between closeEvent and the hideEvent that follows it
};

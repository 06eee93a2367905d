// The controls our dialogs are built of, on Qt widgets. Each knows its control number and sends its
// notifications to the dialog that owns it.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QSlider>
#include <QTabBar>
#include <QWidget>
#include <functional>

namespace dlg {

class Dialog;

// A horizontal trackbar. It sends its custom-draw notification from its own paint, before it
// draws: a hidden slider does not draw, so its entry and label follow only once it is shown.
class TrackBar : public QSlider {
  public:
    TrackBar(Dialog* owner, int id, QWidget* parent);
    void SetRange(int minimum, int maximum, bool redraw);
    // Clamped to the range, as the control does; repaints even when the position stays, so the
    // draw capture runs again.
    void SetPos(int position);
    int GetPos() const { return value(); }
    int GetRangeMin() const { return minimum(); }
    int GetRangeMax() const { return maximum(); }

    // What a screen reader says for a position: the slider's value label as words. Without it
    // the position itself is said.
    using ValueTextFn = std::function<QString(int position)>;
    void SetValueText(ValueTextFn text);
    QString ValueText() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

  private:
    void AnnounceValue();

    Dialog* owner_;
    int id_;
    ValueTextFn valueText_;
};

// A static text that asks its dialog for colour and font before it draws.
class StaticText : public QLabel {
  public:
    StaticText(Dialog* owner, int id, const QString& text, QWidget* parent);
    // A status line: screen readers read it as one and hear each new text without moving there.
    void SetLiveRegion(bool live);
    bool LiveRegion() const { return live_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Dialog* owner_;
    int id_;
    bool live_ = false;
};

// An automatic check box: a click toggles between clear and checked, even from the third state
// that a stored odd value shows.
class CheckBox : public QCheckBox {
  public:
    CheckBox(const QString& text, QWidget* parent);

  protected:
    void nextCheckState() override;
};

// The progress bar of a wait: a frame and a flat fill. The styled bar cost most of a millisecond
// to paint at the window's width, on every step it moved during a tick.
class ProgressBar : public QProgressBar {
  public:
    explicit ProgressBar(QWidget* parent);

  protected:
    void paintEvent(QPaintEvent* event) override;
};

// Combo box: entries inserted at explicit positions; a selection of -1 means none. Only a pick
// from the list (mouse or arrow keys) is a selection change: text typed into the edit field
// selects nothing.
class ComboBox : public QComboBox {
  public:
    ComboBox(Dialog* owner, int id, bool editable, QWidget* parent);
    int InsertString(int index, const QString& text);
    int SetCurSel(int index);  // -1 or out of range: no selection, returns -1
    int GetCurSel() const { return currentIndex(); }
    int GetCount() const { return count(); }
    QString GetLBText(int index) const { return itemText(index); }

  protected:
    void wheelEvent(QWheelEvent* event) override;
};

// A group box drawn as a dialog draws it: a dark etched frame with the title on its top line.
class GroupBox : public QWidget {
  public:
    GroupBox(const QString& title, QWidget* parent);
    void SetTitle(const QString& title);
    QString Title() const { return title_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString title_;
};

// Tab control: a tab bar over a framed client area that hosts child pages.
class TabControl : public QWidget {
  public:
    TabControl(Dialog* owner, int id, QWidget* parent);
    int InsertItem(int index, const QString& text);
    int SetCurSel(int index);  // selects by program: no notification
    int GetCurSel() const;
    int GetItemCount() const { return bar_->count(); }
    QString GetItemText(int index) const { return bar_->tabText(index); }
    void SetTabFont(const QFont& font);
    QRect GetClientRect() const { return rect(); }
    // Delivers a notification sent to the tab control on to its parent dialog.
    void ForwardToParent(int code);
    QTabBar* Bar() const { return bar_; }
    // Ctrl+Tab and Ctrl+PgDn select the next page, Ctrl+Shift+Tab and Ctrl+PgUp the previous one,
    // wherever the focus is in `window`.
    void AddPageShortcuts(QWidget* window);
    // Selects the page `step` tabs on, round the ends, as a user's click would.
    void StepPage(int step);
    // Tab order: the tab bar, the controls of the pages (child widgets other than the bar) in
    // their templates' order, then `next`.
    void ChainFocus(QWidget* next);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    Dialog* owner_;
    int id_;
    QTabBar* bar_;
    bool selectingByProgram_ = false;
};

}  // namespace dlg

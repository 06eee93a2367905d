// The controls our dialogs are built of, on Qt widgets. Each knows its control number and sends its
// notifications to the dialog that owns it.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSlider>
#include <QTabBar>
#include <QWidget>

namespace dlg {

class Dialog;

// A horizontal trackbar. It sends its custom-draw notification from its own paint, before it
// draws: a hidden slider does not draw, so its entry and label follow only once it is shown.
class TrackBar : public QSlider {
  public:
    TrackBar(Dialog* owner, int id, QWidget* parent);
    void SetRange(int minimum, int maximum, bool redraw);
    void SetPos(int position);  // clamped to the range, as the control does
    int GetPos() const { return value(); }
    int GetRangeMin() const { return minimum(); }
    int GetRangeMax() const { return maximum(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Dialog* owner_;
    int id_;
};

// A static text that asks its dialog for colour and font before it draws.
class StaticText : public QLabel {
  public:
    StaticText(Dialog* owner, int id, const QString& text, QWidget* parent);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    Dialog* owner_;
    int id_;
};

// Combo box: entries inserted at explicit positions; a selection of -1 means none.
class ComboBox : public QComboBox {
  public:
    ComboBox(Dialog* owner, int id, bool editable, QWidget* parent);
    int InsertString(int index, const QString& text);
    int SetCurSel(int index);  // -1 or out of range: no selection, returns -1
    int GetCurSel() const { return currentIndex(); }
    int GetCount() const { return count(); }
    QString GetLBText(int index) const { return itemText(index); }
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

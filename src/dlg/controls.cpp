#include "dlg/controls.h"

#include <QPainter>
#include <QStyleOptionTabWidgetFrame>
#include <QStylePainter>

#include "dlg/dialog.h"

namespace dlg {

TrackBar::TrackBar(Dialog* owner, int id, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), owner_(owner), id_(id) {
    setTickPosition(QSlider::NoTicks);
    // The control's initial range, as a fresh trackbar has it.
    setRange(0, 100);
    setValue(0);
}

void TrackBar::SetRange(int minimum, int maximum, bool redraw) {
    setRange(minimum, maximum);
    if (redraw) update();
}

void TrackBar::SetPos(int position) {
    setValue(position);
}

void TrackBar::paintEvent(QPaintEvent* event) {
    if (owner_) {
        Notification n;
        n.code = Notify::CustomDraw;
        n.id = id_;
        owner_->SendNotify(n);
    }
    QSlider::paintEvent(event);
}

StaticText::StaticText(Dialog* owner, int id, const QString& text, QWidget* parent)
    : QLabel(text, parent), owner_(owner), id_(id) {
    setTextFormat(Qt::PlainText);
}

void StaticText::paintEvent(QPaintEvent* event) {
    if (owner_ && id_ > 0) {
        CtlColor color;
        Notification n;
        n.code = Notify::CtlColor;
        n.id = id_;
        n.color = &color;
        owner_->SendNotify(n);
        if (color.textColor) {
            QPalette p = palette();
            if (p.color(QPalette::WindowText) != *color.textColor) {
                p.setColor(QPalette::WindowText, *color.textColor);
                setPalette(p);
            }
        }
        if (color.font && font() != *color.font) setFont(*color.font);
    }
    QLabel::paintEvent(event);
}

ComboBox::ComboBox(Dialog* owner, int id, bool editable, QWidget* parent) : QComboBox(parent) {
    setEditable(editable);
    setInsertPolicy(QComboBox::NoInsert);
    // Only a user's choice raises the selection-change notification.
    QObject::connect(this, &QComboBox::activated, this, [owner, id](int) {
        Notification n;
        n.code = Notify::SelChange;
        n.id = id;
        owner->SendNotify(n);
    });
}

int ComboBox::InsertString(int index, const QString& text) {
    if (index < 0 || index > count()) index = count();
    const int keep = currentIndex();
    insertItem(index, text);
    // Inserting into an empty box must not select the new entry.
    if (keep < 0) SetCurSel(-1);
    return index;
}

int ComboBox::SetCurSel(int index) {
    if (index < 0 || index >= count()) {
        setCurrentIndex(-1);
        if (isEditable()) setEditText(QString());
        return -1;
    }
    setCurrentIndex(index);
    return index;
}

TabControl::TabControl(Dialog* owner, int id, QWidget* parent)
    : QWidget(parent), owner_(owner), id_(id), bar_(new QTabBar(this)) {
    bar_->setDrawBase(false);
    bar_->setExpanding(false);
    bar_->move(2, 0);
    QObject::connect(bar_, &QTabBar::currentChanged, this, [this](int) {
        if (!selectingByProgram_) ForwardToParent(static_cast<int>(Notify::TabSelChange));
    });
}

int TabControl::InsertItem(int index, const QString& text) {
    selectingByProgram_ = true;
    const int at = bar_->insertTab(index, text);
    selectingByProgram_ = false;
    bar_->resize(bar_->sizeHint());
    return at;
}

int TabControl::SetCurSel(int index) {
    const int previous = bar_->currentIndex();
    selectingByProgram_ = true;
    if (index >= 0 && index < bar_->count()) bar_->setCurrentIndex(index);
    selectingByProgram_ = false;
    return previous;
}

int TabControl::GetCurSel() const {
    return bar_->currentIndex();
}

void TabControl::SetTabFont(const QFont& font) {
    bar_->setFont(font);
    bar_->resize(bar_->sizeHint());
    update();
}

void TabControl::ForwardToParent(int code) {
    Notification n;
    n.code = static_cast<Notify>(code);
    n.id = id_;
    if (owner_) owner_->SendNotify(n);
}

void TabControl::resizeEvent(QResizeEvent*) {
    bar_->resize(bar_->sizeHint());
}

void TabControl::paintEvent(QPaintEvent*) {
    QStylePainter p(this);
    QStyleOptionTabWidgetFrame frame;
    frame.initFrom(this);
    const int top = bar_->height() - 1;
    frame.rect = QRect(0, top, width(), height() - top);
    frame.tabBarSize = bar_->size();
    frame.shape = QTabBar::RoundedNorth;
    frame.tabBarRect = QRect(bar_->pos(), bar_->size());
    frame.lineWidth = 1;
    p.drawPrimitive(QStyle::PE_FrameTabWidget, frame);
}

}  // namespace dlg

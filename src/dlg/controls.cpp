#include "dlg/controls.h"

#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeySequence>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QShortcut>
#include <QStyleOptionTabWidgetFrame>
#include <QStylePainter>
#include <QWheelEvent>
#include <algorithm>

#include "dlg/dialog.h"

namespace dlg {
namespace {

// A slider whose value a screen reader reads as its label's words, not as a bare position.
class TrackBarAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
  public:
    explicit TrackBarAccessible(TrackBar* bar) : QAccessibleWidget(bar, QAccessible::Slider) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::ValueInterface)
            return static_cast<QAccessibleValueInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return Bar()->ValueText();
        return QAccessibleWidget::text(t);
    }
    QVariant currentValue() const override { return Bar()->value(); }
    void setCurrentValue(const QVariant& value) override { Bar()->setValue(value.toInt()); }
    QVariant maximumValue() const override { return Bar()->maximum(); }
    QVariant minimumValue() const override { return Bar()->minimum(); }
    QVariant minimumStepSize() const override { return Bar()->singleStep(); }

  private:
    TrackBar* Bar() const { return static_cast<TrackBar*>(widget()); }
};

// The status line: a status bar role, so a screen reader reads its changes as they come.
class LiveTextAccessible : public QAccessibleWidget {
  public:
    explicit LiveTextAccessible(StaticText* text)
        : QAccessibleWidget(text, QAccessible::StatusBar) {}
    QString text(QAccessible::Text t) const override {
        auto* label = static_cast<StaticText*>(widget());
        if (t == QAccessible::Name && label->accessibleName().isEmpty()) return label->text();
        return QAccessibleWidget::text(t);
    }
};

// A list with a name of its own: toolkits on Linux call a list by its current item, which for the
// preset list is whatever preset is loaded. The name is the list's, the value its current item.
class ComboBoxAccessible : public QAccessibleWidget {
  public:
    explicit ComboBoxAccessible(ComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value) return Box()->currentText();
        if (t == QAccessible::Name && !Box()->accessibleName().isEmpty())
            return Box()->accessibleName();
        if (t == QAccessible::Name) return Box()->currentText();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.expandable = true;
        s.expanded = Box()->view()->isVisible();
        s.editable = Box()->isEditable();
        return s;
    }
    // The drop-down list, then the edit field of an editable list.
    int childCount() const override { return Box()->isEditable() ? 2 : 1; }
    QAccessibleInterface* child(int index) const override {
        if (index == 0) return QAccessible::queryAccessibleInterface(Box()->view());
        if (index == 1 && Box()->lineEdit())
            return QAccessible::queryAccessibleInterface(Box()->lineEdit());
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child) return -1;
        if (child->object() == Box()->view()) return 0;
        if (Box()->lineEdit() && child->object() == Box()->lineEdit()) return 1;
        return -1;
    }
    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString& name) override {
        if (name == showMenuAction() || name == pressAction()) {
            if (Box()->view()->isVisible()) {
                Box()->hidePopup();
            } else {
                Box()->showPopup();
            }
        }
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

  private:
    ComboBox* Box() const { return static_cast<ComboBox*>(widget()); }
};

QAccessibleInterface* ControlAccessible(const QString&, QObject* object) {
    if (auto* box = dynamic_cast<ComboBox*>(object)) return new ComboBoxAccessible(box);
    if (auto* bar = dynamic_cast<TrackBar*>(object)) return new TrackBarAccessible(bar);
    if (auto* text = dynamic_cast<StaticText*>(object); text && text->LiveRegion())
        return new LiveTextAccessible(text);
    return nullptr;
}

void InstallAccessibleFactory() {
    static const bool installed = (QAccessible::installFactory(&ControlAccessible), true);
    (void)installed;
}

// With a screen reader running, the base class's constructor already made the toolkit's
// interface for the control; it goes, so the next one asked for is the control's own.
void RenewAccessible(QWidget* control) {
    InstallAccessibleFactory();
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(control))
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

}  // namespace

TrackBar::TrackBar(Dialog* owner, int id, QWidget* parent)
    : QSlider(Qt::Horizontal, parent), owner_(owner), id_(id) {
    InstallAccessibleFactory();
    setTickPosition(QSlider::NoTicks);
    // The control's initial range, as a fresh trackbar has it.
    setRange(0, 100);
    setValue(0);
    QObject::connect(this, &QSlider::valueChanged, this, [this] { AnnounceValue(); });
    QObject::connect(this, &QSlider::rangeChanged, this, [this] { AnnounceValue(); });
    RenewAccessible(this);
}

void TrackBar::SetValueText(ValueTextFn text) {
    valueText_ = std::move(text);
    AnnounceValue();
}

QString TrackBar::ValueText() const {
    return valueText_ ? valueText_(value()) : QString::number(value());
}

void TrackBar::AnnounceValue() {
    // The bridge on Linux carries no value text: the description carries it, and its change is
    // what a screen reader says when the position moves.
    if (valueText_) setAccessibleDescription(ValueText());
}

void TrackBar::SetRange(int minimum, int maximum, bool redraw) {
    setRange(minimum, maximum);
    if (redraw) update();
}

void TrackBar::SetPos(int position) {
    setValue(position);
    update();
}

void TrackBar::wheelEvent(QWheelEvent* event) {
    // A wheel passing over an unfocused slider must not change a value the processor receives.
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    QSlider::wheelEvent(event);
}

namespace {

// The gap between a check box and its text that the templates were laid out for: 3 pixels.
class DialogCheckBoxStyle : public QProxyStyle {
  public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option,
                    const QWidget* widget) const override {
        if (metric == PM_CheckBoxLabelSpacing) return 3;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

QStyle* CheckBoxStyle() {
    // One for the whole application, gone with it.
    static QPointer<DialogCheckBoxStyle> style;
    if (!style) {
        style = new DialogCheckBoxStyle;
        style->setParent(qApp);
    }
    return style;
}

}  // namespace

CheckBox::CheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    setStyle(CheckBoxStyle());
}

void CheckBox::nextCheckState() {
    const bool wasChecked = checkState() == Qt::Checked;
    setTristate(false);
    setCheckState(wasChecked ? Qt::Unchecked : Qt::Checked);
}

void TrackBar::paintEvent(QPaintEvent* event) {
    if (owner_) {
        Notification n;
        n.code = Notify::CustomDraw;
        n.id = id_;
        owner_->SendNotify(n);
    }
    QSlider::paintEvent(event);
    if (hasFocus()) {
        // The style marks a focused slider faintly, if at all; keys move only this one.
        QPainter p(this);
        p.setPen(QPen(palette().color(QPalette::Highlight), 2));
        p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
    }
}

StaticText::StaticText(Dialog* owner, int id, const QString& text, QWidget* parent)
    : QLabel(text, parent), owner_(owner), id_(id) {
    InstallAccessibleFactory();
    setTextFormat(Qt::PlainText);
}

void StaticText::SetLiveRegion(bool live) {
    live_ = live;
    // An interface made before (enabling the control makes one) has the label's role.
    RenewAccessible(this);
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
    if (QLineEdit* edit = lineEdit()) {
        // The combo box would look typed text up when editing ends or a completion is taken and
        // report the match as the user's pick; here typed text only stands in the field.
        setCompleter(nullptr);
        QObject::disconnect(edit, SIGNAL(editingFinished()), this, nullptr);
        QObject::disconnect(edit, SIGNAL(returnPressed()), this, nullptr);
    }
    // Only a user's choice raises the selection-change notification.
    QObject::connect(this, &QComboBox::activated, this, [owner, id](int) {
        Notification n;
        n.code = Notify::SelChange;
        n.id = id;
        owner->SendNotify(n);
    });
    RenewAccessible(this);
}

void ComboBox::wheelEvent(QWheelEvent* event) {
    // Over an unfocused preset list the wheel would load another preset and drop unsaved edits.
    if (!hasFocus()) {
        event->ignore();
        return;
    }
    QComboBox::wheelEvent(event);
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

GroupBox::GroupBox(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {}

void GroupBox::SetTitle(const QString& title) {
    title_ = title;
    update();
}

void GroupBox::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QFontMetrics fm(font());
    // The frame's top line runs through the middle of the title.
    const int top = fm.height() / 2;
    const QRect frame = rect().adjusted(0, top, -1, -1);
    const QPalette& pal = palette();
    p.setPen(pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Dark));
    p.drawRect(frame.adjusted(0, 0, -1, -1));
    p.setPen(pal.color(QPalette::Light));
    p.drawRect(frame.adjusted(1, 1, 0, 0));
    if (title_.isEmpty()) return;
    const int x = fm.averageCharWidth() + 2;
    const QRect textRect(x, 0, fm.horizontalAdvance(title_) + 4, fm.height());
    p.fillRect(textRect, pal.color(QPalette::Window));
    p.setPen(pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, title_);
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

void TabControl::AddPageShortcuts(QWidget* window) {
    const auto add = [this, window](const QKeySequence& keys, int step) {
        auto* shortcut = new QShortcut(keys, window);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, this, [this, step] { StepPage(step); });
    };
    add(QKeySequence(Qt::CTRL | Qt::Key_Tab), 1);
    add(QKeySequence(Qt::CTRL | Qt::Key_PageDown), 1);
    // Shift+Tab arrives as Backtab, with or without the Shift.
    add(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backtab), -1);
    add(QKeySequence(Qt::CTRL | Qt::Key_Backtab), -1);
    add(QKeySequence(Qt::CTRL | Qt::Key_PageUp), -1);
}

void TabControl::StepPage(int step) {
    const int n = bar_->count();
    if (n == 0) return;
    QWidget* focus = QApplication::focusWidget();
    const bool focusOnPage = focus && focus != bar_ && isAncestorOf(focus);
    bar_->setCurrentIndex(((bar_->currentIndex() + step) % n + n) % n);
    // The control that had the focus went away with its page: the bar takes it, and a screen
    // reader says which page is now shown.
    if (focusOnPage) bar_->setFocus(Qt::TabFocusReason);
}

void TabControl::ChainFocus(QWidget* next) {
    QWidget* previous = bar_;
    for (QObject* child : children()) {
        auto* page = qobject_cast<QWidget*>(child);
        if (!page || page == bar_) continue;
        for (QObject* item : page->children()) {
            auto* w = qobject_cast<QWidget*>(item);
            if (!w || !(w->focusPolicy() & Qt::TabFocus)) continue;
            QWidget::setTabOrder(previous, w);
            previous = w;
        }
    }
    if (next) QWidget::setTabOrder(previous, next);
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

ProgressBar::ProgressBar(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(false);
    setRange(0, 100);
    setValue(0);
}

void ProgressBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(r, palette().color(QPalette::Base));
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(r.adjusted(0, 0, -1, -1));
    const qint64 span = static_cast<qint64>(maximum()) - minimum();
    const qint64 done = static_cast<qint64>(value()) - minimum();
    if (span <= 0 || done <= 0) return;
    const QRect inner = r.adjusted(2, 2, -2, -2);
    const auto width = static_cast<int>(inner.width() * std::min(done, span) / span);
    p.fillRect(QRect(inner.topLeft(), QSize(width, inner.height())),
               palette().color(QPalette::Highlight));
}

}  // namespace dlg

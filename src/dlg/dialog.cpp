/*
 * Turns numbered dialog templates into windows of Qt widgets and runs them. The constructor only
 * loads the template and measures its font; Create then builds the controls, enters them in items_
 * by number and calls OnInitDialog, so the lookups by number find nothing before it. Controls,
 * buttons and timers report through SendNotify, which asks OnMessage first and falls back to
 * ending the dialog on OK or Cancel. DoModal waits in a local event loop until EndDialog stores
 * the result, while ScrollToFit and GiveWay shrink a window that is already built.
 */
#include "dlg/dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFile>
#include <QFontMetrics>
#include <QIcon>
#include <QKeyEvent>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "dlg/messagebox.h"

namespace dlg {
namespace {

// A resource that cannot be opened gives an empty string, the same as an empty one, so it is left
// to the parser to report.
std::string ReadResource(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = f.readAll();
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

// Computes a * b / c with a 64-bit product, rounding halves away from zero; `c` must be positive.
// For example 8 * 96 / 72 is 10.67 and gives 11, and -3 * 1 / 2 gives -2.
int MulDiv(int a, int b, int c) {
    const long long p = static_cast<long long>(a) * b;
    return static_cast<int>((p >= 0 ? p + c / 2 : p - c / 2) / c);
}

}  // namespace

// The returned reference stays good for the life of the process: entries are never erased and a
// std::map does not move its nodes. Dialog relies on this by keeping a bare pointer. The lock is
// held while parsing, so two threads cannot parse the same template twice.
const DialogTemplate& LoadTemplate(int id) {
    static std::mutex m;
    static std::map<int, DialogTemplate> cache;
    std::lock_guard<std::mutex> lock(m);
    auto it = cache.find(id);
    if (it != cache.end()) return it->second;
    const QString path = QStringLiteral(":/templates/%1.dlg").arg(id);
    std::string error;
    auto t = ParseTemplate(ReadResource(path), &error);
    if (!t) {
        // A dialog cannot exist without its template, so a missing or malformed one ends the
        // program here instead of giving callers a failure to handle.
        std::fprintf(stderr, "dialog template %d: %s\n", id, error.c_str());
        std::abort();
    }
    return cache.emplace(id, std::move(*t)).first->second;
}

// The table is parsed once, on the first call. The first entry with the number wins; an unknown
// number or an unparsable table gives a null string.
QString LoadString(int id) {
    static const auto table = ParseStrings(ReadResource(QStringLiteral(":/strings.txt")));
    if (!table) return {};
    for (const auto& [n, text] : *table) {
        if (n == id) return QString::fromStdString(text);
    }
    return {};
}

QFont MapTemplateFont(const std::string& face, int points) {
    QFont f;
    // Named families, so fontconfig cannot swap in whatever it likes; the CJK face covers the
    // Chinese labels.
    if (face == "Arial Narrow") {
        f.setFamilies(
            {QStringLiteral("Liberation Sans Narrow"), QStringLiteral("WenQuanYi Micro Hei")});
    } else {
        // Metric-compatible with the face the templates were laid out in: at 11 px its widths let
        // every template text fit its control ("down sample 1/2" needs 83 of its check box's 85
        // text pixels; DejaVu Sans needs 94).
        f.setFamilies({QStringLiteral("Liberation Sans"), QStringLiteral("WenQuanYi Micro Hei")});
    }
    // Points at 96 pixels per inch, independent of the screen's reported resolution.
    f.setPixelSize(MulDiv(points, 96, 72));
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

QSize BaseUnits(const QFont& font) {
    // The font's own average character width (its OS/2 table), as the dialog manager takes it,
    // and a cell height with ascent and descent each rounded up, as the platform's text metrics
    // give it.
    const QFontMetrics fm(font);
    const QFontMetricsF exact(font);
    // Rounding each part matters: an ascent of 9.2 and a descent of 2.3 give 10 + 3 = 13, where
    // rounding up their sum of 11.5 would give 12 and shift every vertical measure.
    return QSize(fm.averageCharWidth(),
                 static_cast<int>(std::ceil(exact.ascent()) + std::ceil(exact.descent())));
}

// No control is made here. OnInitDialog is virtual, and a call from this constructor would not
// reach a derived class's override, so that work waits for Create.
Dialog::Dialog(int templateId)
    : QWidget(nullptr), templateId_(templateId), template_(&LoadTemplate(templateId)) {
    font_ = MapTemplateFont(template_->fontFace, template_->pointSize);
    baseUnits_ = dlg::BaseUnits(font_);
}

Dialog::~Dialog() = default;

// Converts template units to pixels: a horizontal unit is a quarter of the base width, a vertical
// one an eighth of the base height. With base units of 6 by 13, x = 7 gives 10.5, rounded to 11,
// and y = 10 gives 16.25, rounded to 16.
QRect Dialog::MapDialogRect(int x, int y, int cx, int cy) const {
    const int bx = baseUnits_.width();
    const int by = baseUnits_.height();
    return QRect(MulDiv(x, bx, 4), MulDiv(y, by, 8), MulDiv(cx, bx, 4), MulDiv(cy, by, 8));
}

// A caption set before Create is kept and replaces the template's when the window is made. A child
// page stores it but has no title to show it in.
void Dialog::SetCaption(const QString& caption) {
    caption_ = caption;
    if (created_ && !template_->child) setWindowTitle(caption);
}

bool Dialog::Create(QWidget* parent) {
    if (created_) return false;
    // Set before anything is built, so a nested Create from OnInitDialog does nothing and a
    // SetCaption there reaches the window title.
    created_ = true;
    if (template_->child) {
        setParent(parent);
        // An explicit hide keeps the page hidden when its parent is shown; without it Qt would
        // show the child along with the parent.
        hide();
    } else {
        setParent(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowCloseButtonHint);
        setWindowTitle(caption_.isEmpty() ? QString::fromStdString(template_->caption) : caption_);
    }
    // The controls inherit this font, so it is set before they are built; MapDialogRect measures
    // with the same font.
    setFont(font_);
    setAutoFillBackground(true);
    const QRect size = MapDialogRect(0, 0, template_->cx, template_->cy);
    resize(size.width(), size.height());
    if (!template_->child) setFixedSize(size.size());
    BuildControls();
    // Runs after BuildControls, since DoDataExchange and the overrides look their controls up by
    // number.
    OnInitDialog();
    if (template_->flags & kVisible) show();
    return true;
}

// Overrides call this first, so that the pointers DoDataExchange fetches are ready for their own
// code.
bool Dialog::OnInitDialog() {
    DoDataExchange();
    return true;
}

int Dialog::DoModal(bool showWindow) {
    // Create returns false only when the dialog already exists. An existing top-level dialog may
    // still be run; an existing child page is refused with -1.
    if (!Create(nullptr) && template_->child) return -1;
    // OnInitDialog may already have called EndDialog. Nothing here clears ended_, so running an
    // ended dialog again returns its old result at once.
    if (ended_) return result_;
    // Qt applies a change of modality only when a window is next shown, so this comes before
    // show().
    setWindowModality(Qt::ApplicationModal);
    if (showWindow) show();
    QEventLoop loop;
    loop_ = &loop;
    // Checked again because showing the window can run handlers that end the dialog. With no loop
    // running yet, that exit would be missed and exec() would wait for another.
    if (!ended_) loop.exec();
    hide();
    return result_;
}

// Stores the result for DoModal and stops its loop; DoModal then hides the window. Without a loop
// a top-level window is hidden here, while a child page stays as it is. The object itself is not
// deleted.
void Dialog::EndDialog(int result) {
    ended_ = true;
    result_ = result;
    if (loop_) loop_->exit(result);
    if (!loop_ && isWindow()) hide();
}

void Dialog::keyPressEvent(QKeyEvent* event) {
    if (template_->child) {
        event->ignore();  // the top-level dialog handles Escape and Enter
        return;
    }
    if (event->key() == Qt::Key_Escape) {
        EndDialog(IDCANCEL);
        return;
    }
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter presses the focused push button, as Space does.
        if (auto* focused = qobject_cast<QPushButton*>(QApplication::focusWidget())) {
            // The focus widget is the whole application's, so a button in some other window must
            // not be pressed from here.
            if (isAncestorOf(focused)) {
                focused->click();
                return;
            }
        }
        for (const auto& c : template_->controls) {
            if (c.kind == ControlKind::DefButton) {
                if (auto* b = qobject_cast<QPushButton*>(GetDlgItem(c.id))) b->click();
                // Returns even if the click had no effect: a disabled default button swallows
                // Enter, and IDOK is reached only when the template has no default button.
                return;
            }
        }
        EndDialog(IDOK);
        return;
    }
    QWidget::keyPressEvent(event);
}

// Closing from the window frame counts as Cancel, unless a result is already stored, which must
// not be overwritten.
void Dialog::closeEvent(QCloseEvent* event) {
    if (!template_->child && !ended_) EndDialog(IDCANCEL);
    event->accept();
}

// A handler that returns true for OK or Cancel takes over completely and must call EndDialog
// itself. A child page never ends itself on these numbers; the call just returns false.
bool Dialog::SendNotify(Notification& n) {
    n.from = this;
    if (OnMessage(n)) return true;
    // Without a handler, OK and Cancel end the dialog, as a dialog's default handling does.
    if (n.code == Notify::Click && (n.id == IDOK || n.id == IDCANCEL) && !template_->child) {
        EndDialog(n.id);
        return true;
    }
    return false;
}

void Dialog::BuildControls() {
    for (const auto& c : template_->controls) {
        QWidget* w = MakeControl(c);
        w->setGeometry(MapDialogRect(c.x, c.y, c.cx, c.cy));
        if (c.kind == ControlKind::ComboBox) {
            // The template's height is that of the dropped-down list.
            w->resize(w->width(), w->sizeHint().height());
        }
        w->setEnabled(!(c.flags & kDisabled));
        w->setVisible(!(c.flags & kHidden));
        // Buttons, check boxes and lists take the focus even without the tab-stop flag; sliders,
        // edit fields and tabs need the flag.
        w->setFocusPolicy((c.flags & kTabStop) || c.kind == ControlKind::Button ||
                                  c.kind == ControlKind::DefButton ||
                                  c.kind == ControlKind::CheckBox || c.kind == ControlKind::ComboBox
                              ? Qt::StrongFocus
                              : Qt::NoFocus);
        if (auto* tab = dynamic_cast<TabControl*>(w)) {
            // The control's tab stop is its bar, which shows the focus on the current tab; a click
            // on a tab gives it the focus too.
            tab->Bar()->setFocusPolicy(w->focusPolicy());
            w->setFocusPolicy(Qt::NoFocus);
        }
        if (c.kind == ControlKind::GroupBox) {
            // A frame drawn behind the controls it surrounds; it takes no clicks.
            w->setAttribute(Qt::WA_TransparentForMouseEvents);
            w->lower();
        }
        // Controls numbered 0 or below cannot be looked up later. If a number occurs twice, the
        // later control is the one found.
        if (c.id > 0) items_[c.id] = w;
    }
    // A text right before a slider or list in the template is its label: screen readers tie the
    // two, and a list without a name of its own is called by the label's words.
    const auto& controls = template_->controls;
    // Written as i + 1 < size() because size() - 1 would wrap round to a huge number for an empty
    // template.
    for (size_t i = 0; i + 1 < controls.size(); ++i) {
        const ControlTemplate& text = controls[i];
        const ControlTemplate& next = controls[i + 1];
        if (text.kind != ControlKind::Static || text.id <= 0 || next.id <= 0) continue;
        if (next.kind != ControlKind::TrackBar && next.kind != ControlKind::ComboBox) continue;
        auto* label = qobject_cast<QLabel*>(GetDlgItem(text.id));
        QWidget* control = GetDlgItem(next.id);
        if (!label || !control) continue;
        label->setBuddy(control);
        if (next.kind == ControlKind::ComboBox) {
            QString name = QString::fromStdString(text.text).trimmed();
            // Drops one trailing colon, so a label "Preset:" names its list "Preset".
            if (name.endsWith(QLatin1Char(':'))) name.chop(1);
            control->setAccessibleName(name);
        }
    }
}

// Shrinks the window to `room` by putting control `id` into a scroll area; returns null, changing
// nothing, if the window fits or the control is missing. A window 800 high in a room of 700 cuts a
// 500-high control to a 400-high view. A 120-high control stops at a third, 40, so the window only
// comes down to 720 and stays taller than the room.
QScrollArea* Dialog::ScrollToFit(int id, const QSize& room) {
    QWidget* area = GetDlgItem(id);
    const QSize full = size();
    const int overWidth = std::max(0, full.width() - room.width());
    const int overHeight = std::max(0, full.height() - room.height());
    if (!area || (overWidth == 0 && overHeight == 0)) return nullptr;
    // The area keeps a useful view however small the screen: a third of it at least.
    const QRect r = area->geometry();
    const QSize view(std::max(r.width() - overWidth, r.width() / 3),
                     std::max(r.height() - overHeight, r.height() / 3));
    const int up = r.height() - view.height();
    const int narrower = r.width() - view.width();
    for (QObject* child : children()) {
        auto* w = qobject_cast<QWidget*>(child);
        // The area itself keeps its geometry, since it is scrolled rather than shrunk, and
        // separate windows owned by the dialog are left alone.
        if (!w || w == area || w->isWindow()) continue;
        QRect g = w->geometry();
        if (g.top() >= r.bottom()) g.translate(0, -up);  // below the area: up with its bottom
        if (g.left() >= r.right()) {
            g.translate(-narrower, 0);
        } else if (g.right() > r.left() + view.width()) {
            g.setRight(std::max(g.left() + 1, g.right() - narrower));  // strips across the window
        }
        w->setGeometry(g);
    }
    // Made after the loop above, which would otherwise treat the scroll area as one more child to
    // move.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("pageScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setGeometry(QRect(r.topLeft(), view));
    // Hands the control to the scroll area as its new parent. items_ still points to it, so
    // lookups by number keep working.
    scroll->setWidget(area);
    area->show();
    scroll->show();
    setFixedSize(full.width() - narrower, full.height() - up);
    // Whatever takes the focus inside the area, by key or by program, is scrolled into view.
    QObject::connect(qApp, &QApplication::focusChanged, scroll, [scroll](QWidget*, QWidget* now) {
        // The signal reports focus changes anywhere in the application; only those inside this
        // area matter. With `scroll` as context object the connection ends when the scroll area is
        // deleted.
        if (!now || !scroll->widget() || !scroll->widget()->isAncestorOf(now)) return;
        auto* slider = qobject_cast<QSlider*>(now);
        if (!slider || slider->width() <= scroll->viewport()->width()) {
            scroll->ensureWidgetVisible(now);
            return;
        }
        // A slider longer than the view: its handle is what the keys move.
        const int span = std::max(1, slider->maximum() - slider->minimum());
        // A slider 900 pixels wide with range 0 to 300 at value 100 gives 100 * 900 / 300 = 300
        // pixels from its left end. The span is at least 1, so an empty range does not divide by
        // zero.
        const int along = (slider->value() - slider->minimum()) * slider->width() / span;
        const QPoint at = slider->mapTo(scroll->widget(), QPoint(along, slider->height() / 2));
        // The wide side margin keeps a third of the view visible around the handle, so the next
        // steps of the keys stay in sight.
        scroll->ensureVisible(at.x(), at.y(), scroll->viewport()->width() / 3,
                              slider->height() / 2 + 4);
    });
    return scroll;
}

// Takes up to `wanted` pixels from the control's height, never going below `minHeight`, and
// returns what it took. A control 200 high with a minimum of 150 and 80 wanted gives 50. A missing
// control, or one already at its minimum, gives 0 and nothing moves.
int Dialog::GiveWay(int id, int minHeight, int wanted) {
    QWidget* control = GetDlgItem(id);
    if (!control || wanted <= 0) return 0;
    const QRect r = control->geometry();
    const int taken = std::clamp(r.height() - minHeight, 0, wanted);
    if (taken == 0) return 0;
    for (QObject* child : children()) {
        auto* w = qobject_cast<QWidget*>(child);
        // Only controls that start wholly below move up, by the same amount the window loses;
        // those beside the control keep their place.
        if (w && w != control && !w->isWindow() && w->y() > r.bottom())
            w->move(w->x(), w->y() - taken);
    }
    control->resize(r.width(), r.height() - taken);
    setFixedSize(width(), height() - taken);
    return taken;
}

// Qt emits clicked() for a user's click or click(), not when code sets the check state, so
// CheckDlgButton raises no notification. A check box has already toggled when the handler runs and
// reads it.
void Dialog::ConnectClick(QAbstractButton* button, int id) {
    QObject::connect(button, &QAbstractButton::clicked, this, [this, id] {
        Notification n;
        n.code = Notify::Click;
        n.id = id;
        SendNotify(n);
    });
}

// Each widget gets this dialog as parent, so Qt deletes it with the dialog. Placing, flags and the
// entry in items_ are left to BuildControls.
QWidget* Dialog::MakeControl(const ControlTemplate& c) {
    const QString text = QString::fromStdString(c.text);
    switch (c.kind) {
        case ControlKind::Static:
            return new StaticText(this, c.id, text, this);
        case ControlKind::GroupBox:
            return new GroupBox(text, this);
        case ControlKind::Button:
        case ControlKind::DefButton: {
            auto* b = new QPushButton(text, this);
            // An auto-default button would take Enter itself; with this off the key comes up to
            // keyPressEvent, which chooses the button.
            b->setAutoDefault(false);
            ConnectClick(b, c.id);
            return b;
        }
        case ControlKind::CheckBox: {
            auto* b = new CheckBox(text, this);
            ConnectClick(b, c.id);
            return b;
        }
        case ControlKind::ComboBox:
            // The drop-down flag makes the list editable; a list without it offers only its
            // entries.
            return new ComboBox(this, c.id, (c.flags & kDropDown) != 0, this);
        case ControlKind::TrackBar:
            return new TrackBar(this, c.id, this);
        case ControlKind::Progress:
            return new ProgressBar(this);
        case ControlKind::Tab:
            return new TabControl(this, c.id, this);
        case ControlKind::Edit: {
            auto* e = new QLineEdit(text, this);
            e->setReadOnly(c.flags & kReadOnly);
            e->setFrame(true);
            return e;
        }
        case ControlKind::Icon: {
            auto* l = new QLabel(this);
            const QRect r = MapDialogRect(c.x, c.y, c.cx, c.cy);
            l->setPixmap(
                QIcon(QStringLiteral(":/velmora.png")).pixmap(qMin(r.width(), r.height())));
            return l;
        }
    }
    // A kind without a case still gets an empty widget, because BuildControls uses the result
    // without a null check.
    return new QWidget(this);
}

QWidget* Dialog::GetDlgItem(int id) const {
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second;
}

// Picks the setter by the widget's type; an unknown number or a control without text is passed
// over.
void Dialog::SetDlgItemText(int id, const QString& text) {
    QWidget* w = GetDlgItem(id);
    if (auto* l = qobject_cast<QLabel*>(w)) {
        // Slider pages set their value label on each paint of the slider, so an unchanged text
        // must not cause more work.
        if (l->text() != text) l->setText(text);
    } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        b->setText(text);
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
        e->setText(text);
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
        // Changes only the edit field of an editable list; the selected entry stays.
        c->setEditText(text);
    } else if (auto* g = dynamic_cast<GroupBox*>(w)) {
        g->SetTitle(text);
    }
}

QString Dialog::GetDlgItemText(int id) const {
    QWidget* w = GetDlgItem(id);
    if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
    if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
    if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
    if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentText();
    if (auto* g = dynamic_cast<GroupBox*>(w)) return g->Title();
    return {};
}

// The third state needs tristate switched on first. Any `state` other than checked or
// indeterminate clears the box, and a number that is not a check box is ignored.
void Dialog::CheckDlgButton(int id, int state) {
    auto* b = qobject_cast<QCheckBox*>(GetDlgItem(id));
    if (!b) return;
    if (state == BST_INDETERMINATE) {
        b->setTristate(true);
        b->setCheckState(Qt::PartiallyChecked);
    } else {
        b->setTristate(false);
        b->setCheckState(state == BST_CHECKED ? Qt::Checked : Qt::Unchecked);
    }
}

int Dialog::IsDlgButtonChecked(int id) const {
    auto* b = qobject_cast<QCheckBox*>(GetDlgItem(id));
    if (!b) return 0;
    switch (b->checkState()) {
        case Qt::Checked:
            return BST_CHECKED;
        case Qt::PartiallyChecked:
            return BST_INDETERMINATE;
        default:
            return BST_UNCHECKED;
    }
}

// Null for an unknown number or a control of another kind, as in the two lookups below. Pages that
// use the result directly must ask for a number of their own template, after Create.
TrackBar* Dialog::GetTrackBar(int id) const {
    return dynamic_cast<TrackBar*>(GetDlgItem(id));
}
ComboBox* Dialog::GetComboBox(int id) const {
    return dynamic_cast<ComboBox*>(GetDlgItem(id));
}
TabControl* Dialog::GetTabControl(int id) const {
    return dynamic_cast<TabControl*>(GetDlgItem(id));
}

void Dialog::ShowWindow(int command) {
    // Every command other than SW_HIDE simply shows the window.
    setVisible(command != SW_HIDE);
}

void Dialog::MoveWindow(const QRect& rect, bool repaint) {
    setGeometry(rect);
    if (repaint) update();
}

void Dialog::SetTimer(unsigned id, int milliseconds) {
    // A reference into the map, so the timer created below is stored under its id. A second call
    // with the same id restarts that timer with the new interval instead of adding another one.
    QTimer*& t = timers_[id];
    if (!t) {
        t = new QTimer(this);
        QObject::connect(t, &QTimer::timeout, this, [this, id] {
            Notification n;
            n.code = Notify::Timer;
            n.id = 0;
            n.timerId = id;
            SendNotify(n);
        });
    }
    t->start(milliseconds);
}

// Stops the timer but keeps it, connection included, for the next SetTimer with this id; an
// unknown id is ignored.
void Dialog::KillTimer(unsigned id) {
    auto it = timers_.find(id);
    if (it != timers_.end()) it->second->stop();
}

}  // namespace dlg

#include "responsewnd.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QShortcut>
#include <QStyleOption>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "panelsettings.h"
#include "responseplot.h"

namespace {
const char* const kOpenKey = "response/open";
const char* const kGeometryKey = "response/geometry";
constexpr int kMarkOpenDelayMs = 1000;

}  // namespace

// The note under the plot, word-wrapped. A plain label lays its text out afresh for each size it is
// asked and for each paint, seven times before it is first seen; this one lays it out once for
// each width it is given, where the plain one would put each line, and paints that.
class CResponseWnd::Note : public QLabel {
  public:
    explicit Note(QWidget* parent) : QLabel(parent) {
        setWordWrap(true);
        setTextFormat(Qt::PlainText);
        // Shaped once, not at each paint.
        layout_.setCacheEnabled(true);
    }

    void SetText(const QString& text) {
        if (text == this->text()) return;
        setText(text);
        laidOutWidth_ = -1;
    }

    // As wide as eighty characters, as a word-wrapped label asks to be.
    QSize sizeHint() const override {
        const int width = fontMetrics().averageCharWidth() * 80;
        return {width, heightForWidth(width)};
    }
    // Narrower than the plot beside it, it would never be given.
    QSize minimumSizeHint() const override {
        return {fontMetrics().averageCharWidth() * 10, fontMetrics().lineSpacing()};
    }
    int heightForWidth(int width) const override {
        LayOut(width);
        return static_cast<int>(std::ceil(height_));
    }

  protected:
    void changeEvent(QEvent* event) override {
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            laidOutWidth_ = -1;
        QLabel::changeEvent(event);
    }

    void paintEvent(QPaintEvent*) override {
        const QRect r = contentsRect();
        LayOut(r.width());
        QStyleOption option;
        option.initFrom(this);
        QPainter p(this);
        p.setPen(QPen(option.palette.brush(foregroundRole()), 1));
        layout_.draw(&p, QPointF(r.left(), r.top() + (r.height() - height_) / 2));
    }

  private:
    // Lines on whole pixels, a font's leading apart.
    void LayOut(int width) const {
        if (width == laidOutWidth_) return;
        laidOutWidth_ = width;
        QTextOption option;
        option.setWrapMode(QTextOption::WordWrap);
        option.setTextDirection(layoutDirection());
        layout_.setText(text());
        layout_.setFont(font());
        layout_.setTextOption(option);
        const qreal leading = QFontMetricsF(font()).leading();
        height_ = -leading;
        layout_.beginLayout();
        for (QTextLine line = layout_.createLine(); line.isValid(); line = layout_.createLine()) {
            line.setLineWidth(std::max(0, width));
            height_ = std::ceil(height_ + leading);
            line.setPosition(QPointF(0, height_));
            height_ += line.ascent() + line.descent();
        }
        layout_.endLayout();
        height_ = std::max<qreal>(height_, 0);
    }

    mutable QTextLayout layout_;
    mutable int laidOutWidth_ = -1;
    mutable qreal height_ = 0;
};

CResponseWnd::CResponseWnd(QWidget* parent)
    : QWidget(parent, Qt::Window), plot_(new CResponsePlot(this)), note_(new Note(this)) {
    setWindowTitle(tr("Response"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->addWidget(plot_, 1);
    layout->addWidget(note_);
    UpdateNote();

    for (const QKeySequence& keys : {Shortcut(), QKeySequence(Qt::Key_Escape)}) {
        auto* shortcut = new QShortcut(keys, this);
        QObject::connect(shortcut, &QShortcut::activated, this, [this] { close(); });
    }

    resize(sizeHint());
    restoreGeometry(PanelSettings().value(kGeometryKey).toByteArray());
}

CResponseWnd::~CResponseWnd() {
    // Going with the main window as the program ends, while open: opens again next time.
    if (isVisible()) SaveGeometry(true);
}

bool CResponseWnd::WasOpen() {
    return PanelSettings().value(kOpenKey, false).toBool();
}

void CResponseWnd::Open() {
    show();
    raise();
    activateWindow();
}

// Closed, the window only keeps what it is given, and shows it when it opens.
void CResponseWnd::SetEqualiser(const int32_t* block) {
    if (!block) return;
    equaliser_.emplace();
    std::copy_n(block, equaliser_->size(), equaliser_->begin());
    if (isVisible()) FeedPlot();
}

void CResponseWnd::SetCanceller(const int32_t* filterWords, int lowPassHz, int highPassHz) {
    hasFilters_ = filterWords != nullptr;
    if (filterWords) std::copy_n(filterWords, filterWords_.size(), filterWords_.begin());
    lowPassHz_ = lowPassHz;
    highPassHz_ = highPassHz;
    if (isVisible()) FeedPlot();
}

void CResponseWnd::FeedPlot() {
    if (equaliser_ && plot_->SetEqualiser(*equaliser_)) UpdateNote();
    plot_->SetCanceller(hasFilters_ ? filterWords_.data() : nullptr, lowPassHz_, highPassHz_);
}

void CResponseWnd::showEvent(QShowEvent* event) {
    FeedPlot();
    QWidget::showEvent(event);
    closing_ = false;
    // Written a while after the window is up, so that the settings file's write, which waits for
    // the disk, is no part of opening it; hiding writes it too.
    QTimer::singleShot(kMarkOpenDelayMs, this, [this] {
        if (isVisible()) PanelSettings().setValue(kOpenKey, true);
    });
}

// Hidden with the main window as the program ends, the window stays marked open and opens again
// next time, where it stood; only closing it marks it closed.
void CResponseWnd::hideEvent(QHideEvent* event) {
    SaveGeometry(!closing_);
    QWidget::hideEvent(event);
}

void CResponseWnd::closeEvent(QCloseEvent* event) {
    closing_ = true;
    PanelSettings().setValue(kOpenKey, false);
    QWidget::closeEvent(event);
}

void CResponseWnd::SaveGeometry(bool markOpen) const {
    // One write of the file for both.
    QSettings settings = PanelSettings();
    settings.setValue(kGeometryKey, saveGeometry());
    if (markOpen) settings.setValue(kOpenKey, true);
}

void CResponseWnd::UpdateNote() {
    QString text = tr(
        "Nominal curve of the Pre Filter settings as textbook filters at 48 kHz; the processor's "
        "own filters may differ. Red: the feedback canceller's notch filters; shaded: its "
        "working band.");
    if (plot_->Equaliser().outOfRange) {
        text += tr(" Some settings lie outside their ranges and are drawn at their limits.");
    }
    note_->SetText(text);
}

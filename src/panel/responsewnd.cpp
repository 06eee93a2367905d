#include "responsewnd.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QSettings>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <span>

#include "responseplot.h"

namespace {
const char* const kOpenKey = "response/open";
const char* const kGeometryKey = "response/geometry";
constexpr int kMarkOpenDelayMs = 1000;
constexpr int kPrepareDelayMs = 300;
constexpr int kBusyRetryMs = 20;

// The program's own settings file, ~/.config/velmora/velmora.conf, whatever organisation name the
// application carries for the framework.
QSettings Settings() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("velmora"),
                     QStringLiteral("velmora"));
}

// The note under the plot. Laying out its wrapped lines costs more than the whole plot's copy
// to the screen, so a closed window paints it once beforehand and its paints copy that.
class NoteLabel : public QLabel {
  public:
    using QLabel::QLabel;

    void Prepare() {
        const qreal dpr = devicePixelRatioF();
        if (Ready() || width() <= 0 || height() <= 0) return;
        picture_ = QPixmap(size() * dpr);
        picture_.setDevicePixelRatio(dpr);
        // The window's own background, which the label leaves showing.
        picture_.fill(palette().color(QPalette::Window));
        painting_ = true;
        render(&picture_, QPoint(), QRegion(), RenderFlags());
        painting_ = false;
        pictureKey_ = Key();
    }

    // Whether the picture shows the label as it is now.
    bool Ready() const { return !picture_.isNull() && pictureKey_ == Key(); }

  protected:
    void paintEvent(QPaintEvent* event) override {
        if (painting_ || !Ready()) {
            QLabel::paintEvent(event);
            return;
        }
        QPainter(this).drawPixmap(0, 0, picture_);
    }

  private:
    // What the picture shows: the text as it was laid out then, in those colours and that font.
    QString Key() const {
        return QStringLiteral("%1|%2|%3|%4|%5x%6@%7")
            .arg(text(), font().key())
            .arg(palette().cacheKey())
            .arg(isEnabled())
            .arg(width())
            .arg(height())
            .arg(devicePixelRatioF());
    }

    QPixmap picture_;
    QString pictureKey_;
    bool painting_ = false;
};

}  // namespace

CResponseWnd::CResponseWnd(QWidget* parent)
    : QWidget(parent, Qt::Window), plot_(new CResponsePlot(this)), note_(new NoteLabel(this)) {
    setWindowTitle(tr("Response"));
    note_->setWordWrap(true);
    note_->setTextFormat(Qt::PlainText);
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
    restoreGeometry(Settings().value(kGeometryKey).toByteArray());

    // While closed, the window gets ready to open once the program has been idle a moment.
    prepare_ = new QTimer(this);
    prepare_->setSingleShot(true);
    // A step at a time, the event loop serving what else came between the steps.
    QObject::connect(prepare_, &QTimer::timeout, this, [this] {
        // The main window's work with the processor comes first.
        if (busy_ && busy_()) {
            prepare_->start(kBusyRetryMs);
            return;
        }
        if (Prepare(true)) prepare_->start(0);
    });
    prepare_->start(kPrepareDelayMs);
}

CResponseWnd::~CResponseWnd() {
    // Going with the main window as the program ends, while open: opens again next time.
    if (isVisible()) SaveGeometry(true);
}

bool CResponseWnd::WasOpen() {
    return Settings().value(kOpenKey, false).toBool();
}

void CResponseWnd::Open() {
    show();
    raise();
    activateWindow();
}

void CResponseWnd::SetEqualiser(const int32_t* block) {
    if (!block) return;
    if (!plot_->SetEqualiser(
            std::span<const int32_t, velmora::kEqEntries>(block, velmora::kEqEntries)))
        return;
    UpdateNote();
    PrepareSoon();
}

void CResponseWnd::SetCanceller(const int32_t* filterWords, int lowPassHz, int highPassHz) {
    if (plot_->SetCanceller(filterWords, lowPassHz, highPassHz)) PrepareSoon();
}

void CResponseWnd::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    closing_ = false;
    // Written a while after the window is up, so that the settings file's write, which waits for
    // the disk, is no part of opening it; hiding writes it too.
    QTimer::singleShot(kMarkOpenDelayMs, this, [this] {
        if (isVisible()) Settings().setValue(kOpenKey, true);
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
    Settings().setValue(kOpenKey, false);
    QWidget::closeEvent(event);
}

bool CResponseWnd::Prepare(bool oneStep) {
    if (isVisible()) return false;
    // The layout places the plot where showing would, the native window is made, and the plot
    // paints its caches: opening then only copies them to the screen.
    if (!testAttribute(Qt::WA_WState_Polished)) {
        ensurePolished();
        if (oneStep) return true;
    }
    if (!testAttribute(Qt::WA_WState_Created)) {
        create();
        if (oneStep) return true;
    }
    if (layout()) layout()->activate();
    auto* note = static_cast<NoteLabel*>(note_);
    if (!note->Ready()) {
        note->Prepare();
        // A note that cannot be painted (no room) does not hold the plot up.
        if (oneStep && note->Ready()) return true;
    }
    return plot_->Prepare(oneStep);
}

void CResponseWnd::PrepareSoon() {
    if (!isVisible() && !prepare_->isActive()) prepare_->start(kPrepareDelayMs);
}

void CResponseWnd::SaveGeometry(bool markOpen) const {
    // One write of the file for both.
    QSettings settings = Settings();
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
    note_->setText(text);
}

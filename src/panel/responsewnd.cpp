#include "responsewnd.h"

#include <QCloseEvent>
#include <QLabel>
#include <QSettings>
#include <QShortcut>
#include <QVBoxLayout>
#include <span>

#include "responseplot.h"

namespace {
const char* const kOpenKey = "response/open";
const char* const kGeometryKey = "response/geometry";
}  // namespace

CResponseWnd::CResponseWnd(QWidget* parent)
    : QWidget(parent, Qt::Window), plot_(new CResponsePlot(this)), note_(new QLabel(this)) {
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
    QSettings settings;
    restoreGeometry(settings.value(kGeometryKey).toByteArray());
}

CResponseWnd::~CResponseWnd() {
    if (isVisible()) SaveGeometry();
}

bool CResponseWnd::WasOpen() {
    return QSettings().value(kOpenKey, false).toBool();
}

void CResponseWnd::Open() {
    show();
    raise();
    activateWindow();
}

void CResponseWnd::SetEqualiser(const int32_t* block) {
    if (!block) return;
    plot_->SetEqualiser(std::span<const int32_t, velmora::kEqEntries>(block, velmora::kEqEntries));
    UpdateNote();
}

void CResponseWnd::SetCanceller(const int32_t* filterWords, int lowPassHz, int highPassHz) {
    plot_->SetCanceller(filterWords, lowPassHz, highPassHz);
}

void CResponseWnd::showEvent(QShowEvent* event) {
    QSettings().setValue(kOpenKey, true);
    QWidget::showEvent(event);
}

// Hidden with the main window as the program ends, the window stays marked open and opens again
// next time, where it stood; only closing it marks it closed.
void CResponseWnd::hideEvent(QHideEvent* event) {
    SaveGeometry();
    QWidget::hideEvent(event);
}

void CResponseWnd::closeEvent(QCloseEvent* event) {
    QSettings().setValue(kOpenKey, false);
    QWidget::closeEvent(event);
}

void CResponseWnd::SaveGeometry() const {
    QSettings().setValue(kGeometryKey, saveGeometry());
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

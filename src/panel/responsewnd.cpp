#include "responsewnd.h"

#include <QCloseEvent>
#include <QLabel>
#include <QSettings>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>
#include <span>

#include "responseplot.h"

namespace {
const char* const kOpenKey = "response/open";
const char* const kGeometryKey = "response/geometry";

// The program's own settings file, ~/.config/velmora/velmora.conf, whatever organisation name the
// application carries for the framework.
QSettings Settings() {
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("velmora"),
                     QStringLiteral("velmora"));
}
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
    restoreGeometry(Settings().value(kGeometryKey).toByteArray());
}

CResponseWnd::~CResponseWnd() {
    if (isVisible()) SaveGeometry();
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
    plot_->SetEqualiser(std::span<const int32_t, velmora::kEqEntries>(block, velmora::kEqEntries));
    UpdateNote();
}

void CResponseWnd::SetCanceller(const int32_t* filterWords, int lowPassHz, int highPassHz) {
    plot_->SetCanceller(filterWords, lowPassHz, highPassHz);
}

void CResponseWnd::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Written once the window is up: the settings file's write is no part of opening it.
    QTimer::singleShot(0, this, [this] {
        if (isVisible()) Settings().setValue(kOpenKey, true);
    });
}

// Hidden with the main window as the program ends, the window stays marked open and opens again
// next time, where it stood; only closing it marks it closed.
void CResponseWnd::hideEvent(QHideEvent* event) {
    SaveGeometry();
    QWidget::hideEvent(event);
}

void CResponseWnd::closeEvent(QCloseEvent* event) {
    Settings().setValue(kOpenKey, false);
    QWidget::closeEvent(event);
}

void CResponseWnd::SaveGeometry() const {
    Settings().setValue(kGeometryKey, saveGeometry());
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

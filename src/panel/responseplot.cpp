#include "responseplot.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <numeric>
#include <utility>

#include "core/vectorstate.h"

namespace {

constexpr double kLeft = 46, kTop = 10, kRight = 14, kBottom = 26;
constexpr double kGridStepDb = 6;
constexpr double kNotchPickPixels = 6;
// Curves are clipped to the plot; levels far beyond it are held short of infinity for the painter.
constexpr double kDrawLimitDb = 4 * CResponsePlot::kRangeDb;

const double kLabelledHz[] = {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};

bool Dark(const QPalette& p) {
    return p.color(QPalette::Base).lightness() < 128;
}

QColor WithAlpha(QColor c, int alpha) {
    c.setAlpha(alpha);
    return c;
}

QColor NotchColour(const QPalette& p) {
    return Dark(p) ? QColor(255, 96, 96) : QColor(215, 0, 0);
}

QString FrequencyText(double hz) {
    // Decided on the rounded value, so that 999.9996 Hz reads 1.00 kHz, not 1000 Hz.
    if (std::round(hz) < 1000) return QStringLiteral("%1 Hz").arg(hz, 0, 'f', 0);
    const double khz = hz / 1000;
    return QStringLiteral("%1 kHz").arg(khz, 0, 'f', std::round(khz * 100) < 1000 ? 2 : 1);
}

QString AxisFrequencyText(double hz) {
    return hz < 1000 ? QString::number(hz) : QStringLiteral("%1k").arg(hz / 1000);
}

QString LevelText(double db) {
    // No "-0.0" for a level that rounds to nothing.
    const double shown = std::abs(db) < 0.05 ? 0 : db;
    return QStringLiteral("%1 dB").arg(shown, 0, 'f', 1).prepend(shown > 0 ? "+" : "");
}

// The equaliser at its defaults, so the plot shows something sensible before the page reports.
std::array<int32_t, velmora::kEqEntries> DefaultBlock() {
    std::array<int32_t, velmora::kEqEntries> block{};
    const auto& entries = velmora::EqTable().entries;
    for (size_t i = 0; i < block.size() && i < entries.size(); ++i) {
        block[i] = entries[i].range.byDefault;
    }
    return block;
}

// The painter hands a fill of more than about a hundred spans to its thread pool and waits for
// it, which on a machine of two cores costs several times the fill: a tall thin fill (up to three
// spans a row) goes in pieces of this many rows.
constexpr int kRowsPerFill = 30;

// An antialiased fill of `r`, in pieces split at whole rows, which cover each pixel as one fill
// would.
void FillInPieces(QPainter& p, const QRectF& r, const QColor& colour) {
    for (double y = r.top(); y < r.bottom();) {
        const double next = std::min(r.bottom(), std::floor(y) + kRowsPerFill);
        p.fillRect(QRectF(r.left(), y, r.width(), next - y), colour);
        y = next;
    }
}

constexpr double kThickTolerancePixels = 0.1;
// The thick line is simplified within pieces of this many points.
constexpr size_t kPieceLength = 32;

// Which points of a line to keep so that it strays from the whole by at most `tolerance`
// (Douglas and Peucker's way); all of them for a tolerance of 0.
std::vector<bool> KeptPoints(const std::vector<QPointF>& points, double tolerance) {
    std::vector<bool> keep(points.size(), tolerance <= 0);
    if (points.size() < 3 || tolerance <= 0) return std::vector<bool>(points.size(), true);
    keep.front() = keep.back() = true;
    std::vector<std::pair<size_t, size_t>> spans = {{0, points.size() - 1}};
    while (!spans.empty()) {
        const auto [first, last] = spans.back();
        spans.pop_back();
        const QPointF a = points[first], d = points[last] - a;
        const double length = std::hypot(d.x(), d.y());
        double farthest = 0;
        size_t at = 0;
        for (size_t i = first + 1; i < last; ++i) {
            const QPointF v = points[i] - a;
            const double off = length > 0 ? std::abs(d.y() * v.x() - d.x() * v.y()) / length
                                          : std::hypot(v.x(), v.y());
            if (off > farthest) {
                farthest = off;
                at = i;
            }
        }
        if (farthest <= tolerance) continue;
        keep[at] = true;
        spans.push_back({first, at});
        spans.push_back({at, last});
    }
    return keep;
}

QFont SmallFont(const QFont& font) {
    QFont small = font;
    small.setPointSizeF(std::max(6.0, font.pointSizeF() * 0.85));
    return small;
}

QString NotchLabelText(int filter, const velmora::Notch& notch, bool below) {
    return below ? QStringLiteral("F%1 %2").arg(filter + 1).arg(notch.depthDb)
                 : QStringLiteral("F%1").arg(filter + 1);
}

bool SameBand(const velmora::EqBand& a, const velmora::EqBand& b) {
    return a.kind == b.kind && a.frequencyHz == b.frequencyHz && a.q == b.q && a.gainDb == b.gainDb;
}

QString BandName(int band) {
    if (band == 0) return QStringLiteral("LPF");
    if (band == 1) return QStringLiteral("HPF");
    return QStringLiteral("B%1").arg(band - 1);
}

// For screen readers the plot is a table: one cell for each column of CResponsePlot::TableRows,
// under a row of column headers. Cells are made as they are asked for and read the plot afresh.
class PlotAccessible;

class PlotCell : public QAccessibleInterface, public QAccessibleTableCellInterface {
  public:
    PlotCell(const PlotAccessible* table, int row, int column)
        : table_(table), row_(row), column_(column) {}

    bool isValid() const override;
    QObject* object() const override { return nullptr; }
    QWindow* window() const override;
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override;
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override;
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override;
    QAccessible::Role role() const override {
        return row_ < 0 ? QAccessible::ColumnHeader : QAccessible::Cell;
    }
    QAccessible::State state() const override {
        QAccessible::State s;
        s.readOnly = true;
        return s;
    }
    void* interface_cast(QAccessible::InterfaceType t) override {
        return t == QAccessible::TableCellInterface
                   ? static_cast<QAccessibleTableCellInterface*>(this)
                   : nullptr;
    }

    bool isSelected() const override { return false; }
    QList<QAccessibleInterface*> columnHeaderCells() const override;
    QList<QAccessibleInterface*> rowHeaderCells() const override { return {}; }
    int columnIndex() const override { return column_; }
    int rowIndex() const override { return row_; }
    int columnExtent() const override { return 1; }
    int rowExtent() const override { return 1; }
    QAccessibleInterface* table() const override;

  private:
    const PlotAccessible* table_;
    int row_;  // -1: the column's header
    int column_;
};

class PlotAccessible : public QAccessibleWidget, public QAccessibleTableInterface {
  public:
    explicit PlotAccessible(CResponsePlot* plot) : QAccessibleWidget(plot, QAccessible::Table) {}
    ~PlotAccessible() override { ForgetCells(); }

    const CResponsePlot* Plot() const { return static_cast<const CResponsePlot*>(widget()); }
    // Read afresh each time: the plot changes without telling an interface nobody asked for.
    std::vector<QStringList> Rows() const { return Plot()->TableRows(); }

    // A cell, or a column header for row -1; made once and kept until the rows change.
    QAccessibleInterface* Cell(int row, int column) const {
        if (column < 0 || column >= columnCount() || row < -1 || row >= rowCount()) return nullptr;
        QAccessible::Id& id = cells_[{row, column}];
        if (id == 0) id = QAccessible::registerAccessibleInterface(new PlotCell(this, row, column));
        return QAccessible::accessibleInterface(id);
    }

    void* interface_cast(QAccessible::InterfaceType t) override {
        if (t == QAccessible::TableInterface) return static_cast<QAccessibleTableInterface*>(this);
        return QAccessibleWidget::interface_cast(t);
    }
    // The header row first, then the rows' cells.
    int childCount() const override { return (rowCount() + 1) * columnCount(); }
    QAccessibleInterface* child(int index) const override {
        if (index < 0 || index >= childCount()) return nullptr;
        return Cell(index / columnCount() - 1, index % columnCount());
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        const auto* cell = const_cast<QAccessibleInterface*>(child)->tableCellInterface();
        if (!cell || cell->table() != this) return -1;
        return (cell->rowIndex() + 1) * columnCount() + cell->columnIndex();
    }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    QAccessibleInterface* caption() const override { return nullptr; }
    QAccessibleInterface* summary() const override { return nullptr; }
    QAccessibleInterface* cellAt(int row, int column) const override {
        return row < 0 ? nullptr : Cell(row, column);
    }
    int selectedCellCount() const override { return 0; }
    QList<QAccessibleInterface*> selectedCells() const override { return {}; }
    QString columnDescription(int column) const override {
        return CResponsePlot::TableHeader().value(column);
    }
    QString rowDescription(int row) const override {
        const std::vector<QStringList> rows = Rows();
        return row >= 0 && row < static_cast<int>(rows.size())
                   ? rows[static_cast<size_t>(row)].value(0)
                   : QString();
    }
    int selectedColumnCount() const override { return 0; }
    int selectedRowCount() const override { return 0; }
    int columnCount() const override {
        return static_cast<int>(CResponsePlot::TableHeader().size());
    }
    int rowCount() const override { return static_cast<int>(Rows().size()); }
    QList<int> selectedColumns() const override { return {}; }
    QList<int> selectedRows() const override { return {}; }
    bool isColumnSelected(int) const override { return false; }
    bool isRowSelected(int) const override { return false; }
    bool selectRow(int) override { return false; }
    bool selectColumn(int) override { return false; }
    bool unselectRow(int) override { return false; }
    bool unselectColumn(int) override { return false; }
    // The plot's bands or notches changed: read them again, and make cells anew.
    void modelChange(QAccessibleTableModelChangeEvent*) override { ForgetCells(); }

  private:
    void ForgetCells() {
        for (const auto& [place, id] : cells_) QAccessible::deleteAccessibleInterface(id);
        cells_.clear();
    }

    mutable std::map<std::pair<int, int>, QAccessible::Id> cells_;
};

bool PlotCell::isValid() const {
    return table_->isValid() && row_ < table_->rowCount() && column_ < table_->columnCount();
}

QWindow* PlotCell::window() const {
    return table_->window();
}

QAccessibleInterface* PlotCell::parent() const {
    return const_cast<PlotAccessible*>(table_);
}

QAccessibleInterface* PlotCell::table() const {
    return const_cast<PlotAccessible*>(table_);
}

QString PlotCell::text(QAccessible::Text t) const {
    if (t != QAccessible::Name || !isValid()) return {};
    if (row_ < 0) return CResponsePlot::TableHeader().value(column_);
    const std::vector<QStringList> rows = table_->Rows();
    return rows[static_cast<size_t>(row_)].value(column_);
}

QRect PlotCell::rect() const {
    return table_->rect();
}

QList<QAccessibleInterface*> PlotCell::columnHeaderCells() const {
    if (row_ < 0) return {};
    return {table_->Cell(-1, column_)};
}

QAccessibleInterface* PlotFactory(const QString&, QObject* object) {
    auto* plot = dynamic_cast<CResponsePlot*>(object);
    return plot ? new PlotAccessible(plot) : nullptr;
}

}  // namespace

CResponsePlot::CResponsePlot(QWidget* parent)
    : QWidget(parent), frequencies_(velmora::LogFrequencies(kPoints, kLowHz, kHighHz)) {
    setMouseTracking(true);
    setAutoFillBackground(false);
    // Every pixel is painted from the caches; nothing beneath needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    static const bool accessible = (QAccessible::installFactory(PlotFactory), true);
    (void)accessible;
    setAccessibleName(tr("Response"));
    SetEqualiser(DefaultBlock());
}

bool CResponsePlot::SetEqualiser(std::span<const int32_t, velmora::kEqEntries> block) {
    if (decoded_ && std::equal(block.begin(), block.end(), block_.begin())) return false;
    const bool first = !decoded_;
    decoded_ = true;
    const velmora::EqSettings before = settings_;
    std::copy(block.begin(), block.end(), block_.begin());
    settings_ = velmora::DecodeEqualiser(block_);
    // A slider moves one band: the others' faint curves stay cached while it moves. The curve
    // itself is brought up to date when it is painted; a closed window computes nothing.
    int changed = 0, moved = -1;
    for (int b = 0; b < velmora::kEqBands; ++b) {
        if (!first && SameBand(before.bands[b], settings_.bands[b])) continue;
        staleBands_ |= 1u << b;
        bandPathStale_[b] = true;
        ++changed;
        moved = b;
    }
    if (changed > 1 || (changed == 1 && moved != liveBand_)) {
        liveBand_ = changed == 1 ? moved : -1;
        OthersStale();
    }
    curveStale_ = true;
    totalPathStale_ = true;
    // The dashed sum of Bypass shifts its dashes along the whole line with any change.
    // A scene painted only in part so far starts again: its painted parts show the old line.
    if (othersStale_ || sceneStale_ || settings_.bypass || before.bypass != settings_.bypass) {
        SceneStale();
    } else {
        liveMoved_ = true;
    }
    const QRegion readoutBefore = ReadoutRegion();
    UpdateHover(hoverAt_);
    RepaintChange(readoutBefore);
    if (first || before.bypass != settings_.bypass) {
        setAccessibleDescription(
            settings_.bypass
                ? tr("The equaliser's bands, in Bypass, and the feedback canceller's "
                     "notch filters")
                : tr("The equaliser's bands and the feedback canceller's notch filters"));
    }
    TellScreenReaders();
    return true;
}

bool CResponsePlot::SetCanceller(const int32_t* filterWords, int lowPassHz, int highPassHz) {
    std::vector<Marker> markers;
    for (int i = 0; filterWords && i < kNotches; ++i) {
        if (auto n = velmora::NotchFromWord(static_cast<uint32_t>(filterWords[i]))) {
            markers.push_back({i, *n});
        }
    }
    const bool sameMarkers = std::equal(markers.begin(), markers.end(), markers_.begin(),
                                        markers_.end(), [](const Marker& a, const Marker& b) {
                                            return a.filter == b.filter &&
                                                   a.notch.frequencyHz == b.notch.frequencyHz &&
                                                   a.notch.depthDb == b.notch.depthDb;
                                        });
    const bool sameBand = lowPassHz == lowPassHz_ && highPassHz == highPassHz_;
    // Called on every tick; most ticks change nothing.
    if (sameMarkers && sameBand) return false;
    markers_ = std::move(markers);
    notchesStale_ = true;
    if (!sameBand) {
        lowPassHz_ = lowPassHz;
        highPassHz_ = highPassHz;
        backgroundStale_ = true;
        OthersStale();
        backgroundPart_ = 0;
    }
    SceneStale();
    LayOutLabels();
    UpdateHover(hoverAt_);
    update();
    if (!sameMarkers) TellScreenReaders();
    return true;
}

QRectF CResponsePlot::PlotArea() const {
    return QRectF(kLeft, kTop, std::max(1.0, width() - kLeft - kRight),
                  std::max(1.0, height() - kTop - kBottom));
}

double CResponsePlot::XOf(double frequencyHz) const {
    const QRectF a = PlotArea();
    return a.left() + a.width() * std::log(frequencyHz / kLowHz) / std::log(kHighHz / kLowHz);
}

double CResponsePlot::YOf(double levelDb) const {
    const QRectF a = PlotArea();
    return a.top() + a.height() * (kRangeDb - levelDb) / (2 * kRangeDb);
}

double CResponsePlot::FrequencyAt(double x) const {
    const QRectF a = PlotArea();
    return kLowHz * std::pow(kHighHz / kLowHz, (x - a.left()) / a.width());
}

void CResponsePlot::resizeEvent(QResizeEvent* event) {
    // A hidden widget hears of its size only as it is shown: caches painted at that size while it
    // was hidden stay good.
    if (event->size() != laidOutFor_) InvalidateAll();
    QWidget::resizeEvent(event);
}

void CResponsePlot::changeEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::PaletteChange:
        case QEvent::FontChange:
        case QEvent::StyleChange:
            InvalidateAll();
            update();
            break;
        default:
            break;
    }
    QWidget::changeEvent(event);
}

void CResponsePlot::InvalidateAll() {
    laidOutFor_ = size();
    backgroundStale_ = notchesStale_ = true;
    OthersStale();
    SceneStale();
    backgroundPart_ = 0;
    paintDirect_ = true;
    bandPathStale_.fill(true);
    totalPathStale_ = true;
    xs_.clear();
    LayOutLabels();
    UpdateHover(hoverAt_);
}

void CResponsePlot::mouseMoveEvent(QMouseEvent* event) {
    // Only where the readout was and where it goes.
    const QRegion before = ReadoutRegion();
    UpdateHover(event->position());
    update(before | ReadoutRegion());
}

void CResponsePlot::leaveEvent(QEvent*) {
    const QRegion before = ReadoutRegion();
    UpdateHover(std::nullopt);
    update(before);
}

void CResponsePlot::UpdateHover(std::optional<QPointF> at) {
    hoverAt_ = at;
    hoverText_.clear();
    if (!at || !PlotArea().contains(*at)) return;
    const double hz = FrequencyAt(at->x());
    hoverText_ = QStringLiteral("%1   %2").arg(FrequencyText(hz),
                                               LevelText(velmora::EqLevelDb(settings_, hz)));
    if (settings_.bypass) hoverText_ += tr(" (Bypass)");
    // The nearest notch filter under the pointer, if any.
    const Marker* nearest = nullptr;
    double nearestPixels = kNotchPickPixels;
    for (const Marker& m : markers_) {
        const double d = std::abs(XOf(m.notch.frequencyHz) - at->x());
        if (d <= nearestPixels) {
            nearest = &m;
            nearestPixels = d;
        }
    }
    if (nearest) {
        hoverText_ += QStringLiteral("\nF%1: %2 Hz, %3 dB")
                          .arg(nearest->filter + 1)
                          .arg(nearest->notch.frequencyHz)
                          .arg(nearest->notch.depthDb);
    }
}

QRegion CResponsePlot::ReadoutRegion() const {
    if (hoverText_.isEmpty()) return {};
    const QRectF area = PlotArea();
    const double x = hoverAt_->x();
    const QFontMetricsF fm(SmallFont(font()));
    const QRectF box =
        fm.boundingRect(QRectF(0, 0, 400, 100), Qt::AlignLeft, hoverText_).adjusted(-6, -4, 6, 4);
    QPointF at(x + 12, area.top() + 8);
    if (at.x() + box.width() > area.right()) at.setX(x - 12 - box.width());
    // A pixel of room each side for antialiasing.
    QRegion region(QRectF(x - 2, area.top() - 1, 4, area.height() + 2).toAlignedRect());
    region += box.translated(at - box.topLeft()).adjusted(-2, -2, 2, 2).toAlignedRect();
    const double level = velmora::EqLevelDb(settings_, FrequencyAt(x));
    if (std::isfinite(level) && std::abs(level) <= kRangeDb)
        region += QRectF(x - 6, YOf(level) - 6, 12, 12).toAlignedRect();
    return region & area.adjusted(-1, -1, 1, 1).toAlignedRect();
}

void CResponsePlot::DrawReadout(QPainter& p) const {
    if (hoverText_.isEmpty()) return;
    const QPalette& pal = palette();
    const QColor text = pal.color(QPalette::Text);
    const QRectF area = PlotArea();
    const QFontMetricsF fm(p.font());
    const double x = hoverAt_->x();
    p.save();
    // Inside the frame, which the scene under it holds already.
    p.setClipRect(area.adjusted(1, 1, -1, -1));
    // The dotted line costs the painter a dot at a time: painted once for where it falls within
    // a pixel, and copied.
    const QPoint lineAt(static_cast<int>(std::floor(x)) - 1, static_cast<int>(area.top()) - 1);
    const qreal dpr = p.device()->devicePixelRatio();
    const QColor dots = WithAlpha(text, 140);
    const double within = x - std::floor(x);
    if (readoutLine_.isNull() || readoutLineWithin_ != within ||
        readoutLine_.devicePixelRatio() != dpr || readoutLineColour_ != dots ||
        readoutLineArea_ != area) {
        readoutLine_ = QImage(QSizeF(QSizeF(3, area.height() + 2) * dpr).toSize(),
                              QImage::Format_ARGB32_Premultiplied);
        readoutLine_.setDevicePixelRatio(dpr);
        readoutLine_.fill(Qt::transparent);
        QPainter line(&readoutLine_);
        line.setRenderHint(QPainter::Antialiasing);
        line.translate(-lineAt);
        line.setClipRect(area.adjusted(1, 1, -1, -1));
        line.setPen(QPen(dots, 1, Qt::DotLine));
        line.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        readoutLineWithin_ = within;
        readoutLineColour_ = dots;
        readoutLineArea_ = area;
    }
    // Under the clip of the exposed region a copy is a fill like any other: in pieces of rows.
    const int lineRows = static_cast<int>(std::lround(readoutLine_.height() / dpr));
    for (int row = 0; row < lineRows; row += kRowsPerFill) {
        const QRectF piece(0, row, 3, std::min(kRowsPerFill, lineRows - row));
        p.drawImage(piece.translated(lineAt), readoutLine_,
                    QRectF(piece.topLeft() * dpr, piece.size() * dpr));
    }
    const double level = velmora::EqLevelDb(settings_, FrequencyAt(x));
    if (std::isfinite(level) && std::abs(level) <= kRangeDb) {
        p.setPen(Qt::NoPen);
        p.setBrush(pal.color(QPalette::Highlight));
        p.drawEllipse(QPointF(x, YOf(level)), 4, 4);
    }
    const QRectF box =
        fm.boundingRect(QRectF(0, 0, 400, 100), Qt::AlignLeft, hoverText_).adjusted(-6, -4, 6, 4);
    QPointF at(x + 12, area.top() + 8);
    if (at.x() + box.width() > area.right()) at.setX(x - 12 - box.width());
    const QRectF placed = box.translated(at - box.topLeft());
    p.setPen(QPen(WithAlpha(text, 90), 1));
    p.setBrush(pal.color(QPalette::ToolTipBase));
    p.drawRoundedRect(placed, 3, 3);
    p.setPen(pal.color(QPalette::ToolTipText));
    p.drawText(placed.adjusted(6, 4, -6, -4), Qt::AlignLeft, hoverText_);
    p.restore();
}

// Each label goes right of its marker's head, or left where the plot ends; when that covers
// another label or a head, to the other side, then one line up or down (further would part it
// from its head); a filter with no free place joins the label of the nearest filter ("F2, F4")
// where that still fits, and is otherwise named by the readout alone.
void CResponsePlot::LayOutLabels() {
    labels_.clear();
    const QRectF area = PlotArea();
    const QFontMetricsF fm(SmallFont(font()));
    std::vector<const Marker*> byFrequency;
    for (const Marker& m : markers_) byFrequency.push_back(&m);
    std::stable_sort(byFrequency.begin(), byFrequency.end(), [](const Marker* a, const Marker* b) {
        return a->notch.frequencyHz < b->notch.frequencyHz;
    });
    auto below = [](const Marker* m) { return m->notch.depthDb < -kRangeDb; };
    // Each marker's head; labels keep clear of the heads as well as of each other.
    auto head = [&](const Marker* m) {
        const double x = XOf(m->notch.frequencyHz);
        return below(m) ? QRectF(x - 4, area.bottom() - 8, 8, 8)
                        : QRectF(x - 3.5, YOf(m->notch.depthDb) - 3.5, 7, 7);
    };
    std::vector<QRectF> heads;
    for (const Marker* m : byFrequency) heads.push_back(head(m));
    struct Anchor {
        QRectF head;
        bool below;
    };
    std::vector<Anchor> anchors;  // of labels_, by index
    auto collides = [&](const QRectF& box, const QRectF& ownHead, int skipLabel) {
        for (const QRectF& h : heads)
            if (h != ownHead && h.intersects(box)) return true;
        for (size_t i = 0; i < labels_.size(); ++i)
            if (static_cast<int>(i) != skipLabel && labels_[i].box.intersects(box)) return true;
        return false;
    };
    // The first free place for a label of that text at that head, if any.
    auto place = [&](const QString& text, const QRectF& h, bool deep,
                     int skipLabel) -> std::optional<QRectF> {
        const QSizeF size(fm.horizontalAdvance(text) + 4, fm.height());
        const double right = h.right() + 2, left = h.left() - 2 - size.width();
        const bool rightFits = right + size.width() <= area.right();
        const double top = deep ? h.top() - size.height() - 2 : h.center().y() - size.height() / 2;
        for (int step = 0; step <= 2; ++step) {
            // 0, one line up, one down, two up, ...
            const int lines = (step + 1) / 2 * (step % 2 ? -1 : 1);
            const double y = top + lines * (size.height() + 1);
            if (step > 0 && (y < area.top() || y + size.height() > area.bottom())) continue;
            for (const double x : {rightFits ? right : left, rightFits ? left : right}) {
                const QRectF box(QPointF(x, y), size);
                if (x < area.left() || x + size.width() > area.right()) continue;
                if (!collides(box, h, skipLabel)) return box;
            }
        }
        return std::nullopt;
    };
    for (size_t k = 0; k < byFrequency.size(); ++k) {
        const Marker* m = byFrequency[k];
        const QString text = NotchLabelText(m->filter, m->notch, below(m));
        if (const auto box = place(text, heads[k], below(m), -1)) {
            labels_.push_back({text, *box, {m->filter}});
            anchors.push_back({heads[k], below(m)});
            continue;
        }
        // Joined to the label of the filter with the nearest head.
        int nearest = -1;
        double distance = 0;
        for (size_t i = 0; i < labels_.size(); ++i) {
            const double d = std::abs(anchors[i].head.center().x() - heads[k].center().x()) +
                             std::abs(anchors[i].head.center().y() - heads[k].center().y());
            if (nearest < 0 || d < distance) {
                nearest = static_cast<int>(i);
                distance = d;
            }
        }
        if (nearest < 0) continue;
        NotchLabel& joined = labels_[static_cast<size_t>(nearest)];
        const QString together = joined.text + QStringLiteral(", ") + text;
        if (const auto box = place(together, anchors[static_cast<size_t>(nearest)].head,
                                   anchors[static_cast<size_t>(nearest)].below, nearest)) {
            joined.text = together;
            joined.box = *box;
            joined.filters.push_back(m->filter);
        }
    }
}

QPixmap CResponsePlot::NewCache() const {
    const qreal dpr = devicePixelRatioF();
    QPixmap pixmap(size() * dpr);
    pixmap.setDevicePixelRatio(dpr);
    return pixmap;
}

void CResponsePlot::PaintBackground(QPainter& p, int part) const {
    const QPalette& pal = palette();
    const QRectF area = PlotArea();
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(SmallFont(font()));
    if (part < 0 || part == 0) {
        p.fillRect(rect(), pal.color(QPalette::Window));
        p.fillRect(area, pal.color(QPalette::Base));
        // The canceller's working band.
        if (highPassHz_ < lowPassHz_) {
            const double x0 = XOf(std::clamp<double>(highPassHz_, kLowHz, kHighHz));
            const double x1 = XOf(std::clamp<double>(lowPassHz_, kLowHz, kHighHz));
            FillInPieces(p, QRectF(x0, area.top(), x1 - x0, area.height()),
                         WithAlpha(NotchColour(pal), 26));
        }
    }
    if (part < 0 || part == 1) PaintFrequencyGrid(p, 0, 1000);
    if (part < 0 || part == 2) PaintFrequencyGrid(p, 1000, kHighHz + 1);
    if (part < 0 || part == 3) PaintLevelGrid(p);
}

// The frequency grid and its labels, from `fromHz` up to below `toHz`.
void CResponsePlot::PaintFrequencyGrid(QPainter& p, double fromHz, double toHz) const {
    const QPalette& pal = palette();
    const QRectF area = PlotArea();
    const QColor text = pal.color(QPalette::Text);
    const QFontMetricsF fm(p.font());
    for (double decade = 10; decade < kHighHz; decade *= 10) {
        for (int k = 1; k < 10; ++k) {
            const double hz = decade * k;
            if (hz < kLowHz || hz > kHighHz || hz < fromHz || hz >= toHz) continue;
            const bool labelled = std::find(std::begin(kLabelledHz), std::end(kLabelledHz), hz) !=
                                  std::end(kLabelledHz);
            // A line one pixel wide, as a fill: its square caps reach half a pixel past its ends.
            const double x = XOf(hz);
            FillInPieces(p, QRectF(x - 0.5, area.top() - 0.5, 1, area.height() + 1),
                         WithAlpha(text, labelled ? 60 : 25));
            if (labelled) {
                const QString label = AxisFrequencyText(hz);
                p.setPen(pal.color(QPalette::WindowText));
                const double w = fm.horizontalAdvance(label);
                p.drawText(QPointF(std::clamp(x - w / 2, 0.0, width() - w),
                                   area.bottom() + fm.ascent() + 4),
                           label);
            }
        }
    }
}

// The level grid, its labels and the axis unit.
void CResponsePlot::PaintLevelGrid(QPainter& p) const {
    const QPalette& pal = palette();
    const QRectF area = PlotArea();
    const QColor text = pal.color(QPalette::Text);
    const QFontMetricsF fm(p.font());
    // Every grid line gets its level when there is room, every other one when the plot is short.
    const int labelEvery = YOf(0) - YOf(kGridStepDb) >= 2 * fm.height() ? 1 : 2;
    for (int step = 0; step * kGridStepDb <= 2 * kRangeDb; ++step) {
        const double db = -kRangeDb + step * kGridStepDb;
        const double y = YOf(db);
        p.setPen(QPen(WithAlpha(text, db == 0 ? 120 : 50), 1));
        p.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        if (step % labelEvery != 0) continue;
        const QString label = db > 0 ? QStringLiteral("+%1").arg(db) : QString::number(db);
        p.setPen(pal.color(QPalette::WindowText));
        p.drawText(QPointF(area.left() - fm.horizontalAdvance(label) - 6,
                           std::clamp(y + fm.ascent() / 2 - 1, fm.ascent(), double(height()))),
                   label);
    }
    p.setPen(pal.color(QPalette::WindowText));
    p.drawText(QPointF(4, area.bottom() + fm.ascent() + 4), QStringLiteral("dB"));
}

std::vector<double> CResponsePlot::Ys(const std::vector<double>& db) const {
    std::vector<double> ys(std::min(xs_.size(), db.size()));
    for (size_t i = 0; i < ys.size(); ++i) {
        // On the painter's own grid of 1/64 pixel: a point that moves by less than that is the
        // same point, so a change leaves the line exactly as it was wherever it did not move.
        ys[i] = std::isnan(db[i])
                    ? db[i]
                    : std::round(YOf(std::clamp(db[i], -kDrawLimitDb, kDrawLimitDb)) * 64) / 64;
    }
    return ys;
}

std::vector<CResponsePlot::Run> CResponsePlot::CurveRuns(const std::vector<double>& ys,
                                                         bool simplify) const {
    std::vector<Run> runs;
    std::vector<QPointF> run;
    size_t runStart = 0;
    auto flush = [&] {
        if (run.empty()) return;
        Run& kept = runs.emplace_back();
        if (!simplify) {
            kept.points = std::move(run);
            kept.index.resize(kept.points.size());
            std::iota(kept.index.begin(), kept.index.end(), runStart);
            run.clear();
            return;
        }
        kept.index.push_back(runStart);
        kept.points.push_back(run.front());
        // Simplified piece by piece between fixed points, so that a change in one place leaves
        // the pieces elsewhere, and the pixels they cover, as they were.
        size_t from = 0;
        while (from + 1 < run.size()) {
            const size_t absolute = runStart + from;
            const size_t to =
                std::min(run.size() - 1, from + kPieceLength - absolute % kPieceLength);
            const std::vector<QPointF> piece(run.begin() + static_cast<std::ptrdiff_t>(from),
                                             run.begin() + static_cast<std::ptrdiff_t>(to) + 1);
            const std::vector<bool> keep = KeptPoints(piece, kThickTolerancePixels);
            for (size_t i = 1; i < piece.size(); ++i) {
                if (!keep[i]) continue;
                kept.index.push_back(runStart + from + i);
                kept.points.push_back(piece[i]);
            }
            from = to;
        }
        run.clear();
    };
    for (size_t i = 0; i < ys.size(); ++i) {
        if (std::isnan(ys[i])) {
            flush();
            continue;
        }
        if (run.empty()) runStart = i;
        run.emplace_back(xs_[i], ys[i]);
    }
    flush();
    return runs;
}

QPainterPath CResponsePlot::PathOf(const std::vector<Run>& runs) {
    QPainterPath path;
    for (const Run& run : runs) {
        path.moveTo(run.points.front());
        for (size_t i = 1; i < run.points.size(); ++i) path.lineTo(run.points[i]);
    }
    return path;
}

void CResponsePlot::UpdatePaths() {
    if (curveStale_) {
        velmora::UpdateEqCurve(settings_, frequencies_, std::exchange(staleBands_, 0u), curve_);
        curveStale_ = false;
    }
    if (xs_.size() != frequencies_.size()) {
        xs_.resize(frequencies_.size());
        for (size_t i = 0; i < xs_.size(); ++i) xs_[i] = XOf(frequencies_[i]);
    }
    // Paths once per change, not once per paint.
    for (int b = 0; b < velmora::kEqBands; ++b) {
        if (!bandPathStale_[b]) continue;
        bandYs_[b] = Ys(curve_.bandDb[b]);
        bandRuns_[b] = CurveRuns(bandYs_[b], false);
        bandPathStale_[b] = false;
    }
    if (totalPathStale_) {
        // The thick line costs the painter by its corners: the points that lie on the line
        // through their neighbours, within a tenth of a pixel, are left out.
        totalYs_ = Ys(curve_.totalDb);
        totalRuns_ = CurveRuns(totalYs_, true);
        totalPath_ = PathOf(totalRuns_);
        totalPathStale_ = false;
    }
}

QRect CResponsePlot::MovedRect() const {
    const std::vector<double>& live = bandYs_[static_cast<size_t>(liveBand_)];
    const size_t n = std::min(
        {xs_.size(), totalYs_.size(), sceneTotalYs_.size(), live.size(), sceneLiveYs_.size()});
    auto differ = [](double a, double b) {
        return std::isnan(a) != std::isnan(b) || (!std::isnan(a) && a != b);
    };
    size_t first = n, last = 0;
    for (size_t i = 0; i < n; ++i) {
        if (differ(totalYs_[i], sceneTotalYs_[i])) {
            // The sum's whole piece may be simplified anew; a point between two pieces is in both.
            first = std::min(first, i == 0 ? 0 : (i - 1) / kPieceLength * kPieceLength);
            last = std::max(last, std::min(n - 1, (i / kPieceLength + 1) * kPieceLength));
        }
        if (differ(live[i], sceneLiveYs_[i])) {
            first = std::min(first, i == 0 ? 0 : i - 1);
            last = std::max(last, std::min(n - 1, i + 1));
        }
    }
    if (first > last) return {};
    double top = std::numeric_limits<double>::infinity(), bottom = -top;
    for (size_t i = first; i <= last; ++i) {
        for (const double y : {totalYs_[i], sceneTotalYs_[i], live[i], sceneLiveYs_[i]}) {
            if (std::isnan(y)) continue;
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (top > bottom) return {};
    // Room for the thick line's width, its joins and caps, and antialiasing.
    constexpr double kMargin = 4;
    const QRectF moved(QPointF(xs_[first] - kMargin, top - kMargin),
                       QPointF(xs_[last] + kMargin, bottom + kMargin));
    return moved.toAlignedRect() & PlotArea().toAlignedRect();
}

void CResponsePlot::DrawBands(QPainter& p, bool live, int from, int to) const {
    const QPen pen(WithAlpha(palette().color(QPalette::Text), 80), 1);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    for (int b = from; b < to; ++b) {
        if ((b == liveBand_) != live) continue;
        for (const Run& run : bandRuns_[static_cast<size_t>(b)]) {
            velmora::ClearUpperVectorState();
            p.drawPolyline(run.points.data(), static_cast<int>(run.points.size()));
        }
    }
}

// The strong sum over the faint bands, clipped to the plot.
void CResponsePlot::DrawSum(QPainter& p, const QRect& clip) const {
    const QColor sumColour = palette().color(QPalette::Highlight);
    if (settings_.bypass) {
        // Dashed, in one stroke, so that the dashes run on along the whole line.
        p.setClipRect(clip);
        p.strokePath(totalPath_, QPen(sumColour, 2.5, Qt::DashLine));
        p.setPen(sumColour);
        p.drawText(QPointF(PlotArea().left() + 8, YOf(0) - 6), tr("Bypass"));
        return;
    }
    // The painter files each cell a thick line crosses in a list per row that it searches from
    // the start, so a line along many columns costs it far more than its length: stroked a piece
    // at a time, each piece drawn with two of its neighbours' points either side and clipped to
    // its own columns, which joins the pieces as one stroke would.
    p.setPen(QPen(sumColour, 2.5));
    p.setBrush(Qt::NoBrush);
    const size_t n = xs_.size();
    if (n < 2) return;
    auto column = [&](size_t index) { return static_cast<int>(std::lround(xs_[index])); };
    for (const Run& run : totalRuns_) {
        // A piece more each side: a run's caps reach into its neighbours' columns.
        const size_t pieces = (n - 2) / kPieceLength + 1;
        const size_t firstPiece = std::max<size_t>(run.index.front() / kPieceLength, 1) - 1;
        const size_t lastPiece = std::min(pieces - 1, run.index.back() / kPieceLength + 1);
        for (size_t k = firstPiece; k <= lastPiece; ++k) {
            const size_t start = k * kPieceLength, end = std::min(n - 1, start + kPieceLength);
            const int left = k == 0 ? clip.left() : std::max(clip.left(), column(start));
            const int right =
                end >= n - 1 ? clip.right() + 1 : std::min(clip.right() + 1, column(end));
            if (right <= left) continue;
            const auto first = std::lower_bound(run.index.begin(), run.index.end(), start);
            const auto last = std::upper_bound(run.index.begin(), run.index.end(), end);
            const size_t from =
                static_cast<size_t>(std::max<std::ptrdiff_t>(0, first - run.index.begin() - 2));
            const size_t to =
                std::min(run.points.size(), static_cast<size_t>(last - run.index.begin()) + 2);
            if (to < from + 2) continue;
            p.setClipRect(QRect(left, clip.top(), right - left, clip.height()));
            // The painter's last fill left the wide registers dirty; its stroker pays for that.
            velmora::ClearUpperVectorState();
            p.drawPolyline(run.points.data() + from, static_cast<int>(to - from));
        }
    }
}

QRect CResponsePlot::BuildCaches() {
    QRect redrawn;
    UpdateCaches(false, redrawn);
    return redrawn;
}

bool CResponsePlot::UpdateCaches(bool oneStep, QRect& redrawn) {
    velmora::ClearUpperVectorState();
    redrawn = {};
    const QRectF area = PlotArea();
    const qreal dpr = devicePixelRatioF();
    bool worked = false;
    if (curveStale_ || totalPathStale_ || xs_.size() != frequencies_.size() ||
        std::find(bandPathStale_.begin(), bandPathStale_.end(), true) != bandPathStale_.end()) {
        UpdatePaths();
        worked = true;
        if (oneStep) return true;
    }
    if (background_.devicePixelRatio() != dpr) {
        backgroundStale_ = true;
        OthersStale();
        backgroundPart_ = 0;
    }
    if (backgroundStale_) {
        if (backgroundPart_ == 0) background_ = NewCache();
        QPainter p(&background_);
        while (backgroundPart_ < kBackgroundParts) {
            PaintBackground(p, backgroundPart_++);
            if (oneStep && backgroundPart_ < kBackgroundParts) return true;
        }
        backgroundPart_ = 0;
        backgroundStale_ = false;
        OthersStale();
        worked = true;
        if (oneStep) return true;
    }
    if (othersStale_) {
        if (othersBand_ == 0) others_ = background_.copy();
        QPainter p(&others_);
        p.setRenderHint(QPainter::Antialiasing);
        p.setClipRect(area);
        while (othersBand_ < velmora::kEqBands) {
            const int until = oneStep ? std::min(velmora::kEqBands, othersBand_ + kBandsPerStep)
                                      : velmora::kEqBands;
            DrawBands(p, false, othersBand_, until);
            othersBand_ = until;
            if (oneStep && othersBand_ < velmora::kEqBands) return true;
        }
        othersBand_ = 0;
        othersStale_ = false;
        SceneStale();
        worked = true;
        if (oneStep) return true;
    }
    if (notchesStale_ || notches_.devicePixelRatio() != dpr) {
        notches_ = NewCache();
        notches_.fill(Qt::transparent);
        QPainter p(&notches_);
        notchBounds_ = DrawNotches(p);
        notchesStale_ = false;
        SceneStale();
        worked = true;
        if (oneStep) return true;
    }
    if (scene_.size() != others_.size() || scene_.devicePixelRatio() != dpr) {
        scene_ = NewCache();
        SceneStale();
    }
    if (sceneStale_ && oneStep) {
        // A strip at a time.
        const int k = scenePart_++;
        const int left = k * width() / kSceneParts, right = (k + 1) * width() / kSceneParts;
        PaintScene(QRect(left, 0, right - left, height()));
        if (scenePart_ < kSceneParts) return true;
        redrawn = rect();
    } else if (sceneStale_) {
        redrawn = rect();
        PaintScene(redrawn);
    } else if (liveMoved_ && liveBand_ >= 0) {
        redrawn = MovedRect();
        if (!redrawn.isEmpty()) PaintScene(redrawn);
    }
    liveMoved_ = false;
    sceneStale_ = false;
    scenePart_ = 0;
    if (redrawn.isEmpty()) return worked;
    sceneTotalYs_ = totalYs_;
    sceneLiveYs_ = liveBand_ >= 0 ? bandYs_[static_cast<size_t>(liveBand_)] : std::vector<double>();
    return true;
}

// The same steps for the whole scene and for the part a moving band changed, so that the part
// comes out as the whole would.
void CResponsePlot::PaintScene(const QRect& part) {
    const QRectF area = PlotArea();
    const qreal scale = scene_.devicePixelRatio();
    QPainter p(&scene_);
    p.setClipRect(part);
    p.drawPixmap(part, others_,
                 QRectF(QPointF(part.topLeft()) * scale, QSizeF(part.size()) * scale));
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(SmallFont(font()));
    p.setClipRect(area & QRectF(part));
    DrawBands(p, true);
    DrawSum(p, area.toAlignedRect() & part);
    p.setClipRect(area & QRectF(part));
    // The notch filters, over the curves.
    const QRect notches = notchBounds_ & part;
    if (!notches.isEmpty()) {
        p.drawPixmap(QRectF(notches), notches_,
                     QRectF(QPointF(notches.topLeft()) * scale, QSizeF(notches.size()) * scale));
    }
    p.setClipRect(part);
    DrawFrame(p);
}

// A one-pixel line around the plot, as fills.
void CResponsePlot::DrawFrame(QPainter& p) const {
    p.setRenderHint(QPainter::Antialiasing);
    const QColor colour = WithAlpha(palette().color(QPalette::Text), 110);
    const QRectF a = PlotArea().adjusted(-0.5, -0.5, 0.5, 0.5);
    p.fillRect(QRectF(a.left(), a.top(), a.width(), 1), colour);
    p.fillRect(QRectF(a.left(), a.bottom() - 1, a.width(), 1), colour);
    FillInPieces(p, QRectF(a.left(), a.top() + 1, 1, a.height() - 2), colour);
    FillInPieces(p, QRectF(a.right() - 1, a.top() + 1, 1, a.height() - 2), colour);
}

bool CResponsePlot::Prepare(bool oneStep) {
    if (width() <= 0 || height() <= 0) return false;
    if (size() != laidOutFor_) InvalidateAll();
    paintDirect_ = false;
    QRect redrawn;
    return UpdateCaches(oneStep, redrawn);
}

void CResponsePlot::RepaintChange(const QRegion& readoutBefore) {
    velmora::ClearUpperVectorState();
    const QRegion readout = readoutBefore | ReadoutRegion();
    // Hidden, or about to paint everything afresh: the next paint does the work.
    if (!isVisible() || paintDirect_ || background_.isNull() || backgroundStale_ || othersStale_ ||
        notchesStale_ || sceneStale_) {
        update();
        return;
    }
    // Only what the change moved, now, while the last paint's scene is at hand.
    update(QRegion(BuildCaches()) | readout);
}

// A red stem from 0 dB down to each notch filter's depth; a depth beyond the plot ends the stem in
// an arrow at its foot, with the depth written beside it. Kept on a layer of their own: they change
// with the canceller, not with the equaliser, and each stem costs the painter more than a copy.
// Returns where it drew.
QRect CResponsePlot::DrawNotches(QPainter& p) const {
    const QPalette& pal = palette();
    const QRectF area = PlotArea();
    const QColor notchColour = NotchColour(pal);
    QRectF bounds;
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(SmallFont(font()));
    p.setClipRect(area);
    std::vector<const Marker*> byFrequency;
    for (const Marker& m : markers_) byFrequency.push_back(&m);
    std::stable_sort(byFrequency.begin(), byFrequency.end(), [](const Marker* a, const Marker* b) {
        return a->notch.frequencyHz < b->notch.frequencyHz;
    });
    for (const Marker* m : byFrequency) {
        const double x = XOf(m->notch.frequencyHz);
        const bool below = m->notch.depthDb < -kRangeDb;
        const double y = below ? area.bottom() : YOf(m->notch.depthDb);
        p.setPen(QPen(notchColour, 1.5));
        p.drawLine(QPointF(x, YOf(0)), QPointF(x, y));
        p.setPen(Qt::NoPen);
        p.setBrush(notchColour);
        if (below) {
            const QPointF arrow[] = {{x - 4, y - 8}, {x + 4, y - 8}, {x, y - 1}};
            p.drawPolygon(arrow, 3);
        } else {
            p.drawEllipse(QPointF(x, y), 3.5, 3.5);
        }
        bounds |= QRectF(QPointF(x - 5, std::min(YOf(0), y - 9)), QPointF(x + 5, y + 5));
    }
    const QColor labelBack = WithAlpha(pal.color(QPalette::Base), 210);
    for (const NotchLabel& label : labels_) {
        p.fillRect(label.box, labelBack);
        p.setPen(notchColour);
        p.drawText(label.box, Qt::AlignCenter, label.text);
        bounds |= label.box;
    }
    p.restore();
    return bounds.toAlignedRect().adjusted(-1, -1, 1, 1) &
           area.toAlignedRect().adjusted(-1, -1, 1, 1);
}

QStringList CResponsePlot::TableHeader() {
    return {tr("Filter"), tr("Kind"), tr("Frequency"), tr("Level"), tr("Q")};
}

std::vector<QStringList> CResponsePlot::TableRows() const {
    std::vector<QStringList> rows;
    for (int b = 0; b < velmora::kEqBands; ++b) {
        const velmora::EqBand& band = settings_.bands[b];
        const bool peaking = band.kind == velmora::EqBandKind::Peaking;
        const QString kind = band.kind == velmora::EqBandKind::LowPass    ? tr("low pass")
                             : band.kind == velmora::EqBandKind::HighPass ? tr("high pass")
                                                                          : tr("peaking");
        rows.push_back({BandName(b), kind, FrequencyText(band.frequencyHz),
                        peaking ? LevelText(band.gainDb) : tr("none"),
                        QString::number(band.q, 'f', 2)});
    }
    std::vector<const Marker*> byFrequency;
    for (const Marker& m : markers_) byFrequency.push_back(&m);
    std::stable_sort(byFrequency.begin(), byFrequency.end(), [](const Marker* a, const Marker* b) {
        return a->notch.frequencyHz < b->notch.frequencyHz;
    });
    for (const Marker* m : byFrequency) {
        rows.push_back({QStringLiteral("F%1").arg(m->filter + 1), tr("notch"),
                        QStringLiteral("%1 Hz").arg(m->notch.frequencyHz),
                        QStringLiteral("%1 dB").arg(m->notch.depthDb), tr("none")});
    }
    return rows;
}

void CResponsePlot::TellScreenReaders() {
    if (!QAccessible::isActive()) return;
    QAccessibleTableModelChangeEvent event(this, QAccessibleTableModelChangeEvent::ModelReset);
    QAccessible::updateAccessibility(&event);
}

void CResponsePlot::paintEvent(QPaintEvent* event) {
    velmora::ClearUpperVectorState();
    QPainter p(this);
    if (std::exchange(paintDirect_, false)) {
        // A new size, palette or font: painted straight away, as a window that opens or is being
        // resized would only fill caches that its next paint throws away. The next paint fills
        // them.
        UpdatePaths();
        PaintBackground(p);
        p.save();
        p.setClipRect(PlotArea());
        DrawBands(p, false);
        DrawBands(p, true);
        DrawSum(p, PlotArea().toAlignedRect());
        p.setClipRect(PlotArea());
        DrawNotches(p);
        p.restore();
        DrawFrame(p);
    } else {
        BuildCaches();
        // Rectangle by rectangle, each its own clip: a copy under a clip of many rectangles goes
        // the painter's slow way.
        const qreal scale = scene_.devicePixelRatio();
        for (const QRect& exposed : event->region()) {
            p.setClipRect(exposed);
            p.drawPixmap(
                exposed, scene_,
                QRectF(QPointF(exposed.topLeft()) * scale, QSizeF(exposed.size()) * scale));
        }
        p.setClipping(false);
    }
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(SmallFont(font()));
    DrawReadout(p);
}

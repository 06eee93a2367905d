#include "responseplot.h"

#include <sys/mman.h>

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "responsetable.h"

namespace {

constexpr double kLeft = 46, kTop = 10, kRight = 14, kBottom = 26;
constexpr double kGridStepDb = 6;
constexpr double kNotchPickPixels = 6;
// Curves are clipped to the plot; levels far beyond it are held short of infinity for the painter.
constexpr double kDrawLimitDb = 4 * CResponsePlot::kRangeDb;
// The thick sum costs the painter by its corners: the points that would move a line by less than
// this many pixels are left out.
constexpr double kTolerancePixels = 0.1;

const double kLabelledHz[] = {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};

// A layer's pixels. Memory fresh from the system comes a page at a time, and a layer the size of
// the window takes some 300 page faults at its first paint: on Linux, memory the kernel may back
// with huge pages takes one or two.
QImage LayerImage(QSize size) {
#ifdef __linux__
    constexpr size_t kHugePage = 2 << 20;
    const qsizetype bytesPerLine = qsizetype(size.width()) * 4;
    const size_t bytes = size_t(bytesPerLine) * size_t(std::max(0, size.height()));
    const size_t whole = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    void* pixels = nullptr;
    if (bytes >= kHugePage / 4 && posix_memalign(&pixels, kHugePage, whole) == 0) {
        ::madvise(pixels, whole, MADV_HUGEPAGE);
        return QImage(
            static_cast<uchar*>(pixels), size.width(), size.height(), bytesPerLine,
            QImage::Format_RGB32, [](void* p) { std::free(p); }, pixels);
    }
#endif
    return QImage(size, QImage::Format_RGB32);
}

QColor WithAlpha(QColor c, int alpha) {
    c.setAlpha(alpha);
    return c;
}

QColor NotchColour(const QPalette& p) {
    const bool dark = p.color(QPalette::Base).lightness() < 128;
    return dark ? QColor(255, 96, 96) : QColor(215, 0, 0);
}

QColor FrameColour(const QPalette& p) {
    return WithAlpha(p.color(QPalette::Text), 110);
}

QFont SmallFont(const QFont& font) {
    QFont small = font;
    small.setPointSizeF(std::max(6.0, font.pointSizeF() * 0.85));
    return small;
}

bool SameBand(const velmora::EqBand& a, const velmora::EqBand& b) {
    return a.kind == b.kind && a.frequencyHz == b.frequencyHz && a.q == b.q && a.gainDb == b.gainDb;
}

// The rectangles that lines of one pixel's width cover, square ends included: filled, they cost
// the painter a fraction of what stroking them does.
QRectF HorizontalLine(double x0, double x1, double y, double width = 1) {
    return QRectF(x0 - width / 2, y - width / 2, x1 - x0 + width, width);
}
QRectF VerticalLine(double x, double y0, double y1, double width = 1) {
    return QRectF(x - width / 2, std::min(y0, y1) - width / 2, width, std::abs(y1 - y0) + width);
}

// The points of a line to keep so that it strays from the whole by at most the tolerance
// (Douglas and Peucker's way).
QPolygonF Simplified(const QPolygonF& points) {
    if (points.size() < 3) return points;
    std::vector<bool> keep(static_cast<size_t>(points.size()), false);
    keep.front() = keep.back() = true;
    std::vector<std::pair<qsizetype, qsizetype>> spans = {{0, points.size() - 1}};
    while (!spans.empty()) {
        const auto [first, last] = spans.back();
        spans.pop_back();
        const QPointF a = points[first], d = points[last] - a;
        const double length = std::hypot(d.x(), d.y());
        double farthest = 0;
        qsizetype at = 0;
        for (qsizetype i = first + 1; i < last; ++i) {
            const QPointF v = points[i] - a;
            const double off = length > 0 ? std::abs(d.y() * v.x() - d.x() * v.y()) / length
                                          : std::hypot(v.x(), v.y());
            if (off > farthest) {
                farthest = off;
                at = i;
            }
        }
        if (farthest <= kTolerancePixels) continue;
        keep[static_cast<size_t>(at)] = true;
        spans.push_back({first, at});
        spans.push_back({at, last});
    }
    QPolygonF kept;
    for (qsizetype i = 0; i < points.size(); ++i)
        if (keep[static_cast<size_t>(i)]) kept << points[i];
    return kept;
}

}  // namespace

CResponsePlot::CResponsePlot(QWidget* parent)
    : QWidget(parent), frequencies_(velmora::LogFrequencies(kPoints, kLowHz, kHighHz)) {
    setMouseTracking(true);
    // Every pixel is painted from the scene; nothing beneath needs painting first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    InstallResponseTable();
    setAccessibleName(tr("Response"));
    // The equaliser at its defaults, so the plot shows something sensible before the page reports.
    const auto& entries = velmora::EqTable().entries;
    for (size_t i = 0; i < block_.size() && i < entries.size(); ++i)
        block_[i] = entries[i].range.byDefault;
    settings_ = velmora::DecodeEqualiser(block_);
    setAccessibleDescription(
        tr("The equaliser's bands and the feedback canceller's notch filters"));
}

bool CResponsePlot::SetEqualiser(std::span<const int32_t, velmora::kEqEntries> block) {
    if (std::equal(block.begin(), block.end(), block_.begin())) return false;
    const velmora::EqSettings before = settings_;
    std::copy(block.begin(), block.end(), block_.begin());
    settings_ = velmora::DecodeEqualiser(block_);
    // Only the bands that changed are computed again, when the scene is painted.
    for (int b = 0; b < velmora::kEqBands; ++b)
        if (!SameBand(before.bands[b], settings_.bands[b])) staleBands_ |= 1u << b;
    if (before.bypass != settings_.bypass) {
        setAccessibleDescription(
            settings_.bypass
                ? tr("The equaliser's bands, in Bypass, and the feedback canceller's notch filters")
                : tr("The equaliser's bands and the feedback canceller's notch filters"));
    }
    Changed(false);
    ResponseTableChanged(this);
    return true;
}

bool CResponsePlot::SetCanceller(const int32_t* filterWords, int lowPassHz, int highPassHz) {
    std::vector<Marker> markers;
    for (int i = 0; filterWords && i < kNotches; ++i) {
        if (auto n = velmora::NotchFromWord(static_cast<uint32_t>(filterWords[i])))
            markers.push_back({i, *n});
    }
    std::stable_sort(markers.begin(), markers.end(), [](const Marker& a, const Marker& b) {
        return a.notch.frequencyHz < b.notch.frequencyHz;
    });
    const bool sameMarkers = std::equal(markers.begin(), markers.end(), markers_.begin(),
                                        markers_.end(), [](const Marker& a, const Marker& b) {
                                            return a.filter == b.filter &&
                                                   a.notch.frequencyHz == b.notch.frequencyHz &&
                                                   a.notch.depthDb == b.notch.depthDb;
                                        });
    const bool sameBand = lowPassHz == lowPassHz_ && highPassHz == highPassHz_;
    // Called on every tick while shown; most ticks change nothing.
    if (sameMarkers && sameBand) return false;
    markers_ = std::move(markers);
    lowPassHz_ = lowPassHz;
    highPassHz_ = highPassHz;
    LayOutLabels();
    Changed(!sameBand);
    if (!sameMarkers) ResponseTableChanged(this);
    return true;
}

// Painted again at the next paint; a closed window does nothing more.
void CResponsePlot::Changed(bool background) {
    backgroundStale_ = backgroundStale_ || background;
    sceneStale_ = true;
    UpdateHover(hoverAt_);
    update();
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
    backgroundStale_ = true;
    LayOutLabels();
    UpdateHover(hoverAt_);
    QWidget::resizeEvent(event);
}

void CResponsePlot::changeEvent(QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::PaletteChange || type == QEvent::FontChange ||
        type == QEvent::StyleChange) {
        LayOutLabels();
        Changed(true);
    }
    QWidget::changeEvent(event);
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
    hoverText_ = QStringLiteral("%1   %2").arg(
        ResponseFrequencyText(hz), ResponseLevelText(velmora::EqLevelDb(settings_, hz)));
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

QRectF CResponsePlot::ReadoutBox() const {
    const QRectF area = PlotArea();
    const double x = hoverAt_->x();
    const QRectF box = QFontMetricsF(SmallFont(font()))
                           .boundingRect(QRectF(0, 0, 400, 100), Qt::AlignLeft, hoverText_)
                           .adjusted(-6, -4, 6, 4);
    QPointF at(x + 12, area.top() + 8);
    if (at.x() + box.width() > area.right()) at.setX(x - 12 - box.width());
    return box.translated(at - box.topLeft());
}

QRegion CResponsePlot::ReadoutRegion() const {
    if (hoverText_.isEmpty()) return {};
    const QRectF area = PlotArea();
    const double x = hoverAt_->x();
    // A pixel of room each side for antialiasing.
    QRegion region(QRectF(x - 2, area.top() - 1, 4, area.height() + 2).toAlignedRect());
    region += ReadoutBox().adjusted(-2, -2, 2, 2).toAlignedRect();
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
    const double x = hoverAt_->x();
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(SmallFont(font()));
    // Inside the frame, which the scene under it holds already.
    p.setClipRect(area.adjusted(1, 1, -1, -1));
    p.setPen(QPen(WithAlpha(text, 140), 1, Qt::DotLine));
    p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
    const double level = velmora::EqLevelDb(settings_, FrequencyAt(x));
    if (std::isfinite(level) && std::abs(level) <= kRangeDb) {
        p.setPen(Qt::NoPen);
        p.setBrush(pal.color(QPalette::Highlight));
        p.drawEllipse(QPointF(x, YOf(level)), 4, 4);
    }
    const QRectF box = ReadoutBox();
    p.setPen(QPen(WithAlpha(text, 90), 1));
    p.setBrush(pal.color(QPalette::ToolTipBase));
    p.drawRoundedRect(box, 3, 3);
    p.setPen(pal.color(QPalette::ToolTipText));
    p.drawText(box.adjusted(6, 4, -6, -4), Qt::AlignLeft, hoverText_);
}

// Each label goes right of its marker's head, or left where the plot ends; when that covers
// another label or a head, to the other side, then one line up or down (further would part it
// from its head); a filter with no free place joins the label of the nearest filter ("F2, F4")
// where that still fits, and is otherwise named by the readout alone.
void CResponsePlot::LayOutLabels() {
    labels_.clear();
    const QRectF area = PlotArea();
    const QFontMetricsF fm(SmallFont(font()));
    auto below = [](const Marker& m) { return m.notch.depthDb < -kRangeDb; };
    // Each marker's head; labels keep clear of the heads as well as of each other.
    std::vector<QRectF> heads;
    for (const Marker& m : markers_) {
        const double x = XOf(m.notch.frequencyHz);
        heads.push_back(below(m) ? QRectF(x - 4, area.bottom() - 8, 8, 8)
                                 : QRectF(x - 3.5, YOf(m.notch.depthDb) - 3.5, 7, 7));
    }
    std::vector<size_t> anchors;  // the marker each of labels_ is placed at
    auto collides = [&](const QRectF& box, const QRectF& ownHead, size_t skipLabel) {
        for (const QRectF& h : heads)
            if (h != ownHead && h.intersects(box)) return true;
        for (size_t i = 0; i < labels_.size(); ++i)
            if (i != skipLabel && labels_[i].box.intersects(box)) return true;
        return false;
    };
    // The first free place for a label of that text at marker k's head, if any.
    auto place = [&](const QString& text, size_t k, size_t skipLabel) -> std::optional<QRectF> {
        const QRectF& h = heads[k];
        const QSizeF size(fm.horizontalAdvance(text) + 4, fm.height());
        const double right = h.right() + 2, left = h.left() - 2 - size.width();
        const bool rightFits = right + size.width() <= area.right();
        const double top =
            below(markers_[k]) ? h.top() - size.height() - 2 : h.center().y() - size.height() / 2;
        for (int step = 0; step <= 2; ++step) {
            // 0, one line up, one down.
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
    for (size_t k = 0; k < markers_.size(); ++k) {
        const Marker& m = markers_[k];
        const QString text = below(m)
                                 ? QStringLiteral("F%1 %2").arg(m.filter + 1).arg(m.notch.depthDb)
                                 : QStringLiteral("F%1").arg(m.filter + 1);
        if (const auto box = place(text, k, labels_.size())) {
            labels_.push_back({text, *box, {m.filter}});
            anchors.push_back(k);
            continue;
        }
        // Joined to the label of the filter with the nearest head.
        size_t nearest = labels_.size();
        double distance = 0;
        for (size_t i = 0; i < labels_.size(); ++i) {
            const QPointF d = heads[anchors[i]].center() - heads[k].center();
            if (nearest == labels_.size() || d.manhattanLength() < distance) {
                nearest = i;
                distance = d.manhattanLength();
            }
        }
        if (nearest == labels_.size()) continue;
        NotchLabel& joined = labels_[nearest];
        const QString together = joined.text + QStringLiteral(", ") + text;
        if (const auto box = place(together, anchors[nearest], nearest)) {
            joined.text = together;
            joined.box = *box;
            joined.filters.push_back(m.filter);
        }
    }
}

void CResponsePlot::paintEvent(QPaintEvent* event) {
    if (backgroundStale_ || background_.devicePixelRatio() != devicePixelRatioF())
        PaintBackground();
    if (sceneStale_) PaintScene();
    QPainter p(this);
    // Rectangle by rectangle, each under a clip of its own: under the clip of many rectangles that
    // the update gives, a copy goes the painter's slow way, row by row.
    const qreal scale = scene_.devicePixelRatio();
    for (const QRect& r : event->region()) {
        p.setClipRect(r);
        p.drawImage(r, scene_, QRectF(QPointF(r.topLeft()) * scale, QSizeF(r.size()) * scale));
    }
    p.setClipping(false);
    DrawReadout(p);
}

// The grid, the axes' labels and the canceller's working band.
void CResponsePlot::PaintBackground() {
    const qreal dpr = devicePixelRatioF();
    background_ = LayerImage(size() * dpr);
    background_.setDevicePixelRatio(dpr);
    const QPalette& pal = palette();
    const QRectF area = PlotArea();
    const QColor text = pal.color(QPalette::Text);
    QPainter p(&background_);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), pal.color(QPalette::Window));
    p.fillRect(area, pal.color(QPalette::Base));
    // Inside the plot the band, the frequency lines and the frame's sides are alike on every row
    // but the first and the last: one row of pixels is painted and copied down, where filling each
    // line's height costs the painter many times more. The rows above and below are painted.
    const double top = std::ceil((area.top() + 0.5) * dpr) / dpr;
    const double bottom = std::max(top, std::floor((area.bottom() - 0.5) * dpr) / dpr);
    const bool copied = bottom - top >= 2 / dpr;
    auto column = [&](double x0, double x1, double y0, double y1, const QColor& colour) {
        if (!copied) return p.fillRect(QRectF(x0, y0, x1 - x0, y1 - y0), colour);
        // Above the row copied, the row, and below its copies.
        p.fillRect(QRectF(x0, y0, x1 - x0, top + 1 / dpr - y0), colour);
        p.fillRect(QRectF(x0, bottom, x1 - x0, y1 - bottom), colour);
    };
    if (highPassHz_ < lowPassHz_) {
        column(XOf(std::clamp<double>(highPassHz_, kLowHz, kHighHz)),
               XOf(std::clamp<double>(lowPassHz_, kLowHz, kHighHz)), area.top(), area.bottom(),
               WithAlpha(NotchColour(pal), 26));
    }
    auto labelled = [](double hz) {
        return std::find(std::begin(kLabelledHz), std::end(kLabelledHz), hz) !=
               std::end(kLabelledHz);
    };
    for (double decade = 10; decade < kHighHz; decade *= 10) {
        for (int k = 1; k < 10; ++k) {
            const double hz = decade * k, x = XOf(hz);
            if (hz < kLowHz || hz > kHighHz) continue;
            const QRectF line = VerticalLine(x, area.top(), area.bottom());
            column(line.left(), line.right(), line.top(), line.bottom(),
                   WithAlpha(text, labelled(hz) ? 60 : 25));
        }
    }
    // The frame's sides, clear of its top and bottom, which the scene draws over the curves, so
    // that no corner is drawn twice.
    for (const double x : {area.left(), area.right()}) {
        const QRectF side = VerticalLine(x, area.top() + 1, area.bottom() - 1);
        column(side.left(), side.right(), side.top(), side.bottom(), FrameColour(pal));
    }
    p.end();
    const int first = static_cast<int>(std::lround(top * dpr));
    const auto bytes = static_cast<size_t>(background_.bytesPerLine());
    for (int row = first + 1; row < std::lround(bottom * dpr); ++row)
        std::memcpy(background_.scanLine(row), background_.constScanLine(first), bytes);

    p.begin(&background_);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(SmallFont(font()));
    const QFontMetricsF fm(p.font());
    p.setPen(pal.color(QPalette::WindowText));
    for (const double hz : kLabelledHz) {
        const QString label =
            hz < 1000 ? QString::number(hz) : QStringLiteral("%1k").arg(hz / 1000);
        const double w = fm.horizontalAdvance(label);
        p.drawText(
            QPointF(std::clamp(XOf(hz) - w / 2, 0.0, width() - w), area.bottom() + fm.ascent() + 4),
            label);
    }
    // Every level line gets its label when there is room, every other one when the plot is short.
    const int labelEvery = YOf(0) - YOf(kGridStepDb) >= 2 * fm.height() ? 1 : 2;
    for (int step = 0; step * kGridStepDb <= 2 * kRangeDb; ++step) {
        const double db = -kRangeDb + step * kGridStepDb, y = YOf(db);
        p.fillRect(HorizontalLine(area.left(), area.right(), y),
                   WithAlpha(text, db == 0 ? 120 : 50));
        if (step % labelEvery != 0) continue;
        const QString label = db > 0 ? QStringLiteral("+%1").arg(db) : QString::number(db);
        p.drawText(QPointF(area.left() - fm.horizontalAdvance(label) - 6,
                           std::clamp(y + fm.ascent() / 2 - 1, fm.ascent(), double(height()))),
                   label);
    }
    p.drawText(QPointF(4, area.bottom() + fm.ascent() + 4), QStringLiteral("dB"));
    xs_.resize(frequencies_.size());
    for (size_t i = 0; i < xs_.size(); ++i) xs_[i] = XOf(frequencies_[i]);
    backgroundStale_ = false;
    sceneStale_ = true;
}

// The curves over the background, each band faint and the sum strong, then the notch filters:
// a red stem from 0 dB down to each filter's depth, ending in a head, or in an arrow at the foot
// of the plot where the depth lies beyond it.
void CResponsePlot::PaintScene() {
    velmora::UpdateEqCurve(settings_, frequencies_, std::exchange(staleBands_, 0u), curve_);
    if (scene_.size() != background_.size()) scene_ = LayerImage(background_.size());
    scene_.setDevicePixelRatio(background_.devicePixelRatio());
    const QPalette& pal = palette();
    const QRectF area = PlotArea();
    QPainter p(&scene_);
    p.drawImage(0, 0, background_);
    p.setRenderHint(QPainter::Antialiasing);
    p.setFont(SmallFont(font()));
    // Inside the frame's sides, which lie in the background.
    p.setClipRect(area.adjusted(0.5, 0, -0.5, 0));
    p.setPen(QPen(WithAlpha(pal.color(QPalette::Text), 80), 1));
    for (const std::vector<double>& band : curve_.bandDb)
        for (const QPolygonF& line : Polylines(band)) p.drawPolyline(line);
    const QColor sumColour = pal.color(QPalette::Highlight);
    // Dashed in Bypass, where it lies flat.
    p.setPen(QPen(sumColour, 2.5, settings_.bypass ? Qt::DashLine : Qt::SolidLine));
    for (const QPolygonF& line : Polylines(curve_.totalDb)) p.drawPolyline(line);
    if (settings_.bypass) {
        p.setPen(sumColour);
        p.drawText(QPointF(area.left() + 8, YOf(0) - 6), tr("Bypass"));
    }
    const QColor notchColour = NotchColour(pal);
    for (const Marker& m : markers_) {
        const double x = XOf(m.notch.frequencyHz);
        const bool below = m.notch.depthDb < -kRangeDb;
        const double y = below ? area.bottom() : YOf(m.notch.depthDb);
        p.fillRect(VerticalLine(x, YOf(0), y, 1.5), notchColour);
        p.setPen(Qt::NoPen);
        p.setBrush(notchColour);
        if (below) {
            const QPointF arrow[] = {{x - 4, y - 8}, {x + 4, y - 8}, {x, y - 1}};
            p.drawPolygon(arrow, 3);
        } else {
            p.drawEllipse(QPointF(x, y), 3.5, 3.5);
        }
    }
    for (const NotchLabel& label : labels_) {
        p.fillRect(label.box, WithAlpha(pal.color(QPalette::Base), 210));
        p.setPen(notchColour);
        p.drawText(label.box, Qt::AlignCenter, label.text);
    }
    p.setClipping(false);
    for (const double y : {area.top(), area.bottom()})
        p.fillRect(HorizontalLine(area.left(), area.right(), y), FrameColour(pal));
    sceneStale_ = false;
}

std::vector<QPolygonF> CResponsePlot::Polylines(const std::vector<double>& db) const {
    std::vector<QPolygonF> lines;
    QPolygonF run;
    for (size_t i = 0; i <= db.size() && i <= xs_.size(); ++i) {
        if (i < db.size() && i < xs_.size() && !std::isnan(db[i])) {
            run << QPointF(xs_[i], YOf(std::clamp(db[i], -kDrawLimitDb, kDrawLimitDb)));
        } else if (!run.isEmpty()) {
            lines.push_back(Simplified(run));
            run.clear();
        }
    }
    return lines;
}

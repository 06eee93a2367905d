#include "responseplot.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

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

}  // namespace

CResponsePlot::CResponsePlot(QWidget* parent)
    : QWidget(parent), frequencies_(velmora::LogFrequencies(kPoints, kLowHz, kHighHz)) {
    setMouseTracking(true);
    setAutoFillBackground(false);
    SetEqualiser(DefaultBlock());
}

void CResponsePlot::SetEqualiser(std::span<const int32_t, velmora::kEqEntries> block) {
    if (std::equal(block.begin(), block.end(), block_.begin()) && !curve_.totalDb.empty()) return;
    std::copy(block.begin(), block.end(), block_.begin());
    settings_ = velmora::DecodeEqualiser(block_);
    curveStale_ = true;
    UpdateHover(hoverAt_);
    update();
}

void CResponsePlot::SetCanceller(const int32_t* filterWords, int lowPassHz, int highPassHz) {
    std::vector<Marker> markers;
    for (int i = 0; filterWords && i < kNotches; ++i) {
        if (auto n = velmora::NotchFromWord(static_cast<uint32_t>(filterWords[i]))) {
            markers.push_back({i, *n});
        }
    }
    const bool same = lowPassHz == lowPassHz_ && highPassHz == highPassHz_ &&
                      std::equal(markers.begin(), markers.end(), markers_.begin(), markers_.end(),
                                 [](const Marker& a, const Marker& b) {
                                     return a.filter == b.filter &&
                                            a.notch.frequencyHz == b.notch.frequencyHz &&
                                            a.notch.depthDb == b.notch.depthDb;
                                 });
    // Called on every tick; most ticks change nothing.
    if (same) return;
    markers_ = std::move(markers);
    lowPassHz_ = lowPassHz;
    highPassHz_ = highPassHz;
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

void CResponsePlot::mouseMoveEvent(QMouseEvent* event) {
    UpdateHover(event->position());
    update();
}

void CResponsePlot::leaveEvent(QEvent*) {
    UpdateHover(std::nullopt);
    update();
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

void CResponsePlot::paintEvent(QPaintEvent*) {
    if (curveStale_) {
        velmora::ComputeEqCurve(block_, frequencies_, curve_);
        curveStale_ = false;
    }
    const QPalette& pal = palette();
    const QRectF area = PlotArea();
    const QColor text = pal.color(QPalette::Text);
    const QColor notchColour = NotchColour(pal);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), pal.color(QPalette::Window));
    p.fillRect(area, pal.color(QPalette::Base));

    // The canceller's working band.
    if (highPassHz_ < lowPassHz_) {
        const double x0 = XOf(std::clamp<double>(highPassHz_, kLowHz, kHighHz));
        const double x1 = XOf(std::clamp<double>(lowPassHz_, kLowHz, kHighHz));
        p.fillRect(QRectF(x0, area.top(), x1 - x0, area.height()), WithAlpha(notchColour, 26));
    }

    // Grid and axis labels.
    QFont small = font();
    small.setPointSizeF(std::max(6.0, font().pointSizeF() * 0.85));
    p.setFont(small);
    const QFontMetricsF fm(small);
    for (double decade = 10; decade < kHighHz; decade *= 10) {
        for (int k = 1; k < 10; ++k) {
            const double hz = decade * k;
            if (hz < kLowHz || hz > kHighHz) continue;
            const bool labelled = std::find(std::begin(kLabelledHz), std::end(kLabelledHz), hz) !=
                                  std::end(kLabelledHz);
            p.setPen(QPen(WithAlpha(text, labelled ? 60 : 25), 1));
            const double x = XOf(hz);
            p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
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

    // The curves, clipped to the plot; a point without a level breaks the line.
    p.save();
    p.setClipRect(area);
    auto drawCurve = [&](const std::vector<double>& db, const QPen& pen) {
        QPainterPath path;
        bool open = false;
        for (size_t i = 0; i < frequencies_.size(); ++i) {
            if (std::isnan(db[i])) {
                open = false;
                continue;
            }
            const QPointF pt(XOf(frequencies_[i]),
                             YOf(std::clamp(db[i], -kDrawLimitDb, kDrawLimitDb)));
            if (open) {
                path.lineTo(pt);
            } else {
                path.moveTo(pt);
                open = true;
            }
        }
        p.strokePath(path, pen);
    };
    for (const auto& band : curve_.bandDb) drawCurve(band, QPen(WithAlpha(text, 80), 1));
    const QColor sumColour = pal.color(QPalette::Highlight);
    drawCurve(curve_.totalDb,
              QPen(sumColour, 2.5, settings_.bypass ? Qt::DashLine : Qt::SolidLine));
    if (settings_.bypass) {
        p.setPen(sumColour);
        p.drawText(QPointF(area.left() + 8, YOf(0) - 6), tr("Bypass"));
    }

    // The notch filters: a red stem from 0 dB down to each one's depth; a depth beyond the plot
    // ends the stem in an arrow at its foot, with the depth written beside it. Close filters
    // share the room for labels: a label that would cover another is left out, and the readout
    // names the filter instead.
    std::vector<const Marker*> byFrequency;
    for (const Marker& m : markers_) byFrequency.push_back(&m);
    std::sort(byFrequency.begin(), byFrequency.end(), [](const Marker* a, const Marker* b) {
        return a->notch.frequencyHz < b->notch.frequencyHz;
    });
    // Each marker's head; labels keep clear of the heads as well as of each other.
    auto head = [&](const Marker* m) {
        const double x = XOf(m->notch.frequencyHz);
        return m->notch.depthDb < -kRangeDb ? QRectF(x - 4, area.bottom() - 8, 8, 8)
                                            : QRectF(x - 3.5, YOf(m->notch.depthDb) - 3.5, 7, 7);
    };
    std::vector<QRectF> taken;
    for (const Marker* m : byFrequency) taken.push_back(head(m));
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
    }
    const QColor labelBack = WithAlpha(pal.color(QPalette::Base), 210);
    for (const Marker* m : byFrequency) {
        const bool below = m->notch.depthDb < -kRangeDb;
        const QRectF h = head(m);
        const QString label =
            below ? QStringLiteral("F%1 %2").arg(m->filter + 1).arg(m->notch.depthDb)
                  : QStringLiteral("F%1").arg(m->filter + 1);
        const QSizeF size(fm.horizontalAdvance(label) + 4, fm.height());
        // Right of the head, or left of it where the plot ends.
        const double left = h.right() + 2 + size.width() <= area.right()
                                ? h.right() + 2
                                : h.left() - 2 - size.width();
        const QRectF box(
            QPointF(left, below ? h.top() - size.height() - 2 : h.center().y() - size.height() / 2),
            size);
        if (std::any_of(taken.begin(), taken.end(),
                        [&](const QRectF& r) { return r != h && r.intersects(box); })) {
            continue;
        }
        taken.push_back(box);
        p.fillRect(box, labelBack);
        p.setPen(notchColour);
        p.drawText(box, Qt::AlignCenter, label);
    }

    // The readout under the pointer.
    if (!hoverText_.isEmpty()) {
        const double x = hoverAt_->x();
        p.setPen(QPen(WithAlpha(text, 140), 1, Qt::DotLine));
        p.drawLine(QPointF(x, area.top()), QPointF(x, area.bottom()));
        const double level = velmora::EqLevelDb(settings_, FrequencyAt(x));
        if (std::isfinite(level) && std::abs(level) <= kRangeDb) {
            p.setPen(Qt::NoPen);
            p.setBrush(sumColour);
            p.drawEllipse(QPointF(x, YOf(level)), 4, 4);
        }
        const QRectF box = fm.boundingRect(QRectF(0, 0, 400, 100), Qt::AlignLeft, hoverText_)
                               .adjusted(-6, -4, 6, 4);
        QPointF at(x + 12, area.top() + 8);
        if (at.x() + box.width() > area.right()) at.setX(x - 12 - box.width());
        const QRectF placed = box.translated(at - box.topLeft());
        p.setPen(QPen(WithAlpha(text, 90), 1));
        p.setBrush(pal.color(QPalette::ToolTipBase));
        p.drawRoundedRect(placed, 3, 3);
        p.setPen(pal.color(QPalette::ToolTipText));
        p.drawText(placed.adjusted(6, 4, -6, -4), Qt::AlignLeft, hoverText_);
    }
    p.restore();

    p.setPen(QPen(WithAlpha(text, 110), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(area);
}

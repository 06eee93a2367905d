// The plot of the response window: the equaliser's nominal curve, each band faint and the sum
// strong, and the canceller's notch filters as red markers over its shaded working band, on a log
// frequency axis from 20 Hz to 20 kHz and a level axis of +-24 dB. Follows the widget's palette.
// Painted in three layers: the background (grid, axes, labels, the canceller's band), the scene
// over it (curves and notch filters, painted whole when they change) and the pointer's readout,
// drawn over a copy of the scene at each paint.
#pragma once

#include <QImage>
#include <QPolygonF>
#include <QRegion>
#include <QString>
#include <QWidget>
#include <array>
#include <optional>
#include <span>
#include <vector>

#include "core/response.h"
#include "usb/statuswords.h"

class CResponsePlot : public QWidget {
  public:
    static constexpr double kLowHz = 20;
    static constexpr double kHighHz = 20000;
    static constexpr double kRangeDb = 24;
    static constexpr int kPoints = 512;
    static constexpr int kNotches = usb::kFilterCount;

    explicit CResponsePlot(QWidget* parent = nullptr);

    // The equaliser's 38 entries; false when they are those shown already.
    bool SetEqualiser(std::span<const int32_t, velmora::kEqEntries> block);
    // The canceller's filter words F1..F16 (null: none known, no markers) and its working band;
    // false when they are those shown already.
    bool SetCanceller(const int32_t* filterWords, int lowPassHz, int highPassHz);

    const velmora::EqSettings& Equaliser() const { return settings_; }
    // A notch filter in use; `filter` is 0 for F1.
    struct Marker {
        int filter;
        velmora::Notch notch;
    };
    // By frequency.
    const std::vector<Marker>& Markers() const { return markers_; }
    // What the readout shows for the pointer's place; empty while the pointer is off the plot.
    const QString& HoverText() const { return hoverText_; }

    // A notch filter's label where it is drawn: one or more filters ("F2, F4") in a box that
    // covers no other label and no marker's head. A filter without a label is named by the readout.
    struct NotchLabel {
        QString text;
        QRectF box;
        std::vector<int> filters;  // 0 for F1
    };
    const std::vector<NotchLabel>& NotchLabels() const { return labels_; }

    // Where things are drawn, in widget coordinates.
    QRectF PlotArea() const;
    double XOf(double frequencyHz) const;
    double YOf(double levelDb) const;
    double FrequencyAt(double x) const;

    QSize sizeHint() const override { return {720, 400}; }
    QSize minimumSizeHint() const override { return {320, 200}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    void UpdateHover(std::optional<QPointF> at);
    // Where the readout is drawn now; empty without one.
    QRegion ReadoutRegion() const;
    QRectF ReadoutBox() const;
    void DrawReadout(QPainter& p) const;
    void LayOutLabels();
    // Painted again when next shown; with `background`, the background as well.
    void Changed(bool background);

    // Each layer whole, from the one below.
    void PaintBackground();
    void PaintScene();
    // A curve's points on the plot, in runs between points without a level, each simplified.
    std::vector<QPolygonF> Polylines(const std::vector<double>& db) const;

    std::array<int32_t, velmora::kEqEntries> block_{};
    velmora::EqSettings settings_;
    std::vector<double> frequencies_;
    std::vector<double> xs_;  // the points' x at the size the background was painted for
    velmora::EqCurve curve_;
    uint32_t staleBands_ = ~0u;  // bands whose curve the next scene computes afresh
    std::vector<Marker> markers_;
    int lowPassHz_ = 20000;
    int highPassHz_ = 20;
    std::optional<QPointF> hoverAt_;
    QString hoverText_;
    std::vector<NotchLabel> labels_;
    QImage background_, scene_;
    bool backgroundStale_ = true, sceneStale_ = true;
};

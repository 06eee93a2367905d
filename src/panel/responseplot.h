// The plot of the response window: the equaliser's nominal curve, each band faint and the sum
// strong, and the canceller's notch filters as red markers over its shaded working band, on a log
// frequency axis from 20 Hz to 20 kHz and a level axis of +-24 dB. Follows the widget's palette.
#pragma once

#include <QString>
#include <QWidget>
#include <array>
#include <optional>
#include <vector>

#include "core/response.h"

class CResponsePlot : public QWidget {
  public:
    static constexpr double kLowHz = 20;
    static constexpr double kHighHz = 20000;
    static constexpr double kRangeDb = 24;
    static constexpr int kPoints = 512;
    static constexpr int kNotches = 16;

    explicit CResponsePlot(QWidget* parent = nullptr);

    // The equaliser's 38 entries; the curve is recomputed at the next paint.
    void SetEqualiser(std::span<const int32_t, velmora::kEqEntries> block);
    // The canceller's filter words F1..F16 (null: none known, no markers) and its working band.
    void SetCanceller(const int32_t* filterWords, int lowPassHz, int highPassHz);

    const velmora::EqSettings& Equaliser() const { return settings_; }
    // What the readout shows for the pointer's place; empty while the pointer is off the plot.
    const QString& HoverText() const { return hoverText_; }

    // Where things are drawn, in widget coordinates.
    QRectF PlotArea() const;
    double XOf(double frequencyHz) const;
    double YOf(double levelDb) const;
    double FrequencyAt(double x) const;

    QSize sizeHint() const override { return {720, 400}; }
    QSize minimumSizeHint() const override { return {320, 200}; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    struct Marker {
        int filter;  // 0 for F1
        velmora::Notch notch;
    };

    void UpdateHover(std::optional<QPointF> at);

    std::array<int32_t, velmora::kEqEntries> block_{};
    velmora::EqSettings settings_;
    std::vector<double> frequencies_;
    velmora::EqCurve curve_;
    bool curveStale_ = true;
    std::vector<Marker> markers_;
    int lowPassHz_ = 20000;
    int highPassHz_ = 20;
    std::optional<QPointF> hoverAt_;
    QString hoverText_;
};

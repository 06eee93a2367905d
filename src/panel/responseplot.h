// The plot of the response window: the equaliser's nominal curve, each band faint and the sum
// strong, and the canceller's notch filters as red markers over its shaded working band, on a log
// frequency axis from 20 Hz to 20 kHz and a level axis of +-24 dB. Follows the widget's palette.
// A slider drag repaints it many times a second, so what a change leaves alone stays painted in
// caches: the grid and axes, the faint curves of the bands that did not change, and the whole plot
// under the pointer's readout. For screen readers it is a table of the bands and the notches.
#pragma once

#include <QImage>
#include <QPainterPath>
#include <QPixmap>
#include <QRegion>
#include <QString>
#include <QWidget>
#include <array>
#include <optional>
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

    // Paints the caches at the widget's present size, as its next paint would; that paint then
    // only copies them. With `oneStep`, only the first part that is out of date, so that a
    // window getting ready while the program is idle holds its loop for no long event. Returns
    // whether there was anything to do.
    bool Prepare(bool oneStep = false);

    const velmora::EqSettings& Equaliser() const { return settings_; }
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

    // The text alternative: one row for each band and each notch filter in use, in the columns
    // that TableHeader names.
    static QStringList TableHeader();
    std::vector<QStringList> TableRows() const;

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
    struct Marker {
        int filter;  // 0 for F1
        velmora::Notch notch;
    };

    void UpdateHover(std::optional<QPointF> at);
    // Where the readout is drawn now; empty without one.
    QRegion ReadoutRegion() const;
    void DrawReadout(QPainter& p) const;
    // Forgets every cache: a new size, palette, font or screen.
    void InvalidateAll();
    void LayOutLabels();
    void TellScreenReaders();

    // The caches, each built from the one before: the background (fills, the canceller's band,
    // grid and axes), `others_` (with the faint curves of every band but `liveBand_`) and `scene_`
    // (the whole plot but the readout and the frame, `notches_` laid over the curves).
    QPixmap NewCache() const;
    // The background, whole, or one of its kBackgroundParts parts (the fills, the frequency
    // grid below 1 kHz and above, the level grid) in that order.
    static constexpr int kBackgroundParts = 4;
    void PaintBackground(QPainter& p, int part = -1) const;
    void PaintFrequencyGrid(QPainter& p, double fromHz, double toHz) const;
    void PaintLevelGrid(QPainter& p) const;
    void UpdatePaths();
    // Brings the caches up to date; returns what of the scene it painted anew.
    QRect BuildCaches();
    // The same, or with `oneStep` only the first stage that is out of date (the paths, the
    // background, the faint bands, the notch filters, the scene); `redrawn` gets what of the
    // scene was painted anew. Returns whether anything was done.
    bool UpdateCaches(bool oneStep, QRect& redrawn);
    // Paints that part of the scene from `others_`.
    void PaintScene(const QRect& part);
    void PaintSceneNow(const QRect& part);
    // Where the live band or the sum moved since the scene was painted, with room for the lines'
    // width; empty where nothing moved.
    QRect MovedRect() const;
    // After a change: paints what it moved into the scene now and updates only that on screen,
    // with the readout where it was before the change.
    void RepaintChange(const QRegion& readoutBefore);
    void DrawFrame(QPainter& p) const;
    // Steps of a paint: the faint bands (the live one, or the others among bands `from` up to
    // below `to`), the sum, the notch filters.
    void DrawBands(QPainter& p, bool live, int from = 0, int to = velmora::kEqBands) const;
    // The sum, within `clip`; leaves the painter's clip changed.
    void DrawSum(QPainter& p, const QRect& clip) const;
    QRect DrawNotches(QPainter& p) const;
    // A curve as a path on the plot, a point without a level breaking the line; with a tolerance,
    // without the points that would move it by less.
    // The curve's points' y on the plot, NaN where a point has no level.
    std::vector<double> Ys(const std::vector<double>& db) const;
    // The points of a curve that are drawn, in runs between points without a level; simplified,
    // without the points that would move the line by less than a tenth of a pixel.
    struct Run {
        std::vector<size_t> index;  // of each point on the curve
        std::vector<QPointF> points;
    };
    std::vector<Run> CurveRuns(const std::vector<double>& ys, bool simplify) const;
    static QPainterPath PathOf(const std::vector<Run>& runs);

    std::array<int32_t, velmora::kEqEntries> block_{};
    velmora::EqSettings settings_;
    std::vector<double> frequencies_;
    velmora::EqCurve curve_;
    bool decoded_ = false;
    bool curveStale_ = true;
    uint32_t staleBands_ = ~0u;  // bands whose curve the next paint computes afresh
    std::vector<Marker> markers_;
    int lowPassHz_ = 20000;
    int highPassHz_ = 20;
    std::optional<QPointF> hoverAt_;
    QString hoverText_;
    std::vector<NotchLabel> labels_;

    QPixmap background_, others_, scene_;
    bool backgroundStale_ = true, othersStale_ = true, sceneStale_ = true;
    int backgroundPart_ = 0;  // the parts of a stale background painted so far
    // A stale scene gets ready in this many strips, one a step; `scenePart_` of them are done.
    static constexpr int kSceneParts = 6;
    int scenePart_ = 0;
    void SceneStale() {
        sceneStale_ = true;
        scenePart_ = 0;
    }
    // The faint bands go into `others_` this many a step; `othersBand_` of them are in.
    static constexpr int kBandsPerStep = 4;
    int othersBand_ = 0;
    void OthersStale() {
        othersStale_ = true;
        othersBand_ = 0;
    }
    QPixmap notches_;    // the notch filters alone, on a transparent layer
    QRect notchBounds_;  // where that layer has anything
    bool notchesStale_ = true;
    bool paintDirect_ = true;  // the next paint goes without the caches
    QSize laidOutFor_;         // the size the labels, the points' x and the caches were made for
    // The band that the last changes moved alone, drawn over `others_`; -1 for none.
    int liveBand_ = -1;
    std::array<std::vector<Run>, velmora::kEqBands> bandRuns_;
    std::array<bool, velmora::kEqBands> bandPathStale_{};
    QPainterPath totalPath_;
    std::vector<Run> totalRuns_;
    bool totalPathStale_ = true;
    std::array<std::vector<double>, velmora::kEqBands> bandYs_;
    std::vector<double> totalYs_;
    // What `scene_` shows of the live band and the sum, to find what a change moved.
    std::vector<double> sceneLiveYs_, sceneTotalYs_;
    bool liveMoved_ = false;  // only the live band changed since `scene_` was painted
    std::vector<double> xs_;  // the curve points' x, for the current size
    // The readout's dotted line, as it falls within a pixel at `readoutLineWithin_`.
    mutable QImage readoutLine_;
    mutable double readoutLineWithin_ = 0;
    mutable QColor readoutLineColour_;
    mutable QRectF readoutLineArea_;
};

#pragma once

#include "core/history/chart_source.h"
#include "core/history/chart_store.h"

#include <QColor>
#include <QElapsedTimer>
#include <QImage>
#include <QPen>
#include <QPixmap>
#include <QPoint>
#include <QTimer>
#include <QVector>
#include <QWidget>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

class QCheckBox;
class QLabel;
class QCustomPlot;
class QCPGraph;
class QCPItemStraightLine;
class QPrinter;
class QRubberBand;

namespace ui
{

// The live chart: three line series over a time axis, drawn from a history
// store. The report path only appends and sets axis ranges; the plot is
// prepared from the store (decimated to the plot's width) and redrawn on a
// timer, at most about 30 times a second and only when something changed.
class ChartView : public QWidget
{
    Q_OBJECT
  public:
    static constexpr int kSeriesCount = 3;
    // Reports are 10 ms apart; chart time is kept in these ticks.
    static constexpr int kTicksPerSecond = 100;
    // Redraws asked for meanwhile wait for the next frame: about 30 a second at most.
    static constexpr int kFrameIntervalMs = 33;

    explicit ChartView(QWidget* parent = nullptr);
    ~ChartView() override;

    // Series 0 torque, 1 position, 2 speed. Setting from code updates the
    // legend check box and emits nothing.
    bool seriesActive(int i) const;
    void setSeriesActive(int i, bool active);
    static QString seriesTitle(int i);
    static QColor seriesColour(int i);

    // A line sample `width` pixels long for legends.
    static QPixmap lineSwatch(const QPen& pen, int width = 16);
    // The pen of a compared recording's line: the hue of `colour`, lighter and dashed.
    static QPen comparedPen(const QColor& colour);

    // A second recording drawn over the first, each series in `present` as a
    // graph of its own with comparedPen() and `name` in the legend; null
    // removes it. The source must outlive its use here.
    void setOverlay(const core::ChartSource* source, const std::array<bool, kSeriesCount>& present,
                    const QString& name);
    // Samples currently given to the plot for a series of the second recording.
    int overlayPointCount(int series) const;

    // One point per series at `tick`; a NaN value leaves that series without one.
    void appendPoint(int64_t tick, const float* values);
    // The next point is not joined to the last one (core::ChartStore::breakLine).
    void breakLine() { store_.breakLine(); }
    void clearPoints();
    const core::ChartStore& store() const { return store_; }
    // Draw from another source (a loaded file) instead of the own store;
    // null goes back to the own store. The source must outlive its use here.
    void setSource(const core::ChartSource* source);
    const core::ChartSource& source() const { return *source_; }

    // Fix an axis' visible range until the next call (or a mouse zoom/pan);
    // un-zooming returns to the ranges set here.
    void setTimeRange(double lo, double hi);
    void setValueRange(double lo, double hi);
    // setValueRange() holding [min, max] with a margin; both NaN: around 0.
    void fitValueRange(float min, float max);
    double timeLower() const;
    double timeUpper() const;
    double valueLower() const;
    double valueUpper() const;
    // Back to the ranges last set from code (as a drag up and left does).
    void unzoom();

    // Where the page puts the chart's lamp and buttons, beside the legend.
    QWidget* cornerArea() const { return corner_; }

    // Prepares the visible data and redraws at once (the timer does this normally).
    void refreshNow();
    // Samples currently given to the plot for a series.
    int drawnPointCount(int series) const;
    QCustomPlot* plot() const { return plot_; }

    // The plot alone, freshly prepared from the store, at its on-screen size.
    QPixmap renderPlot();
    // The chart with its legend at its on-screen size.
    QImage renderImage();
    // As `format` ("BMP", "PNG").
    bool saveImage(const QString& path, const char* format);
    // Prints within margins of 15, 22, 15, 22 % (left, top, right, bottom)
    // of the page, on a fresh printer with the settings of `settings`; false
    // if it could not be started.
    bool print(const QPrinter& settings);
    // The settings that Print and the printer setup use (never painted on);
    // created when first needed.
    QPrinter& printer();

    // The marks tip text for a plot position, empty when no point is near.
    QString tipAt(QPoint plotPos) const;
    // Shown as the tip while the left button drags a zoom rectangle (empty: none).
    void setDragHint(const QString& hint) { dragHint_ = hint; }
    QString dragHint() const { return dragHint_; }

  signals:
    // The user switched a series with its legend check box.
    void seriesActiveChanged(int series, bool active);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void markDirty();
    void prepareFrame(int columns);
    int plotColumns() const;
    void moveCursor(QPoint pos, bool visible);
    void showTip();
    void applyRubberBand(QPoint from, QPoint to);
    void fillGraph(const core::ChartSource& src, int series, int columns, QCPGraph* graph);
    void showOverlaySeries();

    core::ChartStore store_;
    core::ChartStoreSource ownSource_{store_};
    const core::ChartSource* source_ = &ownSource_;
    QCustomPlot* plot_ = nullptr;
    std::array<QCPGraph*, kSeriesCount> graphs_{};
    std::array<QCheckBox*, kSeriesCount> legendBoxes_{};
    std::array<bool, kSeriesCount> active_{};
    const core::ChartSource* overlay_ = nullptr;
    std::array<QCPGraph*, kSeriesCount> overlayGraphs_{};
    std::array<bool, kSeriesCount> overlayPresent_{};
    QWidget* overlayLegend_ = nullptr;
    QLabel* overlayName_ = nullptr;
    QWidget* legend_ = nullptr;
    QWidget* corner_ = nullptr;
    QCPItemStraightLine* cursorV_ = nullptr;
    QCPItemStraightLine* cursorH_ = nullptr;
    QRubberBand* rubberBand_ = nullptr;

    double homeTimeLo_ = 0, homeTimeHi_ = 1, homeValueLo_ = -1, homeValueHi_ = 1;

    enum class Drag { None, Zoom, Pan, TimeScroll };
    Drag drag_ = Drag::None;
    QPoint dragStart_;
    double dragTimeLo_ = 0, dragTimeHi_ = 0, dragValueLo_ = 0, dragValueHi_ = 0;

    QTimer frameTimer_;
    QElapsedTimer sinceFrame_;
    bool dirty_ = true;
    bool fed_ = false; // new points since the last frame (not only a zoom or pan)
    QTimer tipTimer_;
    QPoint mousePos_;
    QString dragHint_;

    std::vector<core::ChartSample> samples_;
    std::unique_ptr<QPrinter> printer_;
};

} // namespace ui

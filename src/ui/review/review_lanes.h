#pragma once

#include "core/analysis/channel_units.h"
#include "core/analysis/recording.h"
#include "core/files/measurement_file.h"

#include <QSharedPointer>
#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QCPAxis;
class QCPAxisRect;
class QCPAxisTicker;
class QCPGraph;
class QCustomPlot;
class QListWidget;

namespace core
{
class PowerEnvelope;
}

namespace ui
{

// A recording drawn with one lane per channel: each lane its own value axis
// with the channel's unit in its title, all on one time axis that zooms and
// pans together (wheel and drag). Lanes can be hidden and reordered in the
// list beside them. Each lane fits its values in view.
class ReviewLanes : public QWidget
{
    Q_OBJECT
  public:
    // An outline draws the lines of a file loaded so far: no power lane
    // (power from extremes would be made up), no list of lanes.
    enum class Use { Recording, Outline };

    explicit ReviewLanes(QWidget* parent = nullptr, Use use = Use::Recording);
    ~ReviewLanes() override;

    // The recording must outlive its use here; null forgets it.
    void setRecording(const core::Recording* recording, const core::MeasurementColumns& columns,
                      const QSharedPointer<QCPAxisTicker>& timeTicker);
    void setUnits(const core::ChannelUnits& units);
    // A second recording drawn in every lane whose channel it has, lighter
    // and dashed, `offset` later than its own times; null removes it.
    void setOverlay(const core::Recording* recording, const core::MeasurementColumns& columns,
                    double offset);
    // Samples given to the plot for the second recording in a channel's lane.
    int overlayPointCount(int channel) const;
    void setTimeRange(double lo, double hi);
    // Titles of the lanes shown, top to bottom.
    QStringList laneTitles() const;
    // The time under a point of the plot inside a lane; none elsewhere.
    std::optional<double> timeAt(QPoint pos) const;
    // Each lane's title and its channel's value at point i, top to bottom.
    std::vector<std::pair<QString, double>> valuesAt(std::size_t i) const;
    QCustomPlot* plot() const { return plot_; }
    // Draws now (a timer does it after each change).
    void refreshNow();
    // A change waits for the timer to be drawn.
    bool drawPending() const { return frame_.isActive(); }

  signals:
    // The user zoomed or panned.
    void timeRangeChanged(double lo, double hi);

  private:
    void rebuild();
    void markDirty();
    // Values seen while filling a lane's graphs, for its value axis.
    struct Span {
        double min = 0, max = 0;
        bool any = false;
    };
    // Height of a lane's title, drawn across the top of the lane.
    int titleHeight() const;
    static void fitValueTicks(QCPAxis* axis, int height);
    void fill(QCPGraph* graph, const core::Recording* recording,
              const core::PowerEnvelope* envelope, int channel, double powerFactor, double offset,
              int columns, Span& span);

    Use use_;
    const core::Recording* recording_ = nullptr;
    core::MeasurementColumns columns_;
    core::ChannelUnits units_;
    QSharedPointer<QCPAxisTicker> ticker_;
    QCustomPlot* plot_ = nullptr;
    QListWidget* list_ = nullptr;
    std::vector<int> shown_; // channels, top to bottom
    std::vector<QCPAxisRect*> rects_;
    std::vector<QCPGraph*> graphs_;
    const core::Recording* overlay_ = nullptr;
    core::MeasurementColumns overlayColumns_;
    double overlayOffset_ = 0;
    std::vector<QCPGraph*> overlayGraphs_; // per lane; null where the second has no values
    double lo_ = 0, hi_ = 1;
    bool syncing_ = false;
    QTimer frame_;
    std::vector<core::ChartSample> samples_;
    // Taken at the first power frame of a recording, so later ones look at
    // blocks, not points.
    std::unique_ptr<core::PowerEnvelope> powerEnvelope_;
    std::unique_ptr<core::PowerEnvelope> overlayEnvelope_;
};

} // namespace ui

/*
 * Draws each channel of a recording in a lane of its own, stacked over a common time range, with a
 * list beside them that picks and orders the lanes. A change of recording, overlay, units or list
 * leads to rebuild(), which makes the axes and graphs anew but leaves them empty. A rebuild or a
 * new time range then marks the lanes dirty, and a single-shot timer gathers such calls into one
 * refreshNow(), which fills the graphs for the visible range and fits the value axes. shown_,
 * rects_, graphs_ and overlayGraphs_ run in parallel, one entry per lane from top to bottom. As an
 * outline, the lanes have no visible list, no mouse control and no power lane.
 */
#include "ui/review/review_lanes.h"

#include "core/analysis/power_series.h"
#include "ui/widgets/chart_view.h"

#include <QHBoxLayout>
#include <QListWidget>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

namespace ui
{
namespace
{

// Room for a lane's title and two value ticks, with the lane's margins.
constexpr int kMinLaneHeight = 75;
// Value ticks a lane shows at most.
constexpr int kMostValueTicks = 4;

// Channels that are also series of the chart take its colours, so a curve looks the same in both;
// a channel beyond them gets a violet of its own.
QColor laneColour(int channel)
{
    return channel < ChartView::kSeriesCount ? ChartView::seriesColour(channel)
                                             : QColor(150, 60, 170);
}

} // namespace

ReviewLanes::ReviewLanes(QWidget* parent, Use use) : QWidget(parent), use_(use)
{
    const bool outline = use == Use::Outline;
    setObjectName(outline ? QStringLiteral("Review_Outline") : QStringLiteral("Review_Lanes"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    plot_ = new QCustomPlot(this);
    plot_->setObjectName(outline ? QStringLiteral("Review_OutlinePlot")
                                 : QStringLiteral("Review_LanesPlot"));
    if (!outline)
        plot_->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("Review_LaneList"));
    list_->setToolTip(QStringLiteral("Tick a lane to show it; drag to reorder."));
    list_->setDragDropMode(QAbstractItemView::InternalMove);
    list_->setMaximumWidth(170);
    layout->addWidget(plot_, 1);
    layout->addWidget(list_);
    if (outline) {
        list_->setObjectName(QStringLiteral("Review_OutlineList"));
        list_->hide();
    }
    for (int c = 0; c < core::kChannelCount; ++c) {
        auto* item = new QListWidgetItem(list_);
        // The channel is stored in the item, since its row changes when the user drags it.
        item->setData(Qt::UserRole, c);
        item->setCheckState(Qt::Checked);
    }
    // The second recording of a comparison is drawn under the first.
    plot_->addLayer(QStringLiteral("compare"), plot_->layer(QStringLiteral("main")),
                    QCustomPlot::limBelow);
    // Connected only after the items are filled in, so that setting them up does not rebuild the
    // lanes once per change.
    connect(list_, &QListWidget::itemChanged, this, &ReviewLanes::rebuild);
    connect(list_->model(), &QAbstractItemModel::rowsMoved, this, &ReviewLanes::rebuild);
    frame_.setSingleShot(true);
    frame_.setInterval(ChartView::kFrameIntervalMs);
    connect(&frame_, &QTimer::timeout, this, &ReviewLanes::refreshNow);
    // Gives the items their titles and builds the lanes for the first time.
    setUnits(units_);
}

ReviewLanes::~ReviewLanes() = default;

void ReviewLanes::setRecording(const core::Recording* recording,
                               const core::MeasurementColumns& columns,
                               const QSharedPointer<QCPAxisTicker>& timeTicker)
{
    // The envelope is worked out from one recording, so it is kept for new columns or a new ticker
    // and dropped for another recording.
    if (recording != recording_)
        powerEnvelope_.reset();
    recording_ = recording;
    columns_ = columns;
    ticker_ = timeTicker;
    setUnits(units_);
}

void ReviewLanes::setOverlay(const core::Recording* recording,
                             const core::MeasurementColumns& columns, double offset)
{
    // Passing null when a comparison ends also drops the envelope, so a later recording that
    // happens to get the same address cannot meet the old one's.
    if (recording != overlay_)
        overlayEnvelope_.reset();
    overlay_ = recording;
    overlayColumns_ = columns;
    overlayOffset_ = offset;
    rebuild();
}

// Counts what the last refresh put into the lane's graph, gaps included. A channel that is not
// shown or has no overlay gives 0.
int ReviewLanes::overlayPointCount(int channel) const
{
    for (std::size_t k = 0; k < shown_.size(); ++k)
        if (shown_[k] == channel && overlayGraphs_[k])
            return overlayGraphs_[k]->data()->size();
    return 0;
}

// Relabels the list and decides which channels can be shown at all, then rebuilds. Power depends
// on both units and columns, which is why setRecording() comes through here too.
void ReviewLanes::setUnits(const core::ChannelUnits& units)
{
    units_ = units;
    const bool present[core::kChannelCount] = {columns_.torque, columns_.position, columns_.speed,
                                               true};
    const core::PowerFactor power = core::powerFactor(units_, columns_);
    {
        // Every text or flag set below would otherwise emit itemChanged and rebuild the lanes in
        // the middle of the loop.
        const QSignalBlocker block(list_);
        for (int row = 0; row < list_->count(); ++row) {
            QListWidgetItem* item = list_->item(row);
            const int c = item->data(Qt::UserRole).toInt();
            item->setText(core::channelTitle(c, units_));
            const bool usable =
                present[c] && (c != core::kPowerChannel || (power.ok() && use_ == Use::Recording));
            // Only the enabled flag changes, never the tick: a lane the user had ticked comes back
            // by itself once its channel is usable again.
            item->setFlags(usable ? item->flags() | Qt::ItemIsEnabled
                                  : item->flags() & ~Qt::ItemIsEnabled);
            item->setToolTip(c == core::kPowerChannel && !power.ok() ? power.reason : QString());
        }
    }
    rebuild();
}

// Recreates every lane from the list. An item counts only if it is both enabled and ticked, and
// its row gives the lane its place. The time range in lo_ and hi_ outlives the rebuild.
void ReviewLanes::rebuild()
{
    shown_.clear();
    for (int row = 0; row < list_->count(); ++row) {
        const QListWidgetItem* item = list_->item(row);
        if ((item->flags() & Qt::ItemIsEnabled) && item->checkState() == Qt::Checked)
            shown_.push_back(item->data(Qt::UserRole).toInt());
    }
    // Graphs and items refer to the axes, so they go before the layout deletes the axis rects. The
    // vectors below would then hold dead pointers and are cleared with them.
    plot_->clearGraphs();
    plot_->clearItems();
    plot_->plotLayout()->clear();
    rects_.clear();
    graphs_.clear();
    overlayGraphs_.clear();
    // The overlay is judged by its own columns: a second file without speed leaves the speed lane
    // to the first recording.
    const bool overlayHas[core::kChannelCount] = {overlayColumns_.torque, overlayColumns_.position,
                                                  overlayColumns_.speed,
                                                  core::powerFactor(units_, overlayColumns_).ok()};
    // Value labels differ in width from lane to lane; the common margins keep a moment at the same
    // pixel in all of them.
    auto* margins = new QCPMarginGroup(plot_);
    for (std::size_t k = 0; k < shown_.size(); ++k) {
        const int c = shown_[k];
        auto* rect = new QCPAxisRect(plot_);
        plot_->plotLayout()->addElement(int(k), 0, rect);
        rect->setMarginGroup(QCP::msLeft | QCP::msRight, margins);
        // Dragging and zooming act on time alone, because each refresh fits the value axis to the
        // data.
        rect->setRangeDrag(Qt::Horizontal);
        rect->setRangeZoom(Qt::Horizontal);
        QCPAxis* x = rect->axis(QCPAxis::atBottom);
        QCPAxis* y = rect->axis(QCPAxis::atLeft);
        if (ticker_)
            x->setTicker(ticker_);
        // Time labels under the lowest lane only.
        x->setTickLabels(k + 1 == shown_.size());
        // Set before the signal is connected below, so building a lane is not reported as a change
        // of range.
        x->setRange(lo_, hi_);
        // The title reads across the top of the lane: along the value axis
        // it would need more height than a lane has and run into the next.
        auto* title = new QCPItemText(plot_);
        title->setClipAxisRect(rect);
        title->position->setType(QCPItemPosition::ptAxisRectRatio);
        title->position->setAxisRect(rect);
        title->position->setCoords(0, 0);
        title->setPositionAlignment(Qt::AlignLeft | Qt::AlignTop);
        title->setFont(plot_->font());
        title->setText(core::channelTitle(c, units_));
        title->setColor(laneColour(c).darker(150));
        title->setBrush(QColor(255, 255, 255, 210));
        title->setPadding(QMargins(4, 1, 4, 1));
        y->ticker()->setTickCount(kMostValueTicks);
        QCPGraph* g = plot_->addGraph(x, y);
        g->setPen(QPen(laneColour(c)));
        // The samples come already thinned to the width of the lane, so the plot need not thin
        // them again.
        g->setAdaptiveSampling(false);
        // Reached when the user drags or zooms a lane: the other lanes follow and the change is
        // announced. Ranges set by setTimeRange() are held off by syncing_, so they neither
        // recurse nor send a signal back to whoever set them.
        connect(x, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
                [this](const QCPRange& r) {
                    if (syncing_)
                        return;
                    setTimeRange(r.lower, r.upper);
                    emit timeRangeChanged(r.lower, r.upper);
                });
        rects_.push_back(rect);
        graphs_.push_back(g);
        QCPGraph* second = nullptr;
        if (overlay_ && overlayHas[c]) {
            second = plot_->addGraph(x, y);
            second->setLayer(QStringLiteral("compare"));
            second->setPen(ChartView::comparedPen(laneColour(c)));
            second->setAdaptiveSampling(false);
        }
        // A null entry is stored as well, to keep the index in step with shown_.
        overlayGraphs_.push_back(second);
    }
    // On the lanes themselves: their parent's layout then makes room for a lane shown.
    setMinimumHeight(int(shown_.size()) * kMinLaneHeight);
    // The new graphs hold no data until the refresh fills them.
    markDirty();
}

// Moves all lanes without emitting timeRangeChanged(), so two views can follow each other without
// a loop.
void ReviewLanes::setTimeRange(double lo, double hi)
{
    lo_ = lo;
    hi_ = hi;
    syncing_ = true;
    for (QCPAxisRect* rect : rects_)
        rect->axis(QCPAxis::atBottom)->setRange(lo, hi);
    syncing_ = false;
    markDirty();
}

// A timer already running is not started again: during a steady drag each restart would push the
// frame back, and nothing would be drawn until the drag paused.
void ReviewLanes::markDirty()
{
    if (!frame_.isActive())
        frame_.start();
}

// Fills, scales and redraws all lanes at once. A direct call also stops the timer, so a waiting
// frame does not repeat the work.
void ReviewLanes::refreshNow()
{
    frame_.stop();
    // Lanes built since the last replot have no size yet: placed now, each is
    // filled for its own width, not for one column.
    QCPLayoutGrid* layout = plot_->plotLayout();
    for (auto phase :
         {QCPLayoutElement::upPreparation, QCPLayoutElement::upMargins, QCPLayoutElement::upLayout})
        layout->update(phase);
    const double power = core::powerFactor(units_, columns_).factor;
    const double overlayPower = core::powerFactor(units_, overlayColumns_).factor;
    for (std::size_t k = 0; k < shown_.size(); ++k) {
        const int c = shown_[k];
        // One column per pixel of width, and at least one for a lane that has no width.
        const int columns = std::max(1, rects_[k]->width());
        Span span;
        // Built on first need, so a recording whose power lane is never shown does not pay for it.
        if (c == core::kPowerChannel && recording_ && !powerEnvelope_)
            powerEnvelope_ = std::make_unique<core::PowerEnvelope>(*recording_);
        // The same span is passed for the overlay below, so the value axis ends up holding both
        // curves.
        fill(graphs_[k], recording_, powerEnvelope_.get(), c, power, 0, columns, span);
        if (overlayGraphs_[k]) {
            if (c == core::kPowerChannel && !overlayEnvelope_)
                overlayEnvelope_ = std::make_unique<core::PowerEnvelope>(*overlay_);
            fill(overlayGraphs_[k], overlay_, overlayEnvelope_.get(), c, overlayPower,
                 overlayOffset_, columns, span);
        }
        QCPAxis* y = rects_[k]->axis(QCPAxis::atLeft);
        const int height = rects_[k]->height();
        // A lane with no values in view keeps the value range it had.
        if (span.any) {
            // Leaves 8% free on either side, or 1 where all values are equal and the range would
            // have no height. Values from 0 to 100 give -8 to 108; with a title of 20 pixels in a
            // lane of 100, room is 0.2 and the top rises by 116 * 0.2 / 0.8 = 29 to 137. Those 29
            // are a fifth of the new range of 145, just the height of the title.
            const double margin = span.max > span.min ? (span.max - span.min) * 0.08 : 1.0;
            const double lower = span.min - margin, upper = span.max + margin;
            // Room above the values for the lane's title, where the lane is tall enough.
            const double room = std::min(0.4, double(titleHeight()) / std::max(1, height));
            y->setRange(lower, upper + (upper - lower) * room / (1 - room));
        }
        // Comes after setRange(), since the ticks are chosen for the range the axis now has.
        fitValueTicks(y, height);
    }
    plot_->replot(QCustomPlot::rpQueuedReplot);
}

// The font's height plus the one pixel of padding rebuild() gives the title above and below.
int ReviewLanes::titleHeight() const
{
    return QFontMetrics(plot_->font()).height() + 2;
}

void ReviewLanes::fitValueTicks(QCPAxis* axis, int height)
{
    // As many ticks as keep their labels apart in the lane's height, and
    // two at least wherever they fit: a tick alone gives no scale. The round
    // steps (1, 2, 2.5, 5) come first; where none of them puts two ticks in a
    // short lane's range, finer steps (1.5, 3, ...) do.
    const int room = QFontMetrics(axis->tickLabelFont()).height() + 4;
    const QCPRange range = axis->range();
    QCPAxisTicker& ticker = *axis->ticker();
    QVector<double> ticks;
    for (const auto strategy : {QCPAxisTicker::tssReadability, QCPAxisTicker::tssMeetTickCount}) {
        ticker.setTickStepStrategy(strategy);
        // Tries the most ticks first and stops at the first count that fits, leaving the ticker
        // set up that way.
        for (int count = kMostValueTicks; count >= 2; --count) {
            ticker.setTickCount(count);
            ticks.clear();
            ticker.generate(range, QLocale(), QLatin1Char('g'), 6, ticks, nullptr, nullptr);
            // Turns the step between ticks into pixels. Over a range of 100 in a lane 80 pixels
            // high, steps of 20 lie 16 apart, too close for a room of 18, while steps of 50 lie 40
            // apart and pass.
            if (ticks.size() >= 2 && (ticks[1] - ticks[0]) / range.size() * height >= room)
                return;
        }
    }
    // Too short for two labels apart: one label rather than two on top of
    // each other.
    ticker.setTickStepStrategy(QCPAxisTicker::tssReadability);
    ticker.setTickCount(1);
}

// Puts the visible part of one channel into a graph and widens span by its values. Without a
// recording the graph is emptied. samples_ is one buffer reused by every call, so its content
// lasts only until the next.
void ReviewLanes::fill(QCPGraph* graph, const core::Recording* recording,
                       const core::PowerEnvelope* envelope, int channel, double powerFactor,
                       double offset, int columns, Span& span)
{
    if (recording)
        core::decimateChannel(*recording, envelope, channel, powerFactor, offset, lo_, hi_, columns,
                              samples_);
    else
        samples_.clear();
    QVector<QCPGraphData> data;
    data.reserve(qsizetype(samples_.size()));
    bool joined = false; // two values in a row: a line to draw
    for (const core::ChartSample& s : samples_) {
        // The values 1, NaN, 2 never stand side by side and stay dots; 1, 2, NaN has a pair and
        // gets a line.
        if (!std::isnan(s.v) && !data.isEmpty() && !std::isnan(data.back().value))
            joined = true;
        // A NaN goes into the graph too, where it breaks the line at a gap, but it must not reach
        // the span below.
        data.push_back({s.t, s.v});
        if (std::isnan(s.v))
            continue;
        span.min = span.any ? std::min(span.min, s.v) : s.v;
        span.max = span.any ? std::max(span.max, s.v) : s.v;
        span.any = true;
    }
    // The true promises data sorted by time, so the samples must arrive in that order; the plot
    // does not sort them.
    graph->data()->set(data, true);
    // Values with no neighbour (a file of one line) are drawn as dots: a
    // line through them would draw nothing.
    graph->setScatterStyle(joined ? QCPScatterStyle(QCPScatterStyle::ssNone)
                                  : QCPScatterStyle(QCPScatterStyle::ssDisc, 5));
}

// pos is in the plot's coordinates. Only the inside of a lane counts: over the axis labels or
// between lanes there is no time to give.
std::optional<double> ReviewLanes::timeAt(QPoint pos) const
{
    for (QCPAxisRect* rect : rects_)
        if (rect->rect().contains(pos))
            return rect->axis(QCPAxis::atBottom)->pixelToCoord(pos.x());
    return std::nullopt;
}

// The values of point i in the order of the lanes, for those shown only. Power is not stored in
// the recording, so it is worked out for this one point. An index past the end gives an empty
// list.
std::vector<std::pair<QString, double>> ReviewLanes::valuesAt(std::size_t i) const
{
    std::vector<std::pair<QString, double>> values;
    if (!recording_ || i >= recording_->size())
        return values;
    const double factor = core::powerFactor(units_, columns_).factor;
    for (int c : shown_) {
        const double v = c == core::kPowerChannel
                             ? core::PowerSeries(*recording_, factor).valueAt(0, i)
                             : recording_->valueAt(c, i);
        values.emplace_back(core::channelTitle(c, units_), v);
    }
    return values;
}

QStringList ReviewLanes::laneTitles() const
{
    QStringList titles;
    for (int c : shown_)
        titles << core::channelTitle(c, units_);
    return titles;
}

} // namespace ui

#include "moc_review_lanes.cpp"

/*
 * Draws three time series as lines in a QCustomPlot, optionally with a second recording dashed
 * underneath, and handles zooming, panning, crossing lines and value tips itself. Changes to
 * points, axis ranges, sources or visibility don't draw at once: they go through markDirty, which
 * starts a single-shot timer, and refreshNow then draws one frame for all of them. A frame asks
 * the current source for a reduced set of points over the visible time range and hands these to
 * the graphs, so the graphs hold only what is on screen. Mouse input arrives through an event
 * filter on the plot and mostly changes the axis ranges, whose signals lead back to markDirty. The
 * home ranges are kept apart from the axis ranges, so a zoom can be undone.
 */
#include "ui/widgets/chart_view.h"

#include "core/history/chart_rules.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPrinter>
#include <QRubberBand>
#include <QToolTip>
#include <QVBoxLayout>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

namespace ui
{
namespace
{

// Upper limit of the frame interval in markDirty while points stream in. std::clamp there requires
// that kFrameIntervalMs is not larger than this.
constexpr int kSlowFrameIntervalMs = 250;
constexpr int kTipDelayMs = 50;
constexpr int kTipRadiusPx = 6;
// A drag shorter than this in both directions counts as a click and leaves the ranges alone.
constexpr int kMinDragPx = 4;
// How far the pointer may be from a point for its tip, in plot columns either side.
constexpr int kTipColumns = 3;

// Replaces only the label text; where the ticks lie is still decided by QCPAxisTicker.
class TimeTicker : public QCPAxisTicker
{
  protected:
    // The format character and precision are ignored, so setting a number format on the time axis
    // has no effect on its labels.
    QString getTickLabel(double tick, const QLocale& locale, QChar, int) override
    {
        return core::chartTimeLabel(tick, locale.decimalPoint().at(0));
    }
};

// A line graph whose wide pen is drawn as a few offset one-pixel strokes on
// screen: Qt's wide-pen stroker costs microseconds per segment, which a
// dense plot cannot afford 30 times a second. Scaled painters (printing)
// get the real pen.
class LineGraph : public QCPGraph
{
  public:
    using QCPGraph::QCPGraph;

  protected:
    void drawLinePlot(QCPPainter* painter, const QVector<QPointF>& lines) const override
    {
        const QPen pen = painter->pen();
        if (pen.style() == Qt::NoPen || lines.size() < 2)
            return;
        // Anything beyond a pure translation, such as a printer's scaling, takes the base class
        // path, and so does a pen of one pixel or less, where there is nothing to save.
        if (painter->transform().type() > QTransform::TxTranslate || pen.widthF() <= 1) {
            QCPGraph::drawLinePlot(painter, lines);
            return;
        }
        QPen thin = pen;
        thin.setWidthF(1);
        thin.setCosmetic(true);
        painter->setPen(thin);
        // Offset aliased strokes already look like a 2-pixel line; smoothing
        // them costs most of a frame on dense data.
        const bool smooth = painter->testRenderHint(QPainter::Antialiasing);
        painter->setRenderHint(QPainter::Antialiasing, false);
        static const QPointF offsets[] = {{0, 0}, {1, 0}, {0, 1}};
        // A pen of width 2 or more is drawn three times: in place, one pixel to the right and one
        // pixel down. Widths between 1 and 2 get a single stroke.
        const int passes = pen.widthF() >= 2 ? 3 : 1;
        for (int k = 0; k < passes; ++k) {
            painter->translate(offsets[k]);
            int start = 0;
            // Runs one step past the end so that the last part is drawn too; the i == size test
            // must come first, as it keeps lines[i] from being read there. With 5 points and a NaN
            // at index 2, points 0 to 1 are drawn at i = 2, start becomes 3, and points 3 to 4 are
            // drawn at i = 5.
            for (int i = 0; i <= lines.size(); ++i) {
                // NaN points split the line into separately drawn parts.
                if (i == lines.size() || qIsNaN(lines[i].y()) || qIsNaN(lines[i].x())) {
                    if (i - start >= 2)
                        painter->drawPolyline(lines.constData() + start, i - start);
                    start = i + 1;
                }
            }
            // Taken back after each pass, or the offsets would add up: the third stroke would land
            // at (1, 1) instead of (0, 1).
            painter->translate(-offsets[k]);
        }
        painter->setRenderHint(QPainter::Antialiasing, smooth);
        painter->setPen(pen);
    }
};

} // namespace

QPixmap ChartView::lineSwatch(const QPen& pen, int width)
{
    QPixmap pm(width, 12);
    // A new pixmap has undefined contents, so it has to be filled before drawing.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(pen);
    p.drawLine(1, 6, width - 1, 6);
    return pm;
}

// Each channel moves a third of the way to white: (231, 112, 24) becomes (239, 159, 101).
QPen ChartView::comparedPen(const QColor& colour)
{
    // Lighter keeps the hue, so a channel is still known by its colour. One
    // cosmetic pixel: Qt strokes the dashes of a wider pen point by point,
    // which costs a frame many times over on dense data.
    const QColor light((2 * colour.red() + 255) / 3, (2 * colour.green() + 255) / 3,
                       (2 * colour.blue() + 255) / 3);
    QPen pen(light, 1, Qt::CustomDashLine);
    pen.setCosmetic(true);
    // Dash lengths count in pen widths, so with the one-pixel pen this is 5 pixels drawn and 3
    // left out.
    pen.setDashPattern({5, 3});
    return pen;
}

QString ChartView::seriesTitle(int i)
{
    static const char* const titles[kSeriesCount] = {"Torque", "Position", "Speed"};
    return i >= 0 && i < kSeriesCount ? QString::fromLatin1(titles[i]) : QString();
}

QColor ChartView::seriesColour(int i)
{
    // Speed keeps its series colour rather than the darker green its line pen
    // was once given: a line of the same green family as Position would not
    // be told apart from it, and the legend swatch would not match the line.
    static const QColor colours[kSeriesCount] = {QColor(231, 112, 24), QColor(12, 175, 24),
                                                 QColor(4, 187, 187)};
    return i >= 0 && i < kSeriesCount ? colours[i] : QColor();
}

ChartView::ChartView(QWidget* parent) : QWidget(parent), store_(kSeriesCount, kTicksPerSecond)
{
    // Set before the graphs and legend boxes are made below, since both take their first state
    // from it.
    active_ = {true, false, false};

    plot_ = new QCustomPlot(this);
    plot_->setObjectName(QStringLiteral("Chart1Plot"));
    plot_->setPlottingHints(QCP::phFastPolylines | QCP::phCacheLabels);
    // The plot's own dragging and zooming stay off; eventFilter does both, and the two would
    // otherwise compete for the same mouse moves.
    plot_->setInteractions(QCP::Interactions());
    // Without tracking, moves arrive only while a button is held, and the crossing lines and tips
    // need them all the time.
    plot_->setMouseTracking(true);
    plot_->installEventFilter(this);
    plot_->xAxis->setLabel(QStringLiteral("Time"));
    plot_->yAxis->setLabel(QStringLiteral("Value"));
    plot_->xAxis->setTicker(QSharedPointer<QCPAxisTicker>(new TimeTicker));
    // The range signals are connected further down, so setting the first ranges here does not yet
    // schedule a frame.
    plot_->xAxis->setRange(homeTimeLo_, homeTimeHi_);
    plot_->yAxis->setRange(homeValueLo_, homeValueHi_);
    for (int i = 0; i < kSeriesCount; ++i) {
        // The graph registers itself with the plot of its axes, which owns and deletes it; graphs_
        // only refers to it.
        QCPGraph* g = new LineGraph(plot_->xAxis, plot_->yAxis);
        g->setName(seriesTitle(i));
        g->setPen(QPen(seriesColour(i), 2));
        g->setLineStyle(QCPGraph::lsLine);
        g->setAdaptiveSampling(false); // the store has already reduced the points
        g->setScatterStyle(QCPScatterStyle(QCPScatterStyle::ssNone));
        g->setVisible(active_[i]);
        graphs_[i] = g;
    }

    // The crossing lines live on their own buffered layer, so following the
    // mouse repaints only them.
    plot_->addLayer(QStringLiteral("cursor"), plot_->layer(QStringLiteral("main")),
                    QCustomPlot::limAbove);
    // Only a buffered layer can be repainted alone; in the default mode the replot in moveCursor
    // would redraw the whole plot.
    plot_->layer(QStringLiteral("cursor"))->setMode(QCPLayer::lmBuffered);
    const QPen cursorPen(QColor(90, 90, 90), 1, Qt::DashLine);
    // The end points are in pixels rather than axis coordinates, so the lines stay under the
    // pointer when the ranges change.
    for (QCPItemStraightLine** line : {&cursorV_, &cursorH_}) {
        *line = new QCPItemStraightLine(plot_);
        (*line)->setLayer(QStringLiteral("cursor"));
        (*line)->setPen(cursorPen);
        (*line)->setClipToAxisRect(true);
        (*line)->point1->setType(QCPItemPosition::ptAbsolute);
        (*line)->point2->setType(QCPItemPosition::ptAbsolute);
        (*line)->setVisible(false);
    }
    // A child of the plot, so mouse positions from the plot's events serve directly as its
    // geometry.
    rubberBand_ = new QRubberBand(QRubberBand::Rectangle, plot_);

    legend_ = new QWidget(this);
    legend_->setObjectName(QStringLiteral("Chart1Legend"));
    auto* legendLayout = new QHBoxLayout(legend_);
    legendLayout->setContentsMargins(8, 0, 8, 0);
    for (int i = 0; i < kSeriesCount; ++i) {
        auto* box = new QCheckBox(seriesTitle(i), legend_);
        box->setObjectName(QStringLiteral("Series%1").arg(i + 1));
        box->setIcon(QIcon(lineSwatch(QPen(seriesColour(i), 3))));
        box->setChecked(active_[i]);
        // Uses clicked rather than toggled: setSeriesActive calls setChecked on this same box,
        // which does not emit clicked. So seriesActiveChanged reports only what the user did, not
        // changes made by code.
        connect(box, &QCheckBox::clicked, this, [this, i](bool checked) {
            setSeriesActive(i, checked);
            emit seriesActiveChanged(i, checked);
        });
        legendLayout->addWidget(box);
        legendBoxes_[i] = box;
    }
    // The compared file by name, so a saved image or printout says what the dashed lines are.
    overlayLegend_ = new QWidget(legend_);
    auto* overlayLayout = new QHBoxLayout(overlayLegend_);
    overlayLayout->setContentsMargins(12, 0, 0, 0);
    auto* overlaySample = new QLabel(overlayLegend_);
    overlaySample->setPixmap(lineSwatch(comparedPen(QColor(90, 90, 90)), 24));
    overlayName_ = new QLabel(overlayLegend_);
    overlayName_->setObjectName(QStringLiteral("Chart1CompareLegend"));
    overlayLayout->addWidget(overlaySample);
    overlayLayout->addWidget(overlayName_);
    overlayLegend_->hide();
    legendLayout->addWidget(overlayLegend_);
    corner_ = new QWidget(this);
    auto* cornerLayout = new QHBoxLayout(corner_);
    cornerLayout->setContentsMargins(0, 0, 4, 0);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(legend_);
    bottom->addStretch(1);
    bottom->addWidget(corner_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 2);
    layout->setSpacing(0);
    layout->addWidget(plot_, 1);
    layout->addLayout(bottom);

    // Zooming, panning and the range setters rely on these two connections for their redraw and
    // don't call markDirty themselves.
    connect(plot_->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
            &ChartView::markDirty);
    connect(plot_->yAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
            &ChartView::markDirty);

    frameTimer_.setSingleShot(true);
    connect(&frameTimer_, &QTimer::timeout, this, [this] {
        // A hidden chart (another page shown) is brought up to date when shown.
        if (dirty_ && isVisible())
            refreshNow();
    });
    tipTimer_.setSingleShot(true);
    tipTimer_.setInterval(kTipDelayMs);
    connect(&tipTimer_, &QTimer::timeout, this, &ChartView::showTip);
}

ChartView::~ChartView() = default;

bool ChartView::seriesActive(int i) const
{
    return i >= 0 && i < kSeriesCount && active_[i];
}

// Emits no signal. An index outside the series is ignored.
void ChartView::setSeriesActive(int i, bool active)
{
    if (i < 0 || i >= kSeriesCount)
        return;
    active_[i] = active;
    legendBoxes_[i]->setChecked(active);
    graphs_[i]->setVisible(active);
    // prepareFrame skips inactive series, so old points would stay in the graph and show briefly
    // when the series is switched on again, before the next frame refills it.
    if (!active)
        graphs_[i]->data()->clear();
    showOverlaySeries();
    markDirty();
}

// Keeps the pointer, not a copy: the source must live until another one, or null, is set here.
// Null hides the dashed lines and their legend entry.
void ChartView::setOverlay(const core::ChartSource* source,
                           const std::array<bool, kSeriesCount>& present, const QString& name)
{
    overlay_ = source;
    overlayPresent_ = present;
    // The dashed graphs and their layer are made once, with the first source, and reused for later
    // ones. This must happen whenever overlay_ is set, as prepareFrame uses the graphs without
    // checking them for null.
    if (source && !overlayGraphs_[0]) {
        // Under the first recording's lines, which stay the ones read first.
        plot_->addLayer(QStringLiteral("compare"), plot_->layer(QStringLiteral("main")),
                        QCustomPlot::limBelow);
        for (int i = 0; i < kSeriesCount; ++i) {
            QCPGraph* g = new QCPGraph(plot_->xAxis, plot_->yAxis);
            g->setLayer(QStringLiteral("compare"));
            g->setName(seriesTitle(i));
            g->setPen(comparedPen(seriesColour(i)));
            g->setAdaptiveSampling(false);
            overlayGraphs_[i] = g;
        }
    }
    overlayLegend_->setVisible(source != nullptr);
    overlayName_->setText(name);
    showOverlaySeries();
    markDirty();
}

void ChartView::showOverlaySeries()
{
    for (int i = 0; i < kSeriesCount; ++i) {
        if (!overlayGraphs_[i])
            continue;
        // A dashed line needs a source, its series switched on in the legend, and that series
        // present in the compared recording. Both setOverlay and setSeriesActive can change this,
        // so both call here.
        const bool shown = overlay_ && active_[i] && overlayPresent_[i];
        overlayGraphs_[i]->setVisible(shown);
        if (!shown)
            overlayGraphs_[i]->data()->clear();
    }
}

int ChartView::overlayPointCount(int series) const
{
    return series >= 0 && series < kSeriesCount && overlayGraphs_[series]
               ? overlayGraphs_[series]->data()->size()
               : 0;
}

void ChartView::appendPoint(int64_t tick, const float* values)
{
    store_.append(tick, values);
    // Set before markDirty, which reads it to choose the slower frame rate for streaming data.
    fed_ = true;
    markDirty();
}

// Empties the store and the main graphs only; the compared recording and the axis ranges stay as
// they are.
void ChartView::clearPoints()
{
    store_.clear();
    for (QCPGraph* g : graphs_)
        g->data()->clear();
    markDirty();
}

// Also becomes the range that unzoom returns to, and replaces any zoom in effect.
void ChartView::setTimeRange(double lo, double hi)
{
    homeTimeLo_ = lo;
    homeTimeHi_ = hi;
    plot_->xAxis->setRange(lo, hi);
}

void ChartView::setValueRange(double lo, double hi)
{
    homeValueLo_ = lo;
    homeValueHi_ = hi;
    plot_->yAxis->setRange(lo, hi);
}

// NaN limits count as 0. The margin is 5% of the span, so 10 to 30 gives 9 to 31; without a span
// it is 1, so 5 to 5 gives 4 to 6 and the axis never gets a zero height.
void ChartView::fitValueRange(float min, float max)
{
    const double lo = std::isnan(min) ? 0.0 : double(min);
    const double hi = std::isnan(max) ? 0.0 : double(max);
    const double margin = hi > lo ? (hi - lo) * 0.05 : 1;
    setValueRange(lo - margin, hi + margin);
}

double ChartView::timeLower() const
{
    return plot_->xAxis->range().lower;
}
double ChartView::timeUpper() const
{
    return plot_->xAxis->range().upper;
}
double ChartView::valueLower() const
{
    return plot_->yAxis->range().lower;
}
double ChartView::valueUpper() const
{
    return plot_->yAxis->range().upper;
}

// Null goes back to the chart's own source. The pointer is kept, so a source passed in must
// outlive its use here.
void ChartView::setSource(const core::ChartSource* source)
{
    source_ = source ? source : &ownSource_;
    markDirty();
}

void ChartView::unzoom()
{
    plot_->xAxis->setRange(homeTimeLo_, homeTimeHi_);
    plot_->yAxis->setRange(homeValueLo_, homeValueHi_);
}

void ChartView::markDirty()
{
    dirty_ = true;
    // A frame already waiting will show this change too, so many calls between two frames cost one
    // redraw.
    if (frameTimer_.isActive())
        return;
    // While points stream in, a frame more often than the time one pixel
    // column spans shows nothing new but the newest value: wide windows,
    // where the trace moves less than a pixel between frames, are drawn 4
    // times a second. Zoom and pan stay at full rate.
    const double span = plot_->xAxis->range().size() * 1000.0 / double(plotColumns());
    // The span is the milliseconds one pixel column covers: 600 s across 600 columns is 1000 ms,
    // which is limited to 250.
    const qint64 interval =
        fed_ ? std::clamp<qint64>(qint64(span), kFrameIntervalMs, kSlowFrameIntervalMs)
             : kFrameIntervalMs;
    // The time since the last frame is taken off the wait: with an interval of 100 ms and 40 ms
    // gone, 60 remain. After a longer pause, or before the first frame, the wait is 0 and the
    // frame comes with the next pass of the event loop.
    const qint64 since = sinceFrame_.isValid() ? sinceFrame_.elapsed() : interval;
    frameTimer_.start(int(std::max<qint64>(0, interval - since)));
}

int ChartView::plotColumns() const
{
    // Before the first layout the axis rect has no size yet.
    const int w = plot_->axisRect()->width();
    // The lower limit of 64 also keeps the division in markDirty away from zero or negative
    // widths.
    return std::max(w > 1 ? w : plot_->width() - 60, 64);
}

// Refills the graphs of the active series without drawing them; refreshNow replots afterwards.
void ChartView::prepareFrame(int columns)
{
    for (int i = 0; i < kSeriesCount; ++i) {
        if (!active_[i])
            continue;
        fillGraph(*source_, i, columns, graphs_[i]);
        if (overlay_ && overlayPresent_[i])
            fillGraph(*overlay_, i, columns, overlayGraphs_[i]);
    }
}

void ChartView::fillGraph(const core::ChartSource& src, int series, int columns, QCPGraph* graph)
{
    const QCPRange range = plot_->xAxis->range();
    // samples_ is a buffer shared by all calls to save allocations; its contents hold only until
    // the next series is filled.
    src.decimate(series, range.lower, range.upper, columns, samples_);
    // One point either side keeps the line running to the plot's edges.
    const std::size_t first = src.lowerBound(range.lower);
    const std::size_t last = src.upperBound(range.upper);
    QVector<QCPGraphData> data;
    data.reserve(int(samples_.size()) + 2);
    // Not across a break, though: the line there has its end on screen.
    if (first > 0 && first <= src.size() && !src.breakBefore(first))
        data.append(QCPGraphData(src.timeAt(first - 1), src.valueAt(series, first - 1)));
    for (const core::ChartSample& s : samples_)
        data.append(QCPGraphData(s.t, s.v));
    if (last < src.size() && !src.breakBefore(last))
        data.append(QCPGraphData(src.timeAt(last), src.valueAt(series, last)));
    // True tells QCustomPlot that the points are already sorted by time, so it skips sorting. The
    // order above must therefore stay: left neighbour, samples, right neighbour.
    graph->data()->set(data, true);
}

void ChartView::refreshNow()
{
    // Axis rect geometry comes from the first layout; settle it before sampling.
    if (plot_->axisRect()->width() <= 1)
        plot_->replot();
    prepareFrame(plotColumns());
    // The plot is drawn into its buffers now, while the widget's repaint is left to the event
    // loop.
    plot_->replot(QCustomPlot::rpQueuedRefresh);
    dirty_ = false;
    fed_ = false;
    // markDirty measures its next wait from here.
    sinceFrame_.restart();
}

int ChartView::drawnPointCount(int series) const
{
    return series >= 0 && series < kSeriesCount ? graphs_[series]->data()->size() : 0;
}

void ChartView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The frame timer does nothing while the chart is hidden, so changes made meanwhile are still
    // waiting and need a new frame scheduled.
    markDirty();
}

// Returns the value of the active series' point nearest to the pointer, or an empty string when
// none is within reach, the pointer is outside the plot area or there is no data. The compared
// recording is not searched.
QString ChartView::tipAt(QPoint pos) const
{
    const core::ChartSource& src = *source_;
    const QRect area = plot_->axisRect()->rect();
    if (!area.contains(pos) || src.empty())
        return QString();
    const QCPAxis* x = plot_->xAxis;
    const QCPAxis* y = plot_->yAxis;
    const double t0 = x->pixelToCoord(pos.x() - kTipRadiusPx);
    const double t1 = x->pixelToCoord(pos.x() + kTipRadiusPx);
    const std::size_t a = src.lowerBound(t0);
    const std::size_t b = src.upperBound(t1);
    // The extra half pixel lets a point exactly 6 pixels away still count, as the test below is a
    // strict less-than.
    double best = kTipRadiusPx + 0.5;
    float found = std::nanf("");
    auto consider = [&](double t, float v) {
        if (std::isnan(v))
            return;
        const double d = std::hypot(x->coordToPixel(t) - pos.x(), y->coordToPixel(v) - pos.y());
        if (d < best) {
            best = d;
            found = v;
        }
    };
    for (int s = 0; s < kSeriesCount; ++s) {
        if (!active_[s] || a >= b)
            continue;
        // Up to 4 * 3 * 6 = 72 points in reach are measured one by one; beyond that the range
        // query replaces the loop, so a tip stays cheap on dense data.
        if (b - a <= std::size_t(4 * kTipColumns * kTipRadiusPx)) {
            for (std::size_t i = a; i < b; ++i)
                consider(src.timeAt(i), src.valueAt(s, i));
        } else {
            // Many points under the pointer: the drawn envelope's ends are what the eye sees.
            const core::ChartStore::Range r = src.range(s, a, b);
            // The extremes are placed at the pointer's own time, so only their vertical distance
            // counts.
            const double tMid = x->pixelToCoord(pos.x());
            consider(tMid, r.min);
            consider(tMid, r.max);
            const double v = y->pixelToCoord(pos.y());
            if (!std::isnan(r.min) && v >= r.min && v <= r.max) {
                // Inside the envelope: some point of the column is at the pointer.
                const std::size_t i = src.lowerBound(tMid);
                // lowerBound gives size() when the pointer is to the right of the last point,
                // hence the limit. The value still has to pass the distance test, so no tip
                // appears if it lies too far above or below the pointer.
                consider(tMid, src.valueAt(s, std::min(i, src.size() - 1)));
            }
        }
    }
    return std::isnan(found) ? QString() : QLocale().toString(double(found), 'g', 7);
}

void ChartView::showTip()
{
    const QString text = tipAt(mousePos_);
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(plot_->mapToGlobal(mousePos_), text, plot_);
}

void ChartView::moveCursor(QPoint pos, bool visible)
{
    const QRect area = plot_->axisRect()->rect();
    // Outside the axis rect, over the labels for instance, the lines are hidden even if the caller
    // asks for them.
    visible = visible && area.contains(pos);
    cursorV_->setVisible(visible);
    cursorH_->setVisible(visible);
    if (visible) {
        cursorV_->point1->setCoords(pos.x(), area.top());
        cursorV_->point2->setCoords(pos.x(), area.bottom());
        cursorH_->point1->setCoords(area.left(), pos.y());
        cursorH_->point2->setCoords(area.right(), pos.y());
    }
    plot_->layer(QStringLiteral("cursor"))->replot();
}

void ChartView::applyRubberBand(QPoint from, QPoint to)
{
    const QPoint d = to - from;
    if (std::abs(d.x()) < kMinDragPx && std::abs(d.y()) < kMinDragPx)
        return;
    // Dragging down and to the right zooms in; up and to the left goes back to the home ranges.
    // The two other diagonals, and purely horizontal or vertical drags, do nothing.
    if (d.x() > 0 && d.y() > 0) {
        const double t0 = plot_->xAxis->pixelToCoord(from.x());
        const double t1 = plot_->xAxis->pixelToCoord(to.x());
        // Pixel rows count downwards while values grow upwards, so the lower end of the drag gives
        // the lower value.
        const double v0 = plot_->yAxis->pixelToCoord(to.y());
        const double v1 = plot_->yAxis->pixelToCoord(from.y());
        plot_->xAxis->setRange(t0, t1);
        plot_->yAxis->setRange(v0, v1);
    } else if (d.x() < 0 && d.y() < 0) {
        unzoom();
    }
}

// Returning true keeps an event from the plot; false lets the plot handle it as well.
bool ChartView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != plot_)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* e = static_cast<QMouseEvent*>(event);
        const QPoint pos = e->position().toPoint();
        const QRect area = plot_->axisRect()->rect();
        dragStart_ = pos;
        // Panning works from the ranges at the press, not from the last move, so rounding does not
        // build up during a long drag.
        dragTimeLo_ = plot_->xAxis->range().lower;
        dragTimeHi_ = plot_->xAxis->range().upper;
        dragValueLo_ = plot_->yAxis->range().lower;
        dragValueHi_ = plot_->yAxis->range().upper;
        if (e->button() == Qt::RightButton) {
            drag_ = Drag::Pan;
        } else if (e->button() == Qt::LeftButton) {
            if (area.contains(pos)) {
                drag_ = Drag::Zoom;
                rubberBand_->setGeometry(QRect(pos, QSize()));
                rubberBand_->show();
                if (!dragHint_.isEmpty())
                    QToolTip::showText(plot_->mapToGlobal(pos), dragHint_, plot_);
            } else if (pos.y() > area.bottom() && pos.x() >= area.left() &&
                       pos.x() <= area.right()) {
                drag_ = Drag::TimeScroll; // dragging the time axis itself
            }
        }
        return drag_ != Drag::None;
    }
    case QEvent::MouseMove: {
        auto* e = static_cast<QMouseEvent*>(event);
        const QPoint pos = e->position().toPoint();
        mousePos_ = pos;
        const QRect area = plot_->axisRect()->rect();
        if (drag_ == Drag::Zoom) {
            rubberBand_->setGeometry(QRect(dragStart_, pos).normalized());
        } else if (drag_ == Drag::Pan || drag_ == Drag::TimeScroll) {
            const QPoint d = pos - dragStart_;
            // The range moves against the pointer so that the curve follows it: 100 pixels to the
            // right on a 500-pixel plot showing 10 s shifts the range by -2 s. For values the sign
            // is reversed, because pixel rows count downwards.
            const double dt = -d.x() * (dragTimeHi_ - dragTimeLo_) / std::max(1, area.width());
            plot_->xAxis->setRange(dragTimeLo_ + dt, dragTimeHi_ + dt);
            if (drag_ == Drag::Pan) {
                const double dv =
                    d.y() * (dragValueHi_ - dragValueLo_) / std::max(1, area.height());
                plot_->yAxis->setRange(dragValueLo_ + dv, dragValueHi_ + dv);
            }
        }
        moveCursor(pos, true);
        // During a zoom drag the hint follows the pointer; returning here keeps the value tip from
        // replacing it.
        if (drag_ == Drag::Zoom && !dragHint_.isEmpty()) {
            QToolTip::showText(plot_->mapToGlobal(pos), dragHint_, plot_);
            return false;
        }
        QToolTip::hideText();
        // Restarts with each move, so the value is looked up only once the pointer has rested for
        // kTipDelayMs.
        tipTimer_.start();
        return false;
    }
    case QEvent::MouseButtonRelease: {
        auto* e = static_cast<QMouseEvent*>(event);
        if (drag_ == Drag::Zoom) {
            rubberBand_->hide();
            applyRubberBand(dragStart_, e->position().toPoint());
        }
        // Read before drag_ is reset, so that a release is kept from the plot just when it ends a
        // drag.
        const bool handled = drag_ != Drag::None;
        drag_ = Drag::None;
        return handled;
    }
    case QEvent::Leave:
        // Otherwise a tip could still pop up after the pointer has left the plot.
        tipTimer_.stop();
        moveCursor(QPoint(), false);
        return false;
    case QEvent::Resize:
        // A new width means a different number of columns, so the points have to be reduced
        // afresh.
        markDirty();
        return false;
    default:
        return false;
    }
}

} // namespace ui

#include "moc_chart_view.cpp"

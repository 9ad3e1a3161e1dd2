/*
 * Draws one channel over another, either as a colour map of point counts or as one curve per
 * cycle. The setters store their input, and all drawing goes through refreshNow, which clears the
 * plot, checks that the channels can be shown and picks drawDensity or drawCycles by the overlay
 * box. Changes of the visible range reach it through a timer, while the boxes call it directly.
 * density keeps its last few results for the current recording, so switching back to an earlier
 * view need not count the points again.
 */
#include "ui/review/xy_view.h"

#include "core/analysis/xy_density.h"
#include "ui/widgets/chart_view.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/image_file.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

namespace ui
{
namespace
{

// Density cells across and up; finer than this shows noise, not shape.
constexpr int kGridColumns = 400;
constexpr int kGridRows = 300;
// Points drawn per overlaid cycle, at most.
constexpr std::size_t kCyclePoints = 400;
// Densities kept for redrawing: a few channel pairs and ranges.
constexpr std::size_t kKeptDensities = 4;

} // namespace

XyView::XyView(Dialogs& dialogs, QWidget* parent) : QWidget(parent, Qt::Window), dialogs_(dialogs)
{
    setObjectName(QStringLiteral("Review_Xy"));
    setWindowTitle(QStringLiteral("XY view"));
    resize(800, 650);
    auto* layout = new QVBoxLayout(this);
    auto* controls = new QHBoxLayout;
    x_ = new QComboBox(this);
    x_->setObjectName(QStringLiteral("Review_XyX"));
    y_ = new QComboBox(this);
    y_->setObjectName(QStringLiteral("Review_XyY"));
    whole_ = new QCheckBox(QStringLiteral("Whole file"), this);
    whole_->setObjectName(QStringLiteral("Review_XyWhole"));
    overlay_ = new QCheckBox(QStringLiteral("Cycles aligned at their start"), this);
    overlay_->setObjectName(QStringLiteral("Review_XyCycles"));
    auto* save = new QPushButton(QStringLiteral("Save image..."), this);
    save->setObjectName(QStringLiteral("Review_XySaveImage"));
    controls->addWidget(new QLabel(QStringLiteral("Y"), this));
    controls->addWidget(y_);
    controls->addWidget(new QLabel(QStringLiteral("over X"), this));
    controls->addWidget(x_);
    controls->addWidget(whole_);
    controls->addWidget(overlay_);
    controls->addStretch(1);
    controls->addWidget(save);
    layout->addLayout(controls);
    plot_ = new QCustomPlot(this);
    plot_->setObjectName(QStringLiteral("Review_XyPlot"));
    plot_->setInteractions(QCP::iRangeDrag | QCP::iRangeZoom);
    // The filter sees the plot's mouse moves for the readout without a subclass of the plot.
    plot_->installEventFilter(this);
    layout->addWidget(plot_, 1);
    readout_ = new QLabel(QStringLiteral(" "), this);
    readout_->setObjectName(QStringLiteral("Review_XyReadout"));
    layout->addWidget(readout_);
    for (QComboBox* box : {x_, y_})
        connect(box, &QComboBox::currentIndexChanged, this, &XyView::refreshNow);
    for (QCheckBox* box : {whole_, overlay_})
        connect(box, &QCheckBox::toggled, this, &XyView::refreshNow);
    connect(save, &QPushButton::clicked, this, &XyView::saveImage);
    rangeFrame_.setSingleShot(true);
    rangeFrame_.setInterval(ChartView::kFrameIntervalMs);
    connect(&rangeFrame_, &QTimer::timeout, this, &XyView::refreshNow);
}

void XyView::setRecording(const core::Recording* recording, const core::MeasurementColumns& columns,
                          const core::ChannelUnits& units)
{
    // A kept density is matched by channels, factor and index range, none of which tells
    // recordings apart, so a new recording empties the store. New units alone leave it in place.
    if (recording != recording_)
        densities_.clear();
    recording_ = recording;
    columns_ = columns;
    units_ = units;
    // Torque over position (the curve of a tightening) until the user chooses.
    const int x = x_->currentIndex() < 0 ? 1 : x_->currentIndex();
    // An empty box has index -1, which becomes 0 here, so the first call shows channel 0 over
    // channel 1.
    const int y = std::max(0, y_->currentIndex());
    for (QComboBox* box : {x_, y_}) {
        // Clearing and filling a box changes its index, which would redraw with the boxes half
        // filled.
        const QSignalBlocker block(box);
        box->clear();
        for (int c = 0; c < core::kChannelCount; ++c)
            box->addItem(core::channelTitle(c, units_));
    }
    setChannels(x, y);
}

void XyView::setChannels(int x, int y)
{
    {
        // Both boxes change silently, so the pair costs one redraw instead of two. The redraw
        // comes even if neither index changed; setRecording relies on that to show new data or
        // units.
        const QSignalBlocker bx(x_), by(y_);
        x_->setCurrentIndex(x);
        y_->setCurrentIndex(y);
    }
    refreshNow();
}

void XyView::setVisibleRange(std::size_t begin, std::size_t end)
{
    // Stored even while the whole file is shown, so unticking the box finds the newest range. A
    // running timer is not restarted, or a steady drag would put off the redraw until it stopped.
    begin_ = begin;
    end_ = end;
    // While the lanes are dragged, one density per frame, not per step.
    if (!whole_->isChecked() && !rangeFrame_.isActive())
        rangeFrame_.start();
}

void XyView::setCycles(const std::vector<core::Cycle>& cycles)
{
    cycles_ = cycles;
    if (overlay_->isChecked())
        refreshNow();
}

void XyView::refreshNow()
{
    // This redraw already uses the newest range, so a waiting one is dropped.
    rangeFrame_.stop();
    plot_->clearPlottables();
    // Stays 0 when cycles are drawn or nothing can be.
    densityPoints_ = 0;
    if (!recording_ || x_->currentIndex() < 0 || y_->currentIndex() < 0) {
        plot_->replot();
        return;
    }
    const int x = x_->currentIndex(), y = y_->currentIndex();
    const core::PowerFactor power = core::powerFactor(units_, columns_);
    plot_->xAxis->setLabel(core::channelTitle(x, units_));
    plot_->yAxis->setLabel(core::channelTitle(y, units_));
    // Power needs a valid factor, but its lack matters only if power is one of the two channels.
    // The replot shows the plot emptied, with the reason in the readout.
    if ((x == core::kPowerChannel || y == core::kPowerChannel) && !power.ok()) {
        readout_->setText(power.reason);
        plot_->replot();
        return;
    }
    if (overlay_->isChecked())
        drawCycles(x, y, power.factor);
    else
        drawDensity(x, y, power.factor);
    plot_->replot();
}

// The pointer leads into densities_ and holds only until the next call, which may move or erase
// entries. Null means that a channel has no range to draw.
const XyView::Density* XyView::density(int x, int y, double factor, std::size_t begin,
                                       std::size_t end)
{
    for (auto it = densities_.begin(); it != densities_.end(); ++it)
        if (it->x == x && it->y == y && it->factor == factor && it->begin == begin &&
            it->end == end) {
            // A hit moves to the back, so the front is the entry unused for longest: with A B C D
            // kept, a hit on B leaves A C D B, and A goes first.
            std::rotate(it, it + 1, densities_.end());
            return &densities_.back();
        }
    const core::Recording& r = *recording_;
    double x0, x1, y0, y1;
    if (!core::channelRange(r, x, factor, begin, end, x0, x1) ||
        !core::channelRange(r, y, factor, begin, end, y0, y1))
        return nullptr;
    // A constant channel would give cells of no width; 5 to 5 becomes 5 to 6.
    if (x1 <= x0)
        x1 = x0 + 1;
    if (y1 <= y0)
        y1 = y0 + 1;
    core::XyDensity grid(kGridColumns, kGridRows, x0, x1, y0, y1);
    grid.add(r, x, y, factor, begin, end);
    ++binnings_;
    auto cells =
        std::make_unique<QCPColorMapData>(grid.columns(), grid.rows(), QCPRange(), QCPRange());
    // Cell centres span the ranges.
    const double cw = (x1 - x0) / grid.columns(), ch = (y1 - y0) / grid.rows();
    // The colour map takes its range from the centres of the outer cells, not their edges: 0 to
    // 400 in 400 columns gives 0.5 to 399.5.
    cells->setRange(QCPRange(x0 + cw / 2, x1 - cw / 2), QCPRange(y0 + ch / 2, y1 - ch / 2));
    for (int cx = 0; cx < grid.columns(); ++cx)
        for (int cy = 0; cy < grid.rows(); ++cy) {
            // Counts of 1, 10 and 1000 become 1, 2 and 4. The added 1 keeps a single point above
            // the scale's lower end of 0, and NaN marks an empty cell, drawn transparent.
            const uint32_t n = grid.count(cx, cy);
            // Logarithmic: a few points stay visible beside millions.
            cells->setCell(cx, cy, n ? std::log10(double(n)) + 1 : std::nan(""));
        }
    if (densities_.size() == kKeptDensities)
        densities_.erase(densities_.begin());
    densities_.push_back({x, y, factor, begin, end, x0, x1, y0, y1, grid.total(), std::move(cells),
                          std::log10(double(std::max<uint32_t>(1, grid.maxCount()))) + 1});
    return &densities_.back();
}

void XyView::drawDensity(int x, int y, double factor)
{
    const core::Recording& r = *recording_;
    // The stored range may date from a longer recording, so it is cut to the size of this one.
    const std::size_t begin = whole_->isChecked() ? 0 : std::min(begin_, r.size());
    const std::size_t end = whole_->isChecked() ? r.size() : std::min(end_, r.size());
    const Density* d = density(x, y, factor, begin, end);
    if (!d)
        return;
    densityPoints_ = d->points;
    auto* map = new QCPColorMap(plot_->xAxis, plot_->yAxis);
    // The map gets a copy. Otherwise it would own the kept cells and delete them when the plot is
    // next cleared.
    map->setData(d->cells.get(), true);
    QCPColorGradient gradient(QCPColorGradient::gpThermal);
    gradient.setNanHandling(QCPColorGradient::nhTransparent);
    map->setGradient(gradient);
    map->setInterpolate(false);
    map->setDataRange(QCPRange(0, d->top));
    // Each redraw fits the axes to the data again, which ends a zoom or drag made by the user.
    plot_->xAxis->setRange(d->x0, d->x1);
    plot_->yAxis->setRange(d->y0, d->y1);
}

void XyView::drawCycles(int x, int y, double factor)
{
    // The cycles' indices are used as they are, so they must belong to the recording set here.
    const core::Recording& r = *recording_;
    double lo = 0, hi = 0, ylo = 0, yhi = 0;
    bool any = false;
    // Power is worked out point by point from channels 0 and 2; a gap in either makes it NaN.
    auto value = [&](int channel, std::size_t i) {
        const double t = r.valueAt(0, i), s = r.valueAt(2, i);
        return channel == core::kPowerChannel ? factor * t * s : double(r.valueAt(channel, i));
    };
    for (const core::Cycle& c : cycles_) {
        auto* curve = new QCPCurve(plot_->xAxis, plot_->yAxis);
        // Mostly transparent, so the colour deepens where many cycles run along the same path.
        // Open cycles are grey.
        QColor colour(20, 80, 200, 60);
        if (c.open)
            colour = QColor(120, 120, 120, 60);
        curve->setPen(QPen(colour));
        // At least 1, or the loop would stand still on a cycle of under 400 points. 4000 points
        // give a step of 10.
        const std::size_t step = std::max<std::size_t>(1, (c.end - c.begin) / kCyclePoints);
        // Only X is shifted: with a start at 120, a point at 150 is drawn at 30, while Y keeps its
        // value.
        const double x0 = value(x, c.begin);
        QVector<QCPCurveData> points;
        for (std::size_t i = c.begin; i < c.end; i += step) {
            const double px = value(x, i) - x0, py = value(y, i);
            // The running number fixes the drawing order, so a curve may turn back in X. NaN
            // points are stored too, as breaks in the line, but are kept out of the axis limits
            // below.
            points.push_back({double(points.size()), px, py});
            if (std::isnan(px) || std::isnan(py))
                continue;
            lo = any ? std::min(lo, px) : px;
            hi = any ? std::max(hi, px) : px;
            ylo = any ? std::min(ylo, py) : py;
            yhi = any ? std::max(yhi, py) : py;
            any = true;
        }
        curve->data()->set(points, true);
    }
    // Replaces the label refreshNow set, as X is now a distance from the start.
    plot_->xAxis->setLabel(core::channelTitle(x, units_) +
                           QStringLiteral(" from the cycle's start"));
    // With no point to show, the axes keep their ranges.
    if (any) {
        plot_->xAxis->setRange(lo, hi > lo ? hi : lo + 1);
        plot_->yAxis->setRange(ylo, yhi > ylo ? yhi : ylo + 1);
    }
}

bool XyView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == plot_ && event->type() == QEvent::MouseMove) {
        const QPoint pos = static_cast<QMouseEvent*>(event)->position().toPoint();
        const QLocale locale;
        readout_->setText(QStringLiteral("%1 %2   %3 %4")
                              .arg(x_->currentText(),
                                   locale.toString(plot_->xAxis->pixelToCoord(pos.x()), 'g', 6),
                                   y_->currentText(),
                                   locale.toString(plot_->yAxis->pixelToCoord(pos.y()), 'g', 6)));
    }
    // The event is passed on, so the plot still gets the move for its own dragging.
    return QWidget::eventFilter(watched, event);
}

void XyView::saveImage()
{
    // Asked before an existing file is replaced, as the window's own "Save image...".
    const QString target = saveFileNameAskingToReplace(
        dialogs_, this, QStringLiteral("PNG (*.png)"), [](const QString& chosen) {
            // Done before the question about replacing, so that it concerns the final name:
            // "a.PNG" stays, "a.v2" becomes "a.v2.png".
            return QFileInfo(chosen).suffix().toLower() == QLatin1String("png")
                       ? chosen
                       : chosen + QStringLiteral(".png");
        });
    if (target.isEmpty())
        return;
    QString error;
    // The picture is the plot as it stands, with the user's zoom.
    if (!saveImageFile(plot_->toPixmap().toImage(), target, "PNG", &error))
        dialogs_.message(this, Dialogs::Icon::Warning, QStringLiteral("Save image"),
                         QStringLiteral("Cannot write %1: %2").arg(target, error));
}

} // namespace ui

#include "moc_xy_view.cpp"

/*
 * Shows one measurement file in a window: it guesses the file's columns, lets the user correct
 * them, loads the recording and hands it to a chart, lanes, statistics, a cycle panel and a
 * comparison. Control runs from poll to showGuess, then, once Load is pressed, from startLoad to
 * finishLoad and showRecording. The chart's time axis holds the visible range, even while the
 * chart is hidden: the lanes are kept equal to it, and the statistics and exports take their
 * points from it. The views hold bare pointers to recording_, so they must be told to forget it
 * before it is freed or replaced.
 */
#include "ui/review/review_window.h"

#include "core/analysis/recording_compare.h"
#include "core/files/file_replace.h"
#include "ui/review/cycle_panel.h"
#include "ui/review/cycle_table_model.h"
#include "ui/review/file_load.h"
#include "ui/review/review_compare.h"
#include "ui/review/review_lanes.h"
#include "ui/review/stats_table.h"
#include "ui/review/time_tickers.h"
#include "ui/review/xy_view.h"
#include "ui/widgets/chart_view.h"
#include "ui/widgets/colours.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/image_file.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <qcustomplot.h>

#include <algorithm>
#include <cmath>

namespace ui
{
namespace
{

// Milliseconds between two looks at the guess job; a finished guess shows up at most about this
// much later.
constexpr int kPollMs = 50;
constexpr int kSeries = core::Recording::kSeriesCount;

} // namespace

// Builds the widgets first and starts the guess last, so its result finds them ready. The dialogs
// are kept by reference and must outlive the window.
ReviewWindow::ReviewWindow(const QString& path, Dialogs& dialogs, QWidget* parent,
                           const std::optional<core::MeasurementColumns>& known)
    : QWidget(parent, Qt::Window), path_(path), dialogs_(dialogs)
{
    setObjectName(QStringLiteral("ReviewWindow"));
    // The window deletes itself when closed, so a pointer to it is not valid after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Review - %1").arg(QFileInfo(path).fileName()));
    resize(1000, 860); // four lanes above the statistics and the cycle table

    auto* layout = new QVBoxLayout(this);
    message_ = new QLabel(QStringLiteral("Reading the first lines of %1 ...").arg(path), this);
    message_->setObjectName(QStringLiteral("Review_Message"));
    message_->setWordWrap(true);
    layout->addWidget(message_);

    columnsBox_ = new QGroupBox(QStringLiteral("Columns of the file"), this);
    auto* columnsLayout = new QVBoxLayout(columnsBox_);
    preview_ = new QPlainTextEdit(columnsBox_);
    preview_->setObjectName(QStringLiteral("Review_Preview"));
    preview_->setReadOnly(true);
    preview_->setLineWrapMode(QPlainTextEdit::NoWrap);
    preview_->setMaximumHeight(160);
    columnsLayout->addWidget(new QLabel(QStringLiteral("First lines:"), columnsBox_));
    columnsLayout->addWidget(preview_);
    auto* boxes = new QHBoxLayout;
    columnBoxes_ = addColumnBoxes(columnsBox_, boxes, "Review_");
    for (QCheckBox* box : columnBoxes_)
        connect(box, &QCheckBox::toggled, this, &ReviewWindow::columnsChanged);
    boxes->addStretch(1);
    load_ = new QPushButton(QStringLiteral("Load"), columnsBox_);
    load_->setObjectName(QStringLiteral("Review_Load"));
    // Stays off until columnsChanged has found a preview line that reads with the ticked columns.
    load_->setEnabled(false);
    boxes->addWidget(load_);
    columnsLayout->addLayout(boxes);
    columnsNote_ = new QLabel(columnsBox_);
    columnsNote_->setObjectName(QStringLiteral("Review_ColumnsNote"));
    columnsLayout->addWidget(columnsNote_);
    // Shown by showGuess, and only for a file taken as a measurement.
    columnsBox_->hide();
    layout->addWidget(columnsBox_);

    loading_ = new FileLoad(this);
    layout->addWidget(loading_, 1); // room for the outline of a first load

    viewer_ = new QWidget(this);
    auto* viewerLayout = new QVBoxLayout(viewer_);
    viewerLayout->setContentsMargins(0, 0, 0, 0);
    info_ = new QLabel(viewer_);
    info_->setObjectName(QStringLiteral("Review_Info"));
    info_->setWordWrap(true);
    viewerLayout->addWidget(info_);
    chart_ = new ChartView(viewer_);
    chart_->setObjectName(QStringLiteral("Review_Chart"));
    viewerLayout->addWidget(chart_, 1);
    // A blank instead of an empty text, so the label keeps the height of a line and the layout
    // does not jump when values appear.
    readout_ = new QLabel(QStringLiteral(" "), viewer_);
    readout_->setObjectName(QStringLiteral("Review_Readout"));
    viewerLayout->addWidget(readout_);
    rangeLabel_ = new QLabel(viewer_);
    rangeLabel_->setObjectName(QStringLiteral("Review_Range"));
    viewerLayout->addWidget(rangeLabel_);
    stats_ = new StatsTable(viewer_);
    stats_->setObjectName(QStringLiteral("Review_Stats"));
    viewerLayout->addWidget(stats_);
    auto* buttons = new QHBoxLayout;
    auto* unzoom = new QPushButton(QStringLiteral("Un-zoom"), viewer_);
    unzoom->setObjectName(QStringLiteral("Review_Unzoom"));
    auto* exportButton = new QPushButton(QStringLiteral("Export visible range..."), viewer_);
    exportButton->setObjectName(QStringLiteral("Review_Export"));
    auto* image = new QPushButton(QStringLiteral("Save image..."), viewer_);
    image->setObjectName(QStringLiteral("Review_SaveImage"));
    auto* hint = new QLabel(viewer_);
    hint->setObjectName(QStringLiteral("Review_Hint"));
    buttons->addWidget(hint);
    buttons->addStretch(1);
    buttons->addWidget(unzoom);
    buttons->addWidget(exportButton);
    buttons->addWidget(image);
    viewerLayout->addLayout(buttons);
    cycles_ = new CyclePanel(dialogs_, viewer_);
    viewerLayout->addWidget(cycles_);
    lanes_ = new ReviewLanes(viewer_);
    viewerLayout->insertWidget(viewerLayout->indexOf(chart_) + 1, lanes_, 1);
    // eventFilter compares against both plots, so this comes after chart_ and lanes_ are created.
    lanes_->plot()->installEventFilter(this);
    // Lanes first: each channel on its own scale; the shared axis is a choice.
    auto* showLanes = new QCheckBox(QStringLiteral("One lane per channel"), viewer_);
    showLanes->setObjectName(QStringLiteral("Review_ShowLanes"));
    showLanes->setChecked(true);
    // Hidden, not idle: its time axis still takes each zoom made in the lanes and passes ranges on
    // to them.
    chart_->hide();
    buttons->insertWidget(1, showLanes);
    auto* xyButton = new QPushButton(QStringLiteral("XY view..."), viewer_);
    xyButton->setObjectName(QStringLiteral("Review_XyOpen"));
    buttons->insertWidget(2, xyButton);
    connect(xyButton, &QPushButton::clicked, this, &ReviewWindow::openXyView);
    auto showHint = [hint](bool lanes) {
        hint->setText(lanes ? QStringLiteral("Wheel zooms the time of every lane, drag pans.")
                            : QStringLiteral("Drag right and down to zoom, up and left to "
                                             "un-zoom; right button pans."));
    };
    showHint(true);
    connect(showLanes, &QCheckBox::toggled, this, [this, showHint](bool on) {
        lanes_->setVisible(on);
        chart_->setVisible(!on);
        showHint(on);
        // The remembered position is in pixels of the plot just hidden and means nothing in the
        // other one.
        pointer_.reset();
        readout_->setText(QStringLiteral(" "));
    });
    // Takes pointers to the views it works on, so it has to be created after all five of them.
    compare_ = new ReviewCompare(dialogs_, {chart_, lanes_, stats_, cycles_, loading_}, viewer_);
    viewerLayout->insertWidget(viewerLayout->indexOf(info_) + 1, compare_);
    connect(compare_, &ReviewCompare::comparisonChanged, this, &ReviewWindow::updateStatistics);
    viewer_->hide();
    layout->addWidget(viewer_, 1);
    layout->addStretch(0);

    connect(load_, &QPushButton::clicked, this, &ReviewWindow::startLoad);
    // Acts on the chart alone; the lanes follow through the chart's rangeChanged.
    connect(unzoom, &QPushButton::clicked, chart_, &ChartView::unzoom);
    connect(exportButton, &QPushButton::clicked, this, &ReviewWindow::exportRange);
    connect(cycles_, &CyclePanel::exportRequested, this, &ReviewWindow::exportCycles);
    connect(image, &QPushButton::clicked, this, &ReviewWindow::saveImage);
    // Single shot with no delay: several range changes before control returns to the event loop
    // restart the timer and cost one updateStatistics, not one each.
    statsTimer_.setSingleShot(true);
    statsTimer_.setInterval(0);
    connect(&statsTimer_, &QTimer::timeout, this, &ReviewWindow::updateStatistics);
    connect(chart_->plot()->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), &statsTimer_,
            qOverload<>(&QTimer::start));
    // The time under a pointer that stays put changes with a zoom or pan.
    connect(chart_->plot()->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), this,
            [this] {
                if (pointer_)
                    updateReadout(*pointer_);
            });
    chart_->plot()->installEventFilter(this);
    connect(cycles_, &CyclePanel::cycleChosen, this, &ReviewWindow::zoomToPoints);
    // The lanes and the chart show the same time range; the statistics follow the chart's.
    connect(lanes_, &ReviewLanes::timeRangeChanged, this,
            [this](double lo, double hi) { chart_->plot()->xAxis->setRange(lo, hi); });
    // QCPAxis sends no rangeChanged when given the range it already has, so a range going from the
    // lanes to the chart and back does not circle on.
    connect(chart_->plot()->xAxis, qOverload<const QCPRange&>(&QCPAxis::rangeChanged), lanes_,
            [this](const QCPRange& r) { lanes_->setTimeRange(r.lower, r.upper); });
    // A change of units reaches the lanes and an open XY view from here. The recording passed on
    // may still be null, as units can change before a load.
    connect(cycles_, &CyclePanel::unitsChanged, this, [this] {
        lanes_->setUnits(cycles_->units());
        if (xy_)
            xy_->setRecording(recording_.get(), loadedColumns_, cycles_->units());
    });
    connect(cycles_, &CyclePanel::analysisFinished, this, [this] {
        if (xy_)
            xy_->setCycles(cycles_->model().cycles());
    });

    poll_.setInterval(kPollMs);
    connect(&poll_, &QTimer::timeout, this, &ReviewWindow::poll);
    // The job has no signal connected here; the timer started below asks it whether it is done.
    guess_ = std::make_unique<core::GuessJob>(path_, known);
    poll_.start();
}

// Members such as recording_ are destroyed before QWidget deletes the children, so the views are
// emptied here, while the recording still exists.
ReviewWindow::~ReviewWindow()
{
    // The children outlive the recording: closing them still reads their data.
    {
        // Keeps comparisonChanged from running updateStatistics over views that are just being
        // emptied.
        const QSignalBlocker block(compare_);
        compare_->setFirst(nullptr, loadedColumns_, 0, QString());
    }
    chart_->setSource(nullptr);
    cycles_->setRecording(nullptr, loadedColumns_, QLatin1Char('.'));
    lanes_->setRecording(nullptr, loadedColumns_, {});
}

void ReviewWindow::poll()
{
    if (!guess_) {
        poll_.stop();
        return;
    }
    if (!guess_->done())
        return;
    // The result is copied out and the job freed before anything is shown, so whatever reacts to
    // inspected() finds the guess finished and the timer stopped.
    const core::LayoutGuess guess = guess_->take();
    guess_.reset();
    poll_.stop();
    showGuess(guess);
    emit inspected();
}

// Turns the guess into ticked boxes and a sentence for the user. The guess is only a proposal:
// loading waits for the button, also when the columns are certain.
void ReviewWindow::showGuess(const core::LayoutGuess& guess)
{
    previewLines_ = guess.preview;
    decimalSep_ = guess.decimalSep;
    // With any other kind of file the column box stays hidden, so the message is all the user gets
    // and no load is offered.
    if (guess.kind != core::LayoutGuess::Kind::Measurement) {
        showMessage(guess.message, true);
        return;
    }
    preview_->setPlainText(guess.preview.join(QLatin1Char('\n')));
    const core::MeasurementColumns& c = guess.columns;
    // Header columns and order are stored before the boxes are ticked, because each box that
    // changes runs columnsChanged, which reads them through tickedOrder.
    if (guess.header)
        headerColumns_ = c;
    headerOrder_ = guess.order;
    tickColumns(columnBoxes_, c);
    QString text =
        guess.header
            ? QStringLiteral("Columns named in the first line: %1").arg(core::columnsText(c))
            : QStringLiteral("Columns found in the first lines: %1").arg(core::columnsText(c));
    if (guess.known)
        text += QStringLiteral(" (the columns ticked for recording)");
    // Zero stands for no separator found; showRecording then gives the cycle panel a point.
    if (guess.decimalSep)
        text += QStringLiteral(", decimal separator \"%1\"").arg(QLatin1Char(guess.decimalSep));
    text += guess.ambiguous
                ? QStringLiteral(". The lines would read with other columns too: please check "
                                 "the columns, then load.")
                : QStringLiteral(". Check the columns, then load.");
    showMessage(text, false);
    columnsBox_->show();
    // Called directly as well, since boxes that already had the right state send no toggled signal
    // and the note would stay empty.
    columnsChanged();
}

core::MeasurementColumns ReviewWindow::tickedColumns() const
{
    return columnsTicked(columnBoxes_);
}

// If the first line names torque and speed, ticking position too makes the sets differ and gives
// the default order; unticking it brings the header's order back.
core::ColumnOrder ReviewWindow::tickedOrder() const
{
    // Other columns ticked than the first line names: in the program's order.
    return headerColumns_ && *headerColumns_ == tickedColumns() ? headerOrder_
                                                                : core::ColumnOrder();
}

// Tries the ticked columns on the preview lines only, so it is quick enough to run at each tick.
// With 9 of 10 lines matching, the note says so and Load is allowed.
void ReviewWindow::columnsChanged()
{
    const core::MeasurementColumns c = tickedColumns();
    const int matching = core::countMatching(previewLines_, c, tickedOrder());
    columnsNote_->setText(QStringLiteral("%1 of the first %2 lines read with these columns.")
                              .arg(matching)
                              .arg(previewLines_.size()));
    // One matching line is enough, so a heading or a bad line among the first ones does not block
    // loading. Time columns alone are refused, as there would be no values to draw.
    load_->setEnabled(matching > 0 && (c.torque || c.position || c.speed));
}

// Drops the present recording and reads the file anew. The order matters: the views are given null
// first, and only then is recording_ freed, since they read through its pointer.
void ReviewWindow::startLoad()
{
    // Covers calls that do not come from a click on the button, which a disabled button would not
    // send.
    if (loading_->running() || !load_->isEnabled())
        return;
    // A copy of the ticks at this moment; the views and texts use it afterwards, so they describe
    // the recording as it was loaded and not the boxes.
    loadedColumns_ = tickedColumns();
    compare_->setFirst(nullptr, loadedColumns_, 0, QString());
    cycles_->setRecording(nullptr, loadedColumns_, QLatin1Char('.'));
    lanes_->setRecording(nullptr, loadedColumns_, {});
    if (xy_)
        xy_->setRecording(nullptr, loadedColumns_, {});
    chart_->setSource(nullptr);
    recording_.reset();
    viewer_->hide();
    // No ticking while the load runs; finishLoad enables the boxes again however it ends.
    columnsBox_->setEnabled(false);
    showMessage(QStringLiteral("Loading %1 ...").arg(path_), false);
    loading_->start(
        path_, loadedColumns_, [this](core::LoadResult result) { finishLoad(std::move(result)); },
        cycles_->units(), tickedOrder());
}

// Ends a load in one of three ways: cancelled, failed or shown. Each one emits loadFinished, so a
// listener is told exactly once per call.
void ReviewWindow::finishLoad(core::LoadResult result)
{
    columnsBox_->setEnabled(true);
    // Tested before the missing recording, so that stopping on purpose is not shown as an error.
    // After either, the column box is still there for another try.
    if (result.cancelled) {
        showMessage(QStringLiteral("Loading was cancelled."), false);
        emit loadFinished();
        return;
    }
    if (!result.recording) {
        showMessage(result.error, true);
        emit loadFinished();
        return;
    }
    recording_ = std::move(result.recording);
    const QLocale locale;
    // Name and count go in with one arg call: a file name that itself contains %2 is then left as
    // it is.
    QString info = QStringLiteral("%1: %2 lines read")
                       .arg(QFileInfo(path_).fileName(), locale.toString(qulonglong(result.lines)));
    if (result.malformed > 0)
        info += QStringLiteral("; %1 malformed line%2 skipped, the first at line %3")
                    .arg(locale.toString(qulonglong(result.malformed)),
                         result.malformed == 1 ? QString() : QStringLiteral("s"),
                         locale.toString(qulonglong(result.firstMalformedLine)));
    if (result.emptyLines > 0)
        info += QStringLiteral("; %1 empty line%2 (no column ticked) skipped")
                    .arg(locale.toString(qulonglong(result.emptyLines)),
                         result.emptyLines == 1 ? QString() : QStringLiteral("s"));
    info += QStringLiteral(". Columns: %1.").arg(core::columnsText(loadedColumns_));
    if (recording_->droppedPoints() > 0)
        info += QStringLiteral(" No room for temporary files: the detail of %1 points could not "
                               "be kept. They show as an outline only, and statistics over them "
                               "are not given.")
                    .arg(locale.toString(qulonglong(recording_->droppedPoints())));
    info_->setText(info);
    columnsBox_->hide();
    showMessage(QString(), false);
    // Comes before the signal, so listeners find the views and statistics filled.
    showRecording();
    emit loadFinished();
}

// Hands recording_ to the views. It needs at least one point, because the times of the first and
// the last are read.
void ReviewWindow::showRecording()
{
    const core::Recording& r = *recording_;
    chart_->setSource(&r);
    QCPAxis* x = chart_->plot()->xAxis;
    // The lanes are given this same ticker below, so times are labelled alike in both pictures.
    x->setTicker(timeTicker(r, loadedColumns_.date));
    x->setLabel(r.axis() == core::Recording::Axis::Clock    ? QStringLiteral("Time")
                : r.axis() == core::Recording::Axis::Number ? QStringLiteral("No.")
                                                            : QStringLiteral("Line"));
    // The position in this array is the series number used by the chart and by Recording::stats:
    // torque 0, position 1, speed 2.
    const bool present[kSeries] = {loadedColumns_.torque, loadedColumns_.position,
                                   loadedColumns_.speed};
    for (int s = 0; s < kSeries; ++s)
        chart_->setSeriesActive(s, present[s]);
    const core::ChartStore::Range values = core::recordedRange(r, loadedColumns_);
    chart_->fitValueRange(values.min, values.max);
    const double t0 = r.timeAt(0), t1 = r.timeAt(r.size() - 1);
    // An axis needs some width: a recording with a single point at time 5 is shown from 5 to 6.
    chart_->setTimeRange(t0, t1 > t0 ? t1 : t0 + 1);
    cycles_->setRecording(&r, loadedColumns_, QLatin1Char(decimalSep_ ? decimalSep_ : '.'));
    lanes_->setRecording(&r, loadedColumns_, x->ticker());
    if (xy_)
        xy_->setRecording(&r, loadedColumns_, cycles_->units());
    lanes_->setUnits(cycles_->units());
    // Given again by hand: the range was set above before the lanes had this recording, and an
    // unchanged range sends no signal.
    lanes_->setTimeRange(chart_->timeLower(), chart_->timeUpper());
    compare_->setFirst(&r, loadedColumns_, decimalSep_, path_);
    viewer_->show();
    if (chart_->isVisible()) // else drawn when the shared axis is chosen
        chart_->refreshNow();
    updateStatistics();
}

// Indices of the visible points, the second one past the last. With points at times 0, 1, 2, 3, 4
// and a view from 1 to 3 the result is {1, 4}. Without a recording both are 0, an empty range.
std::pair<std::size_t, std::size_t> ReviewWindow::visibleRange() const
{
    if (!recording_)
        return {0, 0};
    return {recording_->lowerBound(chart_->timeLower()),
            recording_->upperBound(chart_->timeUpper())};
}

// Text of an axis time as the file wrote it: a whole number on a line or number axis, else a clock
// time. A written time of 3661.5 seconds becomes 3661500 ms and reads 1:01:01.500.
QString ReviewWindow::timeText(double t) const
{
    if (!recording_)
        return QString();
    if (recording_->axis() != core::Recording::Axis::Clock)
        return QLocale().toString(qlonglong(std::llround(recording_->writtenTime(t))));
    // UTC in and out, so the digits of the file come back; local time would shift them by the zone
    // and by summer time.
    const QDateTime d = QDateTime::fromMSecsSinceEpoch(
        qint64(std::llround(recording_->writtenTime(t) * 1000)), Qt::UTC);
    return d.toString(loadedColumns_.date ? QStringLiteral("d-M-yyyy H:mm:ss.zzz")
                                          : QStringLiteral("H:mm:ss.zzz"));
}

// Brings all that depends on the visible range up to date. Runs from the timer after a zoom or
// pan, after a change of the comparison, and directly after a load.
void ReviewWindow::updateStatistics()
{
    if (!recording_)
        return;
    const auto [a, b] = visibleRange();
    const core::Recording& r = *recording_;
    // An empty range has no last point, and b - 1 would wrap round when b is 0.
    if (a < b)
        rangeLabel_->setText(QStringLiteral("Visible: %1 to %2")
                                 .arg(timeText(r.timeAt(a)), timeText(r.timeAt(b - 1))));
    else
        rangeLabel_->setText(QStringLiteral("Visible: no points"));
    const bool present[kSeries] = {loadedColumns_.torque, loadedColumns_.position,
                                   loadedColumns_.speed};
    // One series with incomplete figures is enough to add the note below.
    bool complete = true;
    for (int s = 0; s < kSeries; ++s) {
        const core::SeriesStats st = r.stats(s, a, b);
        complete = complete && st.complete;
        stats_->setFigures(s, 0, st, present[s]);
    }
    // The label was written afresh above, so the note is not added twice.
    if (!complete)
        rangeLabel_->setText(rangeLabel_->text() +
                             QStringLiteral(" (detail of this range was not kept: no statistics)"));
    // The comparison gets times, not indices: its second recording has its own points, and a and b
    // count only in the first.
    compare_->showSpan(chart_->timeLower(), chart_->timeUpper());
    cycles_->showVisibleRange(a, b);
    if (xy_)
        xy_->setVisibleRange(a, b);
}

// Creates the view at first use and fills it with the present recording, cycles and range, as it
// missed the earlier signals. Later calls only bring it to the front.
XyView* ReviewWindow::openXyView()
{
    if (!xy_) {
        xy_ = new XyView(dialogs_, this);
        xy_->setRecording(recording_.get(), loadedColumns_, cycles_->units());
        xy_->setCycles(cycles_->model().cycles());
        const auto [a, b] = visibleRange();
        xy_->setVisibleRange(a, b);
    }
    xy_->show();
    xy_->raise();
    return xy_;
}

// Shows the points from begin up to but not including end. For 10 and 20 with one point per time
// unit, the neighbours lie at 9 and 20, the margin is 11 * 0.05 = 0.55, and the view runs from
// 8.45 to 20.55.
void ReviewWindow::zoomToPoints(std::size_t begin, std::size_t end)
{
    if (!recording_ || begin >= end || end > recording_->size())
        return;
    // From the point before to the point after and a little more, so the edges show.
    const core::Recording& r = *recording_;
    const double t0 = r.timeAt(begin > 0 ? begin - 1 : begin);
    const double t1 = r.timeAt(end < r.size() ? end : end - 1);
    const double margin = t1 > t0 ? (t1 - t0) * 0.05 : 1.0 / r.unitsPerSecond();
    // Setting the chart's axis is enough: its signal moves the lanes and starts the statistics
    // timer.
    chart_->plot()->xAxis->setRange(t0 - margin, t1 + margin);
    if (chart_->isVisible())
        chart_->refreshNow();
}

// Takes a position in pixels of the plot in view, turns it into a time and shows the values of the
// nearest point. Outside a lane or the axis area the line is blanked.
void ReviewWindow::updateReadout(QPoint pos)
{
    if (!recording_ || recording_->empty())
        return;
    const core::Recording& r = *recording_;
    std::optional<double> t;
    if (lanes_->isVisible()) {
        t = lanes_->timeAt(pos);
    } else if (chart_->plot()->axisRect()->rect().contains(pos)) {
        t = chart_->plot()->xAxis->pixelToCoord(pos.x());
    }
    if (!t) {
        readout_->setText(QStringLiteral(" "));
        return;
    }
    const std::size_t i = r.nearest(*t);
    QString text = QStringLiteral("%1  ").arg(timeText(r.timeAt(i)));
    if (lanes_->isVisible()) {
        for (const auto& [title, value] : lanes_->valuesAt(i))
            text += QStringLiteral("   %1 %2").arg(title, statNumber(value));
    } else {
        const bool present[kSeries] = {loadedColumns_.torque, loadedColumns_.position,
                                       loadedColumns_.speed};
        for (int s = 0; s < kSeries; ++s)
            if (present[s])
                text += QStringLiteral("   %1 %2")
                            .arg(ChartView::seriesTitle(s), statNumber(double(r.valueAt(s, i))));
    }
    // The comparison gets the time under the pointer and not that of point i, as its own points
    // may lie at other times.
    readout_->setText(text + compare_->readoutAt(*t));
}

// The reason a file must not be overwritten, or an empty text if it may. The range export reads
// its lines from path_, so that file cannot also be its target.
QString ReviewWindow::whyNotExportTo(const QString& target) const
{
    if (core::sameFile(target, path_))
        return QStringLiteral("it is the recording shown in this window");
    if (core::sameFile(target, compare_->secondPath()))
        return QStringLiteral("it is the recording compared in this window");
    return QString();
}

// The one way the exports here ask for a file, so the check against the open recordings holds for
// each. Callers take an empty answer as no export and say nothing.
QString ReviewWindow::askExportTarget(const QString& filter,
                                      const std::function<QString(const QString&)>& complete)
{
    return saveFileNameAskingToReplace(dialogs_, this, filter, complete,
                                       [this](const QString& t) { return whyNotExportTo(t); });
}

QString ReviewWindow::askCsvTarget()
{
    return askExportTarget(QStringLiteral("CSV (*.csv);;TXT (*.txt)"),
                           addingSuffixIfNone(QStringLiteral(".csv")));
}

void ReviewWindow::exportRange()
{
    if (!recording_)
        return;
    const QString target = askCsvTarget();
    if (target.isEmpty())
        return;
    // Read after the dialog has closed, so the export follows the view as it is at that moment.
    const auto [a, b] = visibleRange();
    qint64 lines = 0;
    const QString error = core::exportLines(*recording_, path_, a, b, target, &lines);
    if (!error.isEmpty()) {
        dialogs_.message(this, Dialogs::Icon::Warning, QStringLiteral("Export"), error);
        return;
    }
    showMessage(QStringLiteral("%1 lines written to %2")
                    .arg(QLocale().toString(lines), QDir::toNativeSeparators(target)),
                false);
}

void ReviewWindow::exportCycles()
{
    if (!recording_)
        return;
    const QString target = askCsvTarget();
    if (target.isEmpty())
        return;
    const QByteArray report = cycles_->report().toUtf8();
    QString error;
    if (!core::replaceFile(target, report, &error)) {
        dialogs_.message(this, Dialogs::Icon::Warning, QStringLiteral("Export cycles"),
                         QStringLiteral("Cannot write %1: %2").arg(target, error));
        return;
    }
    // Counts the line ends of the report as written, which is not the number of cycles.
    showMessage(QStringLiteral("%1 lines written to %2")
                    .arg(QLocale().toString(report.count('\n')), QDir::toNativeSeparators(target)),
                false);
}

void ReviewWindow::saveImage()
{
    if (!recording_)
        return;
    const QString target =
        askExportTarget(QStringLiteral("PNG (*.png);;Bitmap (*.bmp)"), [](const QString& chosen) {
            // Only these two formats are written, so another ending is kept as part of the name:
            // plot.BMP stays, plot becomes plot.png, and plot.jpg becomes plot.jpg.png.
            const QString suffix = QFileInfo(chosen).suffix().toLower();
            return suffix == QLatin1String("png") || suffix == QLatin1String("bmp")
                       ? chosen
                       : chosen + QStringLiteral(".png");
        });
    if (target.isEmpty())
        return;
    // Decided from the final name, so the content matches the ending, in capitals or not.
    const bool bmp = QFileInfo(target).suffix().toLower() == QLatin1String("bmp");
    // The picture shown: the lanes, or the shared axis with its legend.
    const QImage picture =
        lanes_->isVisible() ? lanes_->plot()->toPixmap().toImage() : chart_->renderImage();
    QString error;
    if (!saveImageFile(picture, target, bmp ? "BMP" : "PNG", &error)) {
        dialogs_.message(this, Dialogs::Icon::Warning, QStringLiteral("Save image"),
                         QStringLiteral("Cannot write %1: %2").arg(target, error));
        return;
    }
    showMessage(QStringLiteral("Image written to %1").arg(QDir::toNativeSeparators(target)), false);
}

// An empty text hides the line. The style is set on each call, so the look of an earlier error
// does not stay on a plain message.
void ReviewWindow::showMessage(const QString& text, bool error)
{
    message_->setText(text);
    message_->setStyleSheet(error ? QString::fromLatin1(kErrorTextStyle) : QString());
    message_->setVisible(!text.isEmpty());
}

// Follows the pointer over both plots without taking events away: they go on to the base class, so
// zooming and panning in the plots still work.
bool ReviewWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == chart_->plot() || watched == lanes_->plot()) {
        if (event->type() == QEvent::MouseMove) {
            // Remembered so that a zoom or pan under a resting pointer can update the values
            // without a new mouse event.
            pointer_ = static_cast<QMouseEvent*>(event)->position().toPoint();
            updateReadout(*pointer_);
        } else if (event->type() == QEvent::Leave) {
            pointer_.reset();
            readout_->setText(QStringLiteral(" "));
        }
    }
    return QWidget::eventFilter(watched, event);
}

QString measurementFilesFilter()
{
    return QStringLiteral("Measurement files (*.csv *.txt);;All files (*)");
}

// The caller gets the window already shown and need not delete it; the pointer is good only until
// the user closes it.
ReviewWindow* openReviewWindow(const QString& path, Dialogs& dialogs, QWidget* parent,
                               const std::optional<core::MeasurementColumns>& known)
{
    auto* w = new ReviewWindow(path, dialogs, parent, known);
    w->show();
    return w;
}

} // namespace ui

#include "moc_review_window.cpp"

/*
 * Lays a second recording over the one a review window shows. A file passes through three stages,
 * a GuessJob that works out its layout, the window's FileLoad that reads it and a fit check
 * against the first recording, and only then replaces the comparison in place. Both waits end on
 * this thread, by a poll timer and by a callback, and loading() covers both. The chart, the lanes
 * and the power line work on data owned here, so remove() detaches them before that data is freed.
 * After a change of alignment or a removal, comparisonChanged() tells the window to work out its
 * statistics again.
 */
#include "ui/review/review_compare.h"

#include "core/files/measurement_line.h"
#include "ui/review/cycle_panel.h"
#include "ui/review/file_load.h"
#include "ui/review/review_lanes.h"
#include "ui/review/review_window.h"
#include "ui/review/stats_table.h"
#include "ui/review/visible_power.h"
#include "ui/widgets/chart_view.h"
#include "ui/widgets/colours.h"
#include "ui/widgets/dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>

namespace ui
{
namespace
{

// The guess is asked for its result at this interval, from a timer on this thread, so the window
// stays usable while the first lines are read.
constexpr int kGuessPollMs = 50;

// The flags stand in the order of the series indexes, so flag s can be tested beside stats(s, ...)
// and valueAt(s, ...). A file with torque and speed but no position gives {true, false, true}.
std::array<bool, core::Recording::kSeriesCount> seriesOf(const core::MeasurementColumns& c)
{
    return {c.torque, c.position, c.speed};
}

} // namespace

// Builds all widgets once and keeps the comparison's own parts hidden; finishLoad() shows them and
// remove() hides them again. Nothing is loaded here.
ReviewCompare::ReviewCompare(Dialogs& dialogs, const Parts& parts, QWidget* parent)
    : QWidget(parent), dialogs_(dialogs), parts_(parts)
{
    setObjectName(QStringLiteral("Review_Compare"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* row = new QHBoxLayout;
    open_ = new QPushButton(QStringLiteral("Compare with..."), this);
    open_->setObjectName(QStringLiteral("Review_CompareOpen"));
    open_->setToolTip(QStringLiteral("Lay a second recording over this one"));
    // There is nothing to compare with until setFirst() brings a recording.
    open_->setEnabled(false);
    row->addWidget(open_);

    compared_ = new QWidget(this);
    auto* comparedRow = new QHBoxLayout(compared_);
    comparedRow->setContentsMargins(0, 0, 0, 0);
    // The samples are grey because each series has a colour of its own: what tells the two
    // recordings apart is the style of the line.
    const QColor neutral(90, 90, 90);
    auto* firstSample = new QLabel(compared_);
    firstSample->setPixmap(ChartView::lineSwatch(QPen(neutral, 2), 24));
    firstLegend_ = new QLabel(compared_);
    firstLegend_->setObjectName(QStringLiteral("Review_CompareFirst"));
    auto* secondSample = new QLabel(compared_);
    secondSample->setPixmap(ChartView::lineSwatch(ChartView::comparedPen(neutral), 24));
    secondLegend_ = new QLabel(compared_);
    secondLegend_->setObjectName(QStringLiteral("Review_CompareSecond"));
    align_ = new QComboBox(compared_);
    align_->setObjectName(QStringLiteral("Review_CompareAlign"));
    // The order of the entries must match core::Alignment, since the index is cast to it and back.
    align_->addItems({QStringLiteral("at their starts"), QStringLiteral("by clock")});
    auto* remove = new QPushButton(QStringLiteral("Remove comparison"), compared_);
    remove->setObjectName(QStringLiteral("Review_CompareRemove"));
    comparedRow->addWidget(firstSample);
    comparedRow->addWidget(firstLegend_);
    comparedRow->addSpacing(12);
    comparedRow->addWidget(secondSample);
    comparedRow->addWidget(secondLegend_);
    comparedRow->addSpacing(12);
    comparedRow->addWidget(new QLabel(QStringLiteral("aligned"), compared_));
    comparedRow->addWidget(align_);
    comparedRow->addWidget(remove);
    compared_->hide();
    row->addWidget(compared_);
    row->addStretch(1);
    layout->addLayout(row);
    columnsRow_ = new QWidget(this);
    auto* columnsLayout = new QHBoxLayout(columnsRow_);
    columnsLayout->setContentsMargins(0, 0, 0, 0);
    columnsLayout->addWidget(
        new QLabel(QStringLiteral("Columns of the compared file:"), columnsRow_));
    columnBoxes_ = addColumnBoxes(columnsRow_, columnsLayout, "Review_Compare");
    auto* reread = new QPushButton(QStringLiteral("Read again"), columnsRow_);
    reread->setObjectName(QStringLiteral("Review_CompareReread"));
    columnsLayout->addWidget(reread);
    columnsLayout->addStretch(1);
    columnsRow_->hide();
    layout->addWidget(columnsRow_);
    connect(reread, &QPushButton::clicked, this, &ReviewCompare::reread);
    note_ = new QLabel(this);
    note_->setObjectName(QStringLiteral("Review_CompareNote"));
    note_->setWordWrap(true);
    note_->hide();
    layout->addWidget(note_);

    power_ = new VisiblePower(this);
    power_->setObjectName(QStringLiteral("Review_ComparePower"));
    power_->setStyleSheet(QStringLiteral("color: rgb(90, 90, 90);"));
    power_->hide();
    // The power of the second recording is placed beside the first's in the cycle panel, though it
    // is filled and hidden from here.
    parts_.cycles->addBesidePower(power_);

    connect(open_, &QPushButton::clicked, this, &ReviewCompare::chooseFile);
    connect(remove, &QPushButton::clicked, this, &ReviewCompare::remove);
    connect(align_, &QComboBox::currentIndexChanged, this,
            [this](int index) { setAlignment(core::Alignment(index)); });
    // Power depends on the chosen units, so the last span shown is worked out again when they
    // change.
    connect(parts_.cycles, &CyclePanel::unitsChanged, this, [this] { showSpan(spanLo_, spanHi_); });
    // The timer is only set up here; it runs from open() until the guess is taken or the first
    // recording changes.
    poll_.setInterval(kGuessPollMs);
    connect(&poll_, &QTimer::timeout, this, &ReviewCompare::poll);
}

ReviewCompare::~ReviewCompare() = default;

// Ends whatever was loading or compared before the new recording is taken. first_ still points to
// the old recording while remove() fits the chart back to it, so with a comparison in place the
// old recording must live until this call returns.
void ReviewCompare::setFirst(const core::Recording* recording,
                             const core::MeasurementColumns& columns, char decimalSep,
                             const QString& path)
{
    // A file still loading for the old first one is not wanted any more.
    guess_.reset();
    if (loadingSecond_)
        parts_.load->abandon();
    // An abandoned load never calls finishLoad(), so the flag has to be cleared here, or loading()
    // would stay true.
    loadingSecond_ = false;
    poll_.stop();
    remove();
    note_->hide();
    first_ = recording;
    firstColumns_ = columns;
    firstSep_ = decimalSep;
    firstName_ = QFileInfo(path).fileName();
    open_->setEnabled(recording && !loading());
}

void ReviewCompare::chooseFile()
{
    const QString path = dialogs_.openFileName(this, measurementFilesFilter());
    if (!path.isEmpty())
        open(path);
}

// Starts the first stage and returns at once. A call without a first recording, or while another
// file is on its way, is ignored: path_ and the loading fields serve one load at a time.
void ReviewCompare::open(const QString& path)
{
    if (!first_ || loading())
        return;
    path_ = path;
    open_->setEnabled(false);
    note_->setStyleSheet(QString());
    note_->setText(QStringLiteral("Reading the first lines of %1 ...").arg(path));
    note_->show();
    // The first file's columns are taken where its lines fit them.
    guess_ = std::make_unique<core::GuessJob>(path, firstColumns_);
    poll_.start();
}

void ReviewCompare::poll()
{
    // take() is called only once the job is done; until then the timer keeps asking.
    if (!guess_ || !guess_->done())
        return;
    poll_.stop();
    const core::LayoutGuess guess = guess_->take();
    // Dropped before startLoad(), which may fail at once and emit loadFinished(): a listener must
    // then see loading() as false.
    guess_.reset();
    startLoad(guess);
}

// Turns the guess into a load, or into an error if the file holds no measurement lines. What is
// said about the columns waits in the guess fields until the load succeeds, so the note of a
// comparison still on show is not lost.
void ReviewCompare::startLoad(const core::LayoutGuess& guess)
{
    const QString name = QFileInfo(path_).fileName();
    if (guess.kind != core::LayoutGuess::Kind::Measurement) {
        fail(guess.message.isEmpty() ? QStringLiteral("%1 has no measurement lines.").arg(name)
                                     : guess.message);
        return;
    }
    // Lines that would read with other columns too are read as guessed: said,
    // with the columns offered to correct.
    guessAmbiguous_ = guess.ambiguous && !guess.known;
    guessNote_ = guessAmbiguous_ ? QStringLiteral("The lines of %1 would read with other columns "
                                                  "too; they were read as %2: correct the "
                                                  "columns if need be.")
                                       .arg(name, core::columnsText(guess.columns))
                                 : QString();
    // A first line that names the columns gives their order too.
    secondHeader_ =
        guess.header ? std::optional<core::MeasurementColumns>(guess.columns) : std::nullopt;
    secondOrder_ = guess.order;
    load(guess.columns, guess.decimalSep);
}

// Reads the compared file again with the columns ticked, keeping its decimal separator. The
// ambiguous flag is set so that finishLoad() leaves the column boxes in view for another
// correction.
void ReviewCompare::reread()
{
    if (!second_ || loading())
        return;
    const core::MeasurementColumns c = columnsTicked(columnBoxes_);
    // The user's columns: nothing left to say about them.
    guessAmbiguous_ = true;
    guessNote_.clear();
    path_ = secondPath_;
    open_->setEnabled(false);
    load(c, secondSep_);
}

void ReviewCompare::load(const core::MeasurementColumns& columns, char decimalSep)
{
    // Kept apart from secondColumns_ and secondSep_, which go on describing the recording on show
    // until the new one is accepted.
    loadingColumns_ = columns;
    loadingSep_ = decimalSep;
    note_->setStyleSheet(QString());
    note_->setText(QStringLiteral("Loading %1 ...").arg(path_));
    loadingSecond_ = true;
    // The order the file's first line names holds while its columns are read.
    const core::ColumnOrder order =
        secondHeader_ && *secondHeader_ == columns ? secondOrder_ : core::ColumnOrder();
    // No units are passed for an outline, so only the progress is shown while the compared file
    // loads.
    parts_.load->start(
        path_, loadingColumns_, [this](core::LoadResult result) { finishLoad(std::move(result)); },
        std::nullopt, order);
}

// Takes the result only if it passes three checks: not cancelled, a recording present, and a time
// axis the two can share. first_ is set here, since open() demands it and setFirst() abandons a
// running load.
void ReviewCompare::finishLoad(core::LoadResult result)
{
    // Cleared before any exit, so that listeners to loadFinished() find loading() false and may
    // open another file.
    loadingSecond_ = false;
    const QString name = QFileInfo(path_).fileName();
    if (result.cancelled) {
        fail(QStringLiteral("Loading %1 was cancelled.").arg(name));
        return;
    }
    if (!result.recording) {
        fail(result.error);
        return;
    }
    const core::CompareFit fit = core::compareFit(*first_, firstColumns_, firstName_,
                                                  *result.recording, loadingColumns_, name);
    if (!fit.overlay()) {
        fail(fit.whyNot);
        return;
    }
    // The old comparison goes only now: a file that fails leaves it in place.
    remove();
    // remove() has detached the chart, the lanes and the power line from the old recording, so it
    // can be replaced now.
    second_ = std::move(result.recording);
    secondColumns_ = loadingColumns_;
    secondSep_ = loadingSep_;
    secondName_ = name;
    secondPath_ = path_;
    secondNote_ = guessNote_;
    secondAmbiguous_ = guessAmbiguous_;
    tickColumns(columnBoxes_, secondColumns_);
    columnsRow_->setVisible(secondAmbiguous_);
    // The counts are passed as text so that a single arg() call fills all three places. In chained
    // calls a file name containing "%1" could itself be filled in.
    if (result.malformed > 0)
        secondNote_ += QStringLiteral(" %1 malformed lines of %2 skipped, the first at line %3.")
                           .arg(QString::number(result.malformed), name,
                                QString::number(result.firstMalformedLine));
    fit_ = fit;
    firstLegend_->setText(firstName_);
    secondLegend_->setText(secondName_);
    {
        // Moving the box back to its first entry would otherwise call setAlignment() and draw a
        // comparison that is only half set up; applyAlignment() below draws it once.
        const QSignalBlocker block(align_);
        align_->setCurrentIndex(int(core::Alignment::Starts));
        // The cast holds because a QComboBox has a QStandardItemModel unless it is given another
        // model. The entry for the clock is greyed out where the fit rules it out, with the reason
        // as its tooltip.
        auto* items = static_cast<QStandardItemModel*>(align_->model());
        items->item(int(core::Alignment::Clock))->setEnabled(fit.clock());
        align_->setItemData(int(core::Alignment::Clock), fit.clockWhyNot, Qt::ToolTipRole);
    }
    alignment_ = core::Alignment::Starts;
    parts_.stats->setCompared(firstName_, secondName_);
    power_->setRecording(second_.get(), secondColumns_);
    power_->setPrefix(secondName_ + QStringLiteral(": "));
    power_->show();
    compared_->show();
    open_->setEnabled(true);
    applyAlignment();
    emit loadFinished();
}

// Ends a load without touching second_, so an earlier comparison stays drawn while the note tells
// what went wrong.
void ReviewCompare::fail(const QString& text)
{
    open_->setEnabled(first_ != nullptr);
    note_->setText(text);
    note_->setStyleSheet(QString::fromLatin1(kErrorTextStyle));
    note_->show();
    emit loadFinished();
}

// Serves both the box and outside callers. Alignment by clock is refused where the fit does not
// allow it, and the box is set with its signals blocked so that it does not call back here.
void ReviewCompare::setAlignment(core::Alignment alignment)
{
    if (!second_ || (alignment == core::Alignment::Clock && !fit_.clock()))
        return;
    alignment_ = alignment;
    {
        const QSignalBlocker block(align_);
        align_->setCurrentIndex(int(alignment));
    }
    applyAlignment();
}

// Redraws the comparison at the offset that suits alignment_. Needs both recordings and fit_ in
// place, which finishLoad() and setAlignment() see to.
void ReviewCompare::applyAlignment()
{
    offset_ = core::compareOffset(*first_, *second_, alignment_);
    // The chart lets go of the old shifted source before it goes.
    parts_.chart->setOverlay(nullptr, {}, QString());
    shifted_ = std::make_unique<core::ShiftedSource>(*second_, offset_);
    parts_.chart->setOverlay(shifted_.get(), seriesOf(secondColumns_), secondName_);
    parts_.lanes->setOverlay(second_.get(), secondColumns_, offset_);
    const core::ChartStore::Range a = core::recordedRange(*first_, firstColumns_);
    const core::ChartStore::Range b = core::recordedRange(*second_, secondColumns_);
    // Only the first range is tested for NaN because std::min and std::max return their first
    // argument when a comparison with NaN fails. With a.min NaN and b.min 2 the test picks 2; with
    // a.min 1 and b.min NaN, std::min gives 1.
    parts_.chart->fitValueRange(std::isnan(a.min) ? b.min : std::min(a.min, b.min),
                                std::isnan(a.max) ? b.max : std::max(a.max, b.max));
    showNotes();
    // Sent last: listeners may call showSpan() or readoutAt(), which use the new offset.
    emit comparisonChanged();
}

// Writes the note afresh from the current fit, alignment and columns, and clears the error style a
// failed load may have left.
void ReviewCompare::showNotes()
{
    QStringList notes = core::compareNotes(firstColumns_, firstSep_, firstName_, secondColumns_,
                                           secondSep_, secondName_);
    if (!fit_.clockWhyNot.isEmpty())
        notes << fit_.clockWhyNot;
    if (alignment_ == core::Alignment::Clock) {
        if (fit_.timeOfDay)
            notes << QStringLiteral("Neither file has dates: their times of day are lined up.");
        if (!core::overlapsInTime(*first_, *second_, offset_))
            notes << QStringLiteral("By clock the two recordings do not overlap in time.");
    }
    if (!secondNote_.isEmpty())
        notes << secondNote_.trimmed();
    notes << QStringLiteral("%1 is shown in the units chosen below.").arg(secondName_);
    note_->setStyleSheet(QString());
    note_->setText(notes.join(QLatin1Char(' ')));
    note_->show();
}

QString ReviewCompare::readoutAt(double t) const
{
    if (!second_ || second_->empty())
        return QString();
    // Back from the drawn axis to the recording's own time: with an offset of 10, the drawn time
    // 25 is 15 in the second recording.
    const double own = t - offset_;
    if (own < second_->timeAt(0) || own > second_->timeAt(second_->size() - 1))
        return QString();
    const std::size_t i = second_->nearest(own);
    QString text = QStringLiteral("      %1:").arg(secondName_);
    const auto present = seriesOf(secondColumns_);
    for (int s = 0; s < core::Recording::kSeriesCount; ++s)
        if (present[s])
            text += QStringLiteral("   %1 %2")
                        .arg(ChartView::seriesTitle(s), statNumber(double(second_->valueAt(s, i))));
    return text;
}

// The span is stored even without a comparison, so that a change of units can repeat the last one.
void ReviewCompare::showSpan(double t0, double t1)
{
    spanLo_ = t0;
    spanHi_ = t1;
    if (!second_)
        return;
    // The span is in drawn time, so the offset goes along to find the second recording's own
    // points a to b.
    const auto [a, b] = core::pointsInSpan(*second_, offset_, t0, t1);
    const auto present = seriesOf(secondColumns_);
    for (int s = 0; s < core::Recording::kSeriesCount; ++s) {
        if (present[s])
            parts_.stats->setFigures(s, 1, second_->stats(s, a, b), true);
        else
            parts_.stats->setAbsent(s, 1, QStringLiteral("not in %1").arg(secondName_));
    }
    power_->showRange(parts_.cycles->units(), a, b);
}

// Without a comparison this does nothing and emits nothing, so callers need not ask first.
void ReviewCompare::remove()
{
    if (!second_)
        return;
    parts_.chart->setOverlay(nullptr, {}, QString());
    parts_.lanes->setOverlay(nullptr, {}, 0);
    parts_.stats->setCompared(QString(), QString());
    power_->setRecording(nullptr, {});
    power_->hide();
    // By now no view uses them. The shifted source is built over second_, so it goes first.
    shifted_.reset();
    second_.reset();
    compared_->hide();
    columnsRow_->hide();
    note_->hide();
    // The value range was widened to hold both recordings; it goes back to the first's alone.
    if (first_) {
        const core::ChartStore::Range values = core::recordedRange(*first_, firstColumns_);
        parts_.chart->fitValueRange(values.min, values.max);
    }
    emit comparisonChanged();
}

} // namespace ui

#include "moc_review_compare.cpp"

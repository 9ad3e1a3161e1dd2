/*
 * Sums power over a range in short slices, so the window keeps responding, and writes the result
 * as one sentence. showRange checks that power can be given, then starts a sum; step adds points
 * until its time is used up and lets a timer call it again. A non-null sum_ marks a sum under way,
 * and both setRecording and showRange drop it before they change what it reads.
 */
#include "ui/review/visible_power.h"

#include "core/analysis/cycle_report.h"

#include <QElapsedTimer>
#include <QLocale>

#include <algorithm>
#include <cmath>

namespace ui
{

VisiblePower::VisiblePower(QWidget* parent) : QLabel(parent)
{
    setWordWrap(true);
    // An interval of 0 lets waiting events run between slices; single shot, because step decides
    // each time whether another is needed.
    slices_.setInterval(0);
    slices_.setSingleShot(true);
    connect(&slices_, &QTimer::timeout, this, &VisiblePower::step);
}

void VisiblePower::setRecording(const core::Recording* recording,
                                const core::MeasurementColumns& columns)
{
    // Stopped first, or a pending slice would go on with the old range over the new recording.
    slices_.stop();
    sum_.reset();
    recording_ = recording;
    columns_ = columns;
    clear();
}

void VisiblePower::showRange(const core::ChannelUnits& units, std::size_t begin, std::size_t end)
{
    slices_.stop();
    sum_.reset();
    if (!recording_) {
        clear();
        return;
    }
    units_ = units;
    const core::PowerFactor f = core::powerFactor(units, columns_);
    if (!f.ok()) {
        setText(prefix_ + QStringLiteral("%1: %2").arg(
                              core::channelTitle(core::kPowerChannel, units), f.reason));
        return;
    }
    // A sum over points that read as gaps would pass for the whole range's.
    if (recording_->detailDropped(begin, end)) {
        setText(prefix_ + QStringLiteral("%1 over the visible range: not given, the detail of "
                                         "this range was not kept.")
                              .arg(core::channelTitle(core::kPowerChannel, units)));
        return;
    }
    factor_ = f.factor;
    next_ = begin;
    end_ = end;
    sum_ = std::make_unique<core::PowerAccumulator>(core::energyUnitsPerSecond(*recording_));
    // The first slice runs at once, so a short range has its text before this returns; a longer
    // one leaves the old text standing until the sum ends.
    step();
}

void VisiblePower::step()
{
    if (!sum_ || !recording_)
        return;
    QElapsedTimer slice;
    slice.start();
    // The clock is read only between steps, so a slice can overrun by one step. 40000 points go in
    // as 16384, 16384 and 7232.
    while (next_ < end_ && slice.nsecsElapsed() < kSliceNs) {
        const std::size_t to = std::min(end_, next_ + kStepPoints);
        core::addPower(*sum_, *recording_, factor_, next_, to);
        next_ = to;
    }
    if (next_ < end_) {
        slices_.start();
        return;
    }
    showSummary(sum_->summary());
    sum_.reset();
}

void VisiblePower::showSummary(const core::PowerSummary& s)
{
    const QChar sep = QLocale().decimalPoint().at(0);
    auto num = [sep](double v) { return core::compactNumber(v, sep, 6); };
    QString text = QStringLiteral("%1 over the visible range: minimum %2, maximum %3, mean %4")
                       .arg(core::channelTitle(core::kPowerChannel, units_), num(s.stats.min),
                            num(s.stats.max), num(s.stats.mean));
    // A NaN energy is left out of the sentence.
    if (!std::isnan(s.energy))
        text +=
            QStringLiteral("; energy %1 %2").arg(num(s.energy), core::energyUnitText(units_.power));
    setText(prefix_ + text + QLatin1Char('.'));
}

} // namespace ui

#include "moc_visible_power.cpp"

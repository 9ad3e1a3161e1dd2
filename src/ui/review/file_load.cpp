/*
 * Loads a measurement file through a core::RecordingLoader and follows it with a timer. start()
 * drops an earlier load and begins a new one; poll() then moves the bar, draws an outline if units
 * were given for it, and passes the result to the callback once the loader has finished. abandon()
 * brings the widget back to its hidden state and is used by both.
 */
#include "ui/review/file_load.h"

#include "core/log/log.h"

#include "ui/review/review_lanes.h"
#include "ui/review/time_tickers.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui
{
namespace
{

constexpr int kLoadPollMs = 50;
// A load that ends soon draws no outline, and a long one a few frames a
// second: frames drawn meanwhile take time from the load's threads.
constexpr int kOutlineAfterMs = 250;
constexpr int kOutlineFrameMs = 250;

} // namespace

FileLoad::FileLoad(QWidget* parent) : QWidget(parent), outlineAfterMs_(kOutlineAfterMs)
{
    outer_ = new QVBoxLayout(this);
    auto* layout = new QHBoxLayout;
    outer_->addLayout(layout);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("Review_Progress"));
    progress_->setRange(0, 1000);
    progress_->setTextVisible(false);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("Review_CancelLoad"));
    layout->addWidget(new QLabel(QStringLiteral("Loading:"), this));
    layout->addWidget(progress_, 1);
    layout->addWidget(cancel);
    hide();
    // Only asks the loader to stop. poll() goes on until finished() is true and then calls the
    // callback as for any other end.
    connect(cancel, &QPushButton::clicked, this, [this] {
        if (loader_)
            loader_->cancel();
    });
    poll_.setInterval(kLoadPollMs);
    connect(&poll_, &QTimer::timeout, this, &FileLoad::poll);
}

FileLoad::~FileLoad() = default;

void FileLoad::start(const QString& path, const core::MeasurementColumns& columns, Done done,
                     const std::optional<core::ChannelUnits>& outlineUnits,
                     const core::ColumnOrder& order)
{
    // Has to come before the new values are stored, since it clears done_.
    abandon();
    done_ = std::move(done);
    columns_ = columns;
    outlineUnits_ = outlineUnits;
    started_.start();
    // A value below 0 means that no outline has been drawn for this load.
    lastOutlineMs_ = -1;
    progress_->setValue(0);
    show();
    path_ = path;
    qCInfo(core::lcReview, "Loading %s", core::logPath(path).constData());
    loader_ = std::make_unique<core::RecordingLoader>(path, columns, order);
    loader_->start();
    poll_.start();
}

// Ends a load without calling its callback, and does no harm when none is running.
void FileLoad::abandon()
{
    poll_.stop();
    loader_.reset();
    done_ = nullptr;
    // Made for each load that draws one: the window's own lanes and plots
    // stay the only ones there between loads.
    delete outlineLanes_;
    outlineLanes_ = nullptr;
    // Comes after the lanes, which were given a pointer to this recording.
    outline_.reset();
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    hide();
}

void FileLoad::drawOutline()
{
    if (started_.elapsed() < outlineAfterMs_ ||
        (lastOutlineMs_ >= 0 && started_.elapsed() - lastOutlineMs_ < kOutlineFrameMs))
        return;
    const std::vector<core::OutlineStretch> stretches = loader_->takeOutline();
    // lastOutlineMs_ stays as it was, so the next poll tries again at once.
    if (stretches.empty())
        return;
    lastOutlineMs_ = started_.elapsed();
    if (!outline_) {
        core::ChartStore::Options memoryOnly;
        memoryOnly.spill = false;
        outline_ = std::make_unique<core::Recording>(core::axisOf(columns_), memoryOnly);
        outlineLanes_ = new ReviewLanes(this, ReviewLanes::Use::Outline);
        outer_->insertWidget(0, outlineLanes_, 1);
        outlineLanes_->setRecording(outline_.get(), columns_, timeTicker(*outline_, columns_.date));
        outlineLanes_->setUnits(*outlineUnits_);
        outlineLanes_->show();
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    }
    for (const core::OutlineStretch& s : stretches) {
        outline_->appendLine(s.firstUnit, s.min, 0);
        outline_->appendLine(s.lastUnit, s.max, 0);
    }
    // The part read so far spans its share of the file's time, about.
    const double t0 = outline_->timeAt(0), t1 = outline_->timeAt(outline_->size() - 1);
    // Assumes that time grows evenly through the file: points from 0 to 10 s after a quarter of it
    // give an end of 0 + 10 / 0.25 = 40 s.
    const double read = loader_->progress();
    const double end = read > 0 ? t0 + (t1 - t0) / read : t1;
    // The small addition keeps the range from being empty when all points so far have the same
    // time.
    outlineLanes_->setTimeRange(t0, std::max(end, t1 + 1e-3));
    emit outlineDrawn();
}

void FileLoad::poll()
{
    if (!loader_)
        return;
    // The bar runs from 0 to 1000, so a progress of 0.5 sets 500.
    progress_->setValue(int(loader_->progress() * 1000));
    if (outlineUnits_)
        drawOutline();
    if (!loader_->finished())
        return;
    core::LoadResult result = loader_->take();
    if (result.cancelled)
        qCInfo(core::lcReview, "Loading %s cancelled after %lld ms",
               core::logPath(path_).constData(), started_.elapsed());
    else if (!result.error.isEmpty())
        qCWarning(core::lcReview, "Loading %s failed after %lld ms: %s",
                  core::logPath(path_).constData(), started_.elapsed(),
                  qUtf8Printable(result.error));
    else
        qCInfo(core::lcReview, "Loaded %s: %zu lines (%zu skipped) in %lld ms",
               core::logPath(path_).constData(), result.lines, result.emptyLines + result.malformed,
               started_.elapsed());
    // Moved out first, because abandon() clears done_. The callback runs last, so it may call
    // start() again without the new load being dropped here.
    const Done done = std::move(done_);
    abandon();
    done(std::move(result));
}

} // namespace ui

#include "moc_file_load.cpp"

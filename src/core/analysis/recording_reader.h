#pragma once

#include "core/analysis/layout_guess.h"
#include "core/analysis/recording.h"
#include "core/files/measurement_file.h"
#include "core/files/measurement_line.h"

#include <QString>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

namespace core
{

struct LoadResult {
    std::unique_ptr<Recording> recording; // null when nothing could be read
    std::size_t lines = 0;                // lines in the file
    std::size_t emptyLines = 0;           // lines with no field (recorded with no column ticked)
    std::size_t malformed = 0;            // other lines skipped
    std::size_t firstMalformedLine = 0;   // 1-based; 0 when none
    bool cancelled = false;
    QString error;
};

// The axis a recording with these columns is drawn on.
Recording::Axis axisOf(const MeasurementColumns& columns);

// An outline of the lines loaded so far, to draw while a long load goes on:
// per stretch of points, the drawn times of its first and last point and
// each series' smallest and largest value there (NaN where it has none).
struct OutlineStretch {
    int64_t firstUnit = 0, lastUnit = 0;
    float min[Recording::kSeriesCount];
    float max[Recording::kSeriesCount];
};

// Stretches handed from the loading thread to the one that draws them.
class LoadOutline
{
  public:
    void add(std::vector<OutlineStretch>& stretches);
    // The stretches added since the last call, in file order.
    std::vector<OutlineStretch> take();

  private:
    std::mutex mutex_;
    std::vector<OutlineStretch> stretches_;
};

struct LoadOptions {
    int workers = -1;           // parsing threads beside the one that appends; -1: by the cores
    std::size_t pieceBytes = 0; // 0: the usual size of a piece
    const std::atomic<bool>* cancel = nullptr;
    std::atomic<int64_t>* bytesDone = nullptr;
    std::atomic<int64_t>* bytesTotal = nullptr;
    // Runs once the file is open and its size taken (tests change the file there).
    std::function<void()> opened;
    // Runs on the loading thread once piece `k` is appended (tests change the file there).
    std::function<void(std::size_t k)> pieceDone;
    LoadOutline* outline = nullptr; // receives the outline of each piece once appended
    ColumnOrder order;              // the order the file's first line names the columns in
};

// Loads a measurement file on threads of its own: the file is cut into
// pieces at line ends, parsing threads read and parse pieces in parallel,
// and the loading thread appends them to the recording in file order.
// Progress and cancel are safe from any thread.
class RecordingLoader
{
  public:
    RecordingLoader(QString path, const MeasurementColumns& columns, ColumnOrder order = {});
    // Cancels and waits a moment for the load to stop. A load held up by the
    // file system (a hung share) is left to end on its own: closing the
    // window or the program never waits for it.
    ~RecordingLoader();

    void start(int workers = -1);
    void cancel() { state_->cancel = true; }
    bool finished() const { return state_->finished; }
    // 0..1 of the file's bytes read.
    double progress() const;
    // The outline of the lines appended since the last call.
    std::vector<OutlineStretch> takeOutline() { return state_->outline.take(); }
    // The result, once finished(); the recording moves out.
    LoadResult take();

    // The same on the calling thread, for tests and benchmarks.
    static LoadResult load(const QString& path, const MeasurementColumns& columns,
                           const LoadOptions& options = {});

  private:
    struct State {
        std::atomic<bool> cancel{false};
        std::atomic<bool> finished{false};
        std::atomic<int64_t> done{0};
        std::atomic<int64_t> total{0};
        LoadResult result;
        LoadOutline outline;
        std::promise<void> ended;
    };
    QString path_;
    MeasurementColumns columns_;
    ColumnOrder order_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::future<void> ended_;
};

} // namespace core

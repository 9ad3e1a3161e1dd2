#pragma once

#include "core/measurement_file.h"
#include "core/recording.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>

namespace core
{

// Fields a line has with these columns (time of day and milliseconds are two).
int fieldCount(const MeasurementColumns& columns);
QString columnsText(const MeasurementColumns& columns);

// What the first lines of a file say about it.
struct LayoutGuess {
    enum class Kind { Measurement, Empty, NotMeasurement };
    Kind kind = Kind::Empty;
    MeasurementColumns columns;
    char decimalSep = 0;   // '.' or ',' as seen in the lines; 0 when no field shows one
    bool ambiguous = false; // other columns would read these lines as well
    QString message;        // why the file is not a measurement file
    QStringList preview;    // the first lines, as text
};

// `data` is the start of the file (a few kilobytes suffice).
LayoutGuess guessLayout(const char* data, std::size_t size);
LayoutGuess guessLayoutOfFile(const QString& path);
// How many of `lines` read as measurement lines with `columns`.
int countMatching(const QStringList& lines, const MeasurementColumns& columns);

// One line's fields, parsed. `unit` is the time in milliseconds of the local
// wall clock (days since 1970 included when the date is there), or the
// record number, or 0, by the columns.
struct ParsedLine {
    int64_t unit = 0;
    float values[Recording::kSeriesCount];
};
// Parses one line without its line end; false when it does not match.
bool parseLine(const char* begin, const char* end, const MeasurementColumns& columns,
               ParsedLine& out);

struct LoadResult {
    std::unique_ptr<Recording> recording; // null when nothing could be read
    std::size_t lines = 0;                // lines in the file
    std::size_t malformed = 0;            // lines skipped
    std::size_t firstMalformedLine = 0;   // 1-based; 0 when none
    bool cancelled = false;
    QString error;
};

// Loads a measurement file on threads of its own: the file is mapped, cut
// into pieces at line ends, pieces are parsed in parallel and appended to the
// recording in file order. Progress and cancel are safe from any thread.
class RecordingLoader
{
  public:
    RecordingLoader(QString path, const MeasurementColumns& columns);
    ~RecordingLoader(); // cancels and waits

    // `workers` parsing threads beside the one that appends; -1: by the cores.
    void start(int workers = -1);
    void cancel() { cancel_ = true; }
    bool finished() const { return finished_; }
    // 0..1 of the file's bytes read.
    double progress() const;
    // The result, once finished(); the recording moves out.
    LoadResult take();

    // The same on the calling thread, for tests and benchmarks. `pieceBytes`
    // 0 takes the usual size of a piece.
    static LoadResult load(const QString& path, const MeasurementColumns& columns,
                           int workers = -1, const std::atomic<bool>* cancel = nullptr,
                           std::atomic<int64_t>* bytesDone = nullptr,
                           std::atomic<int64_t>* bytesTotal = nullptr,
                           std::size_t pieceBytes = 0);

  private:
    QString path_;
    MeasurementColumns columns_;
    std::thread thread_;
    std::atomic<bool> cancel_{false};
    std::atomic<bool> finished_{false};
    std::atomic<int64_t> done_{0};
    std::atomic<int64_t> total_{0};
    LoadResult result_;
};

} // namespace core

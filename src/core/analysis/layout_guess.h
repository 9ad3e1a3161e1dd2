#pragma once

#include "core/files/measurement_file.h"
#include "core/files/measurement_line.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>

namespace core
{

// How a file's text starts and ends its lines, as its first bytes show: a
// UTF-8 byte-order mark (an editor's) is passed over, and lines end in LF or
// CR LF, or in CR alone (an old Mac editor's).
struct TextLayout {
    std::size_t skip = 0; // bytes of a byte-order mark
    char lineEnd = '\n';  // '\r' when lines end in CR alone
};
TextLayout textLayoutOf(const char* data, std::size_t size);

// What the first lines of a file say about its columns.
struct LayoutGuess {
    enum class Kind { Measurement, Empty, NotMeasurement };
    Kind kind = Kind::Empty;
    MeasurementColumns columns;
    char decimalSep = 0;    // '.' or ',' as seen in the lines; 0 when no field shows one
    bool ambiguous = false; // other columns would read these lines as well
    bool known = false;     // the columns are the program's own, which fit the lines
    bool header = false;    // the first line names the columns
    ColumnOrder order;      // the order it names them in, when not the program's
    QString message;        // why the file is not a measurement file
    QStringList preview;    // the first lines that are not empty, as text
};

// `data` is the start of the file (a few kilobytes suffice). Empty lines
// (recorded with no column ticked) take no part. `known`, the columns this
// program records with, is offered when the lines read with it, since lines
// of bare values would read with other columns too.
LayoutGuess guessLayout(const char* data, std::size_t size,
                        const std::optional<MeasurementColumns>& known = std::nullopt);
// The same for the start of a file; never waits on a pipe or a device.
LayoutGuess guessLayoutOfFile(const QString& path,
                              const std::optional<MeasurementColumns>& known = std::nullopt);
// guessLayoutOfFile() on a thread of its own, which no one waits for: the
// file may sit on a share that does not answer.
class GuessJob
{
  public:
    GuessJob(const QString& path, const std::optional<MeasurementColumns>& known);
    bool done() const { return state_->done; }
    // The guess, once done().
    LayoutGuess take() { return std::move(state_->result); }

  private:
    struct State {
        std::atomic<bool> done{false};
        LayoutGuess result;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// How many of `lines` read as measurement lines with `columns`.
int countMatching(const QStringList& lines, const MeasurementColumns& columns,
                  const ColumnOrder& order = {});

} // namespace core

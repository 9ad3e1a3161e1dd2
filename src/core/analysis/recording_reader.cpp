#include "core/analysis/recording_reader.h"

#include "core/files/file_open.h"
#include "core/files/file_view.h"

#include <QByteArray>
#include <QFile>
#include <QtGlobal>

#if defined(Q_OS_LINUX)
#include <sys/resource.h>
#include <sys/syscall.h>
#endif
#if defined(Q_OS_UNIX)
#include <cerrno>
#include <unistd.h>
#elif defined(Q_OS_WIN)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace core
{
namespace
{

constexpr std::size_t kDefaultPieceBytes = std::size_t(4) << 20;

// Loading threads give way to the GUI thread, which must handle a report
// every 10 ms while a file loads.
void giveWayToInteractiveThreads()
{
#if defined(Q_OS_LINUX)
    (void)setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), 10);
#elif defined(Q_OS_WIN)
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#endif
}

// Reads at offsets from any thread, where a piece cannot be mapped. A file
// cut short while it loads gives a short read here.
class FileReader
{
  public:
    explicit FileReader(QFile& file) : file_(file) {}
    // Bytes read, fewer at the end of the file; -1 on an error.
    int64_t readAt(int64_t offset, char* into, std::size_t bytes)
    {
#if defined(Q_OS_UNIX)
        std::size_t got = 0;
        while (got < bytes) {
            const ssize_t n = ::pread(file_.handle(), into + got, bytes - got, off_t(offset + got));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return -1;
            if (n == 0)
                break;
            got += std::size_t(n);
        }
        return int64_t(got);
#else
        std::lock_guard<std::mutex> lock(mutex_);
        if (!file_.seek(offset))
            return -1;
        return file_.read(into, qint64(bytes));
#endif
    }
    QFile& file()
    {
        return file_;
    }

  private:
    QFile& file_;
#if !defined(Q_OS_UNIX)
    std::mutex mutex_;
#endif
};

// Tells whether the file still holds what a load read from it. Lines
// appended meanwhile (a recording going on) are no change; a file cut short,
// written over, or another file put in its place under the name is.
class ChangeWatch
{
  public:
    ChangeWatch(QFile& file, FileReader& reader, std::size_t size)
        : file_(file), reader_(reader), size_(size), start_(stampOf(file))
    {
        head_ = sample(0);
        tail_ = sample(tailAt());
    }

    bool unchanged(const QString& path)
    {
        if (!start_.valid)
            return true; // the system tells nothing: the sizes are compared instead
        const FileStamp now = stampOf(file_);
        if (!now.sameFile(start_) || !stampOf(path).sameFile(start_) || now.size < start_.size)
            return false;
        // Written since: only appending grows it and leaves what it held as it was.
        if (now.written != start_.written && now.size == start_.size)
            return false;
        return sample(0) == head_ && sample(tailAt()) == tail_;
    }

  private:
    static constexpr std::size_t kSample = 4096;
    std::size_t tailAt() const { return size_ > kSample ? size_ - kSample : 0; }
    QByteArray sample(std::size_t at)
    {
        QByteArray bytes(qsizetype(std::min(kSample, size_ - at)), Qt::Uninitialized);
        const int64_t n = reader_.readAt(int64_t(at), bytes.data(), std::size_t(bytes.size()));
        bytes.truncate(qsizetype(std::max<int64_t>(n, 0)));
        return bytes;
    }

    QFile& file_;
    FileReader& reader_;
    std::size_t size_;
    FileStamp start_;
    QByteArray head_, tail_;
};

// One piece of the file: its bytes, read or mapped, then its lines as parsed.
struct Piece {
    std::size_t begin = 0, end = 0; // the piece's whole lines in the file
    // Where the bytes held for parsing end: a last line running on past them
    // (a run of NUL bytes, say) is one malformed line up to `end`.
    std::size_t parseEnd = 0;
    std::unique_ptr<char[]> bytes; // from `bytesAt` on, unless mapped
    const char* mapped = nullptr;  // from `bytesAt` on, while the piece's view lasts
    std::size_t capacity = 0;
    std::size_t bytesAt = 0, bytesRead = 0;
    std::unique_ptr<char[]> scan; // a long line's bytes pass through it, a step at a time
    std::vector<int64_t> units;
    std::vector<float> values;    // three per line
    std::vector<uint32_t> starts; // line starts, from `begin`
    std::size_t lines = 0;
    std::size_t empty = 0;
    std::size_t malformed = 0;
    std::size_t firstMalformed = std::numeric_limits<std::size_t>::max(); // line index in the piece
    int decimals[Recording::kSeriesCount] = {-1, -1, -1};                 // the most per series
    QString error;

    const char* at(std::size_t offset) const
    {
        return (mapped ? mapped : bytes.get()) + (offset - bytesAt);
    }
};

// Bytes held past a piece's nominal end, to find where its last line ends.
// A line that runs on beyond them is no measurement line: it is passed over,
// never held.
constexpr std::size_t kMore = 64 * 1024;
constexpr std::size_t kScanStep = std::size_t(1) << 20;

QString changedText()
{
    return QStringLiteral("the file changed while it was read");
}

QString stoppedText(std::size_t at, std::size_t size, const QString& why)
{
    return QStringLiteral("Loading stopped at %1 of %2 bytes: %3.").arg(at).arg(size).arg(why);
}

// Where the first line starting at or after `at` starts (after the first
// line end at or after `at - 1`), when that shows in the piece's bytes or
// the file ends with them; false when it lies further on.
bool lineStartIn(const Piece& piece, std::size_t size, std::size_t at, std::size_t& result)
{
    if (at == 0 || at >= size) {
        result = std::min(at, size);
        return true;
    }
    const std::size_t have = piece.bytesAt + piece.bytesRead;
    const char* from = piece.at(at - 1);
    const char* end = piece.at(have);
    const char* e = findLineEnd(from, end);
    if (e == end) {
        result = size;
        return have >= size;
    }
    if (*e == '\r' && e + 1 == end && have < size)
        return false; // whether an LF follows shows further on
    result = at - 1 + std::size_t(pastLineEnd(e, end) - from);
    return true;
}

// The nominal bytes of piece `index`: from the byte before its nominal
// start (to find where its first whole line starts) to its nominal end. A
// line that spans a nominal start belongs to the piece it starts in.
void nominalBytes(std::size_t size, std::size_t pieceBytes, std::size_t index, std::size_t& from,
                  std::size_t& to)
{
    const std::size_t begin = index * pieceBytes;
    from = begin == 0 ? 0 : begin - 1;
    to = std::min(size, begin + pieceBytes);
}

enum class PieceLines { None, Whole, LastRunsOn };

// The piece's whole lines, from the first that starts in it to the start of
// the first line after it, as far as its bytes (the nominal ones and kMore)
// show them. None when no line starts in it: it lies within a line that
// started before. LastRunsOn when its last line runs on past its bytes:
// `end` is then where they end, and the rest of that line is still to find.
PieceLines settleLines(Piece& out, std::size_t size, std::size_t pieceBytes, std::size_t index)
{
    std::size_t from = 0, nominalEnd = 0;
    nominalBytes(size, pieceBytes, index, from, nominalEnd);
    std::size_t begin = 0;
    if (!lineStartIn(out, size, index * pieceBytes, begin) || begin >= nominalEnd) {
        out.begin = out.end = out.parseEnd = nominalEnd;
        return PieceLines::None;
    }
    out.begin = begin;
    std::size_t end = 0;
    if (lineStartIn(out, size, nominalEnd, end)) {
        out.end = out.parseEnd = std::max(begin, end);
        return PieceLines::Whole;
    }
    // The last line starts after the last line end before the nominal end.
    std::size_t last = nominalEnd - 1;
    while (last > begin && *out.at(last - 1) != '\n' && *out.at(last - 1) != '\r')
        --last;
    out.parseEnd = last;
    out.end = out.bytesAt + out.bytesRead;
    return PieceLines::LastRunsOn;
}

// Reads the bytes [from, to) of the file into the piece. False, with the
// piece's error set, when the file gave fewer than it had when opened.
bool readBytes(FileReader& reader, std::size_t from, std::size_t to, Piece& out)
{
    out.mapped = nullptr;
    out.bytesAt = from;
    out.bytesRead = 0;
    if (to - from > out.capacity) {
        out.bytes.reset(new char[to - from]);
        out.capacity = to - from;
    }
    const int64_t n = reader.readAt(int64_t(from), out.bytes.get(), to - from);
    if (n < 0) {
        out.error = QStringLiteral("the file could not be read");
        return false;
    }
    out.bytesRead = std::size_t(n);
    if (std::size_t(n) < to - from) {
        out.error = changedText();
        return false;
    }
    return true;
}

// Moves the end of a piece whose last line runs on to the start of the
// line after it, reading a step at a time: a long run of NUL bytes (a
// power cut, a sparse file) costs what reading it costs, in bounded memory.
bool passLongLine(FileReader& reader, std::size_t size, Piece& out)
{
    if (!out.scan)
        out.scan.reset(new char[kScanStep]);
    // From the last byte held: a CR there may be followed by an LF.
    std::size_t pos = out.end - 1;
    while (pos < size) {
        const std::size_t want = std::min(kScanStep, size - pos);
        const int64_t n = reader.readAt(int64_t(pos), out.scan.get(), want);
        if (n < 0 || std::size_t(n) < want) {
            out.bytesAt = pos;
            out.bytesRead = std::size_t(std::max<int64_t>(n, 0));
            out.error = n < 0 ? QStringLiteral("the file could not be read") : changedText();
            return false;
        }
        const char* data = out.scan.get();
        const char* e = findLineEnd(data, data + want);
        if (e != data + want && !(*e == '\r' && e + 1 == data + want && pos + want < size)) {
            out.end = pos + std::size_t(pastLineEnd(e, data + want) - data);
            return true;
        }
        if (pos + want >= size)
            break;
        pos += want - 1;
    }
    out.end = size;
    return true;
}

void parsePiece(const MeasurementColumns& columns, const ColumnOrder& order, const TextLayout& text,
                Piece& out)
{
    out.units.clear();
    out.values.clear();
    out.starts.clear();
    out.lines = out.empty = out.malformed = 0;
    out.firstMalformed = std::numeric_limits<std::size_t>::max();
    std::fill(std::begin(out.decimals), std::end(out.decimals), -1);
    const std::size_t estimate = (out.parseEnd - out.begin) / 24 + 16;
    out.units.reserve(estimate);
    out.values.reserve(estimate * 3);
    out.starts.reserve(estimate);
    const bool lineAxis = !columns.time && !columns.number;
    const char* data = out.at(out.begin);
    const std::size_t length = out.parseEnd - out.begin;
    ParsedLine parsed;
    LineParser lines(columns, order);
    auto take = [&](std::size_t start) {
        out.units.push_back(lineAxis ? int64_t(out.lines) : parsed.unit);
        for (float v : parsed.values)
            out.values.push_back(v);
        out.starts.push_back(uint32_t(start));
        for (int s = 0; s < Recording::kSeriesCount; ++s)
            out.decimals[s] = std::max(out.decimals[s], int(parsed.decimals[s]));
        ++out.lines;
    };
    auto skip = [&] {
        if (out.malformed == 0)
            out.firstMalformed = out.lines;
        ++out.malformed;
        ++out.lines;
    };
    // The byte-order mark is no part of the first line.
    std::size_t pos = out.begin == 0 ? std::min(text.skip, length) : 0;
    if (out.begin == 0) {
        // A first line that names the columns is no measurement line, nor a malformed one.
        const char* lineEnd = findLineEnd(data + pos, data + length);
        if (readColumnHeader(data + pos, lineEnd)) {
            ++out.lines;
            pos = std::size_t(
                (lineEnd == data + length ? lineEnd : pastLineEnd(lineEnd, data + length)) - data);
        }
    }
    while (pos < length) {
        const char* line = data + pos;
        if (const char* next = line; lines.next(next, data + length, parsed)) {
            take(pos);
            pos = std::size_t(next - data);
            continue;
        }
        // Empty or malformed: found where it ends.
        const char* lineEnd = findLineEnd(line, data + length);
        const std::size_t next = std::size_t(
            (lineEnd == data + length ? lineEnd : pastLineEnd(lineEnd, data + length)) - data);
        if (lineEnd == line) {
            ++out.empty;
            ++out.lines;
        } else if (parseLine(line, lineEnd, columns, parsed, order)) {
            take(pos); // not reached while LineParser reads as parseLine does
        } else {
            skip();
        }
        pos = next;
    }
    if (out.end > out.parseEnd)
        skip();
}

// Gaps longer than a few typical steps between lines break the drawn line.
int64_t gapLimitFor(const MeasurementColumns& columns, const Piece& first)
{
    if (!columns.time)
        return columns.number ? 5 : 0;
    std::vector<int64_t> steps;
    for (std::size_t i = 1; i < first.units.size() && steps.size() < 4096; ++i)
        if (first.units[i] > first.units[i - 1])
            steps.push_back(first.units[i] - first.units[i - 1]);
    if (steps.empty())
        return 0;
    std::nth_element(steps.begin(), steps.begin() + std::ptrdiff_t(steps.size() / 2), steps.end());
    // The PC clock stamps lines with jitter of some tens of milliseconds.
    return std::max<int64_t>(5 * steps[steps.size() / 2], 100);
}

// Stretches an appended piece is outlined with: a day's file draws in some
// two thousand, a week's in some twelve thousand.
constexpr std::size_t kStretchesPerPiece = 16;

// Appends parsed pieces, in file order, to a recording.
class Merger
{
  public:
    Merger(const MeasurementColumns& columns, LoadOutline* outline)
        : columns_(columns), recording_(std::make_unique<Recording>(axisOf(columns))),
          outline_(outline)
    {
    }

    void append(Piece& piece, LoadResult& result)
    {
        if (first_)
            recording_->setGapLimit(gapLimitFor(columns_, piece));
        first_ = false;
        const bool lineAxis = recording_->axis() == Recording::Axis::Line;
        const bool timeOnly = columns_.time && !columns_.date;
        for (int64_t& unit : piece.units) {
            if (lineAxis) {
                unit += int64_t(linesBefore_) + 1;
            } else if (timeOnly) {
                // Without dates, a time half a day or more before the last one is the next day.
                unit += dayOffset_;
                if (any_ && unit < lastUnit_ - kMsPerDay / 2) {
                    dayOffset_ += kMsPerDay;
                    unit += kMsPerDay;
                }
            }
            lastUnit_ = unit;
            any_ = true;
        }
        const std::size_t before = recording_->size();
        recording_->appendLines(piece.units.data(), piece.values.data(), int64_t(piece.begin),
                                piece.starts.data(), piece.units.size());
        if (outline_)
            addOutline(before, recording_->size());
        for (int s = 0; s < Recording::kSeriesCount; ++s)
            recording_->noteDecimals(s, piece.decimals[s]);
        if (piece.malformed > 0 && result.malformed == 0)
            result.firstMalformedLine = linesBefore_ + piece.firstMalformed + 1;
        result.malformed += piece.malformed;
        result.emptyLines += piece.empty;
        linesBefore_ += piece.lines;
        result.lines = linesBefore_;
    }

    std::unique_ptr<Recording> take() { return std::move(recording_); }

  private:
    void addOutline(std::size_t begin, std::size_t end)
    {
        if (end <= begin)
            return;
        const std::size_t step = (end - begin + kStretchesPerPiece - 1) / kStretchesPerPiece;
        for (std::size_t b = begin; b < end; b += step) {
            const std::size_t e = std::min(end, b + step);
            OutlineStretch s;
            s.firstUnit = recording_->unitAt(b);
            s.lastUnit = recording_->unitAt(e - 1);
            for (int k = 0; k < Recording::kSeriesCount; ++k) {
                const ChartStore::Range r = recording_->range(k, b, e);
                s.min[k] = r.min;
                s.max[k] = r.max;
            }
            stretches_.push_back(s);
        }
        outline_->add(stretches_);
    }

    MeasurementColumns columns_;
    std::unique_ptr<Recording> recording_;
    bool first_ = true;
    std::size_t linesBefore_ = 0;
    LoadOutline* outline_;
    std::vector<OutlineStretch> stretches_;
    int64_t dayOffset_ = 0, lastUnit_ = 0;
    bool any_ = false;
};

} // namespace

Recording::Axis axisOf(const MeasurementColumns& columns)
{
    return columns.time     ? Recording::Axis::Clock
           : columns.number ? Recording::Axis::Number
                            : Recording::Axis::Line;
}

void LoadOutline::add(std::vector<OutlineStretch>& stretches)
{
    std::lock_guard<std::mutex> lock(mutex_);
    stretches_.insert(stretches_.end(), stretches.begin(), stretches.end());
    stretches.clear();
}

std::vector<OutlineStretch> LoadOutline::take()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return std::exchange(stretches_, {});
}

namespace
{

// The pieces of one load: parsed by workers, at most a window ahead of the
// merge, and merged in file order on the calling thread.
class PieceLoad
{
  public:
    PieceLoad(FileReader& reader, std::size_t size, const MeasurementColumns& columns,
              const LoadOptions& options, const TextLayout& text)
        : reader_(reader), size_(size),
          pieceBytes_(options.pieceBytes ? options.pieceBytes : kDefaultPieceBytes),
          columns_(columns), options_(options), text_(text),
          pieces_((size + pieceBytes_ - 1) / pieceBytes_), ready_(pieces_)
    {
        const int workers = options.workers < 0
                                ? int(std::clamp(std::thread::hardware_concurrency(), 1u, 4u))
                                : std::max(1, options.workers);
        window_ = std::size_t(2 * workers + 2);
        for (int i = 0; i < workers && std::size_t(i) < pieces_; ++i)
            threads_.emplace_back([this] { work(); });
    }
    ~PieceLoad() { stopWorkers(); }
    PieceLoad(const PieceLoad&) = delete;
    PieceLoad& operator=(const PieceLoad&) = delete;

    // Merges every piece into `merger`; a piece that could not be read
    // stops the load with its error in `result`.
    void mergeInto(Merger& merger, LoadResult& result)
    {
        for (std::size_t k = 0; k < pieces_; ++k) {
            std::unique_ptr<Piece> piece;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [&] { return stopping() || ready_[k]; });
                if (!ready_[k])
                    break;
                piece = std::move(ready_[k]);
            }
            const bool failed = !piece->error.isEmpty();
            if (failed)
                result.error = stoppedText(piece->bytesAt + piece->bytesRead, size_, piece->error);
            else
                merger.append(*piece, result);
            if (!failed && options_.pieceDone)
                options_.pieceDone(k);
            if (options_.bytesDone)
                *options_.bytesDone = int64_t(piece->end);
            std::lock_guard<std::mutex> lock(mutex_);
            merged_ = k + 1;
            spare_.push_back(std::move(piece));
            changed_.notify_all();
            if (failed)
                break;
        }
        stopWorkers();
    }

  private:
    bool stopping() const { return stop_ || (options_.cancel && *options_.cancel); }

    void stopWorkers()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            changed_.notify_all();
        }
        for (std::thread& t : threads_)
            t.join();
        threads_.clear();
    }

    // A piece is parsed straight from a view of the file where it can be:
    // the copy a read makes costs a fifth of the parse.
    void readAndParse(std::size_t k, Piece& piece)
    {
        std::size_t from = 0, to = 0;
        nominalBytes(size_, pieceBytes_, k, from, to);
        const std::size_t until = std::min(size_, to + kMore);
        PieceLines lines = PieceLines::None;
        const FileView view(reader_.file(), int64_t(from), until - from);
        if (view.valid()) {
            const bool read = view.guarded([&] {
                piece.mapped = view.data();
                piece.bytesAt = from;
                piece.bytesRead = view.size();
                lines = settleLines(piece, size_, pieceBytes_, k);
                parsePiece(columns_, options_.order, text_, piece);
            });
            piece.mapped = nullptr;
            if (!read) {
                piece.bytesRead = 0;
                piece.error = changedText();
                return;
            }
        } else {
            if (!readBytes(reader_, from, until, piece))
                return;
            lines = settleLines(piece, size_, pieceBytes_, k);
            parsePiece(columns_, options_.order, text_, piece);
        }
        if (lines == PieceLines::LastRunsOn)
            passLongLine(reader_, size_, piece);
    }

    void work()
    {
        giveWayToInteractiveThreads();
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] {
                return stopping() || nextClaim_ >= pieces_ || nextClaim_ < merged_ + window_;
            });
            if (stopping() || nextClaim_ >= pieces_)
                return;
            const std::size_t k = nextClaim_++;
            std::unique_ptr<Piece> piece;
            if (spare_.empty()) {
                piece = std::make_unique<Piece>();
            } else {
                piece = std::move(spare_.back());
                spare_.pop_back();
            }
            lock.unlock();
            piece->error.clear();
            readAndParse(k, *piece);
            lock.lock();
            ready_[k] = std::move(piece);
            changed_.notify_all();
        }
    }

    FileReader& reader_;
    const std::size_t size_;
    const std::size_t pieceBytes_;
    const MeasurementColumns& columns_;
    const LoadOptions& options_;
    const TextLayout& text_;
    const std::size_t pieces_;
    std::size_t window_ = 0;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::unique_ptr<Piece>> ready_;
    // Pieces are reused: allocating and returning megabytes per piece costs
    // page faults and address-space locking that other threads feel.
    std::vector<std::unique_ptr<Piece>> spare_;
    std::size_t nextClaim_ = 0, merged_ = 0;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// How the file's lines end and what its text is, from its first bytes.
TextLayout textLayoutAtStart(FileReader& reader, std::size_t size)
{
    char head[4096];
    const int64_t n = reader.readAt(0, head, std::min(sizeof head, size));
    return n > 0 ? textLayoutOf(head, std::size_t(n)) : TextLayout{};
}

} // namespace

LoadResult RecordingLoader::load(const QString& path, const MeasurementColumns& columns,
                                 const LoadOptions& options)
{
    LoadResult result;
    QFile file;
    QString openError;
    bool stream = false;
    if (!openRegularFile(file, path, &openError, &stream)) {
        result.error = stream ? QStringLiteral("Cannot review %1: %2.").arg(path, openError)
                              : QStringLiteral("Cannot read %1: %2").arg(path, openError);
        return result;
    }
    // Lines appended while the file loads (it may be the one being recorded) wait for the next
    // load.
    const qint64 fileSize = file.size();
    if (options.bytesTotal)
        *options.bytesTotal = fileSize;
    if (fileSize <= 0) {
        if (options.opened)
            options.opened();
        result.error = QStringLiteral("The file is empty.");
        return result;
    }
    const std::size_t size = std::size_t(fileSize);
    FileReader reader(file);
    ChangeWatch watch(file, reader, size);
    if (options.opened)
        options.opened();
    const TextLayout text = textLayoutAtStart(reader, size);

    Merger merger(columns, options.outline);
    PieceLoad(reader, size, columns, options, text).mergeInto(merger, result);
    if (options.cancel && *options.cancel) {
        result.cancelled = true;
        return result;
    }
    // A view of a file cut short within its last page reads zeros past the
    // new end, where a read would have come up short.
    if (result.error.isEmpty() && file.size() < fileSize)
        result.error = stoppedText(std::size_t(file.size()), size, changedText());
    // A file written over or replaced reads as lines of both files, each
    // well formed: only its stamp and bytes tell.
    if (result.error.isEmpty() && !watch.unchanged(path))
        result.error = stoppedText(size, size, changedText());
    if (!result.error.isEmpty())
        return result;
    std::unique_ptr<Recording> recording = merger.take();
    recording->setLineEnd(text.lineEnd);
    if (recording->lineCount() == 0) {
        result.error =
            QStringLiteral("No line of the file reads as a measurement line with the columns %1.")
                .arg(columnsText(columns));
        return result;
    }
    result.recording = std::move(recording);
    return result;
}

RecordingLoader::RecordingLoader(QString path, const MeasurementColumns& columns, ColumnOrder order)
    : path_(std::move(path)), columns_(columns), order_(std::move(order))
{
}

RecordingLoader::~RecordingLoader()
{
    state_->cancel = true;
    // A cancelled load stops within a piece; one stuck in a read is not waited for.
    if (ended_.valid())
        ended_.wait_for(std::chrono::seconds(2));
}

void RecordingLoader::start(int workers)
{
    // Detached, holding its own share of the state: a read that never returns
    // (a share gone away) must not hold up closing the window or the program.
    ended_ = state_->ended.get_future();
    std::thread([state = state_, path = path_, columns = columns_, order = order_, workers] {
        giveWayToInteractiveThreads();
        LoadOptions options;
        options.workers = workers;
        options.cancel = &state->cancel;
        options.bytesDone = &state->done;
        options.bytesTotal = &state->total;
        options.outline = &state->outline;
        options.order = order;
        state->result = load(path, columns, options);
        state->finished = true;
        state->ended.set_value();
    }).detach();
}

double RecordingLoader::progress() const
{
    const int64_t total = state_->total;
    return total > 0 ? std::clamp(double(state_->done) / double(total), 0.0, 1.0) : 0.0;
}

LoadResult RecordingLoader::take()
{
    return std::move(state_->result);
}

} // namespace core

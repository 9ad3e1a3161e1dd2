/*
 * Guesses from the first lines of a recorded text file which columns it holds, whether a header
 * names them, and which decimal sign it uses. Lines are split at ";", their fields classified, and
 * lines with the same field kinds gathered into shapes; the shape with the largest number of lines
 * is then matched to a set of columns. A header line, when there is one, settles the columns
 * without that vote. guessLayoutOfFile() supplies the sample from disk, and GuessJob runs it on a
 * detached thread, sharing the result through a state object that is read once its done flag is
 * set.
 */
#include "core/analysis/layout_guess.h"

#include "core/files/file_open.h"
#include "core/files/measurement_line.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <algorithm>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace core
{
namespace
{

using namespace fields;

// Integer matters only while a field is classified: guessLayout() turns it into Value before
// shapes are compared.
enum class FieldKind { Date, Time, Integer, Value, Other };

// Tries the narrow kinds first and the wide ones last. "12" comes out as Integer and "12.5" as
// Value; a field that no reader takes to its very end is Other.
FieldKind classify(const QByteArray& f)
{
    // The readers run up to and including a field's ";", which split() has removed, so it is put
    // back. A field counts as read only if the reader stops exactly at the end.
    const QByteArray withEnd = f + ';';
    const char* q = withEnd.constData();
    const char* qe = q + withEnd.size();
    int64_t x;
    float v;
    // Two dashes, the first not in front, keep a negative number from being tried as a date.
    if (f.count('-') == 2 && f.indexOf('-') > 0) {
        const char* r = q;
        if (readDate(r, qe, x) && r == qe)
            return FieldKind::Date;
    }
    if (f.count(':') == 2) {
        // A time of day alone, without its milliseconds field.
        const char* r = q;
        int64_t h, mi, s;
        // Here the ";" stays unread, hence r + 1 == qe. A second of 60 is let through, as in a
        // leap second.
        if (readUnsigned(r, qe, 2, h) && expect(r, qe, ':') && readUnsigned(r, qe, 2, mi) &&
            expect(r, qe, ':') && readUnsigned(r, qe, 2, s) && r + 1 == qe && h < 24 && mi < 60 &&
            s <= 60)
            return FieldKind::Time;
    }
    {
        const char* r = q;
        if (readInteger(r, qe, x) && r == qe)
            return FieldKind::Integer;
    }
    {
        const char* r = q;
        if (readValue(r, qe, v) && r == qe)
            return FieldKind::Value;
    }
    return FieldKind::Other;
}

// Lines of one layout: the same number of fields, of the same kinds.
struct Shape {
    // One kind per field, in line order, with Integer already replaced by Value.
    std::vector<FieldKind> kinds;
    // Indexes into the sampled lines, and so into `fieldsOf` too.
    std::vector<int> lines;
};

// The columns a shape stands for, judged by its fields; false when no
// columns the program writes give that shape.
bool columnsOfShape(const Shape& shape, const std::vector<QList<QByteArray>>& fieldsOf,
                    LayoutGuess& g)
{
    const std::vector<FieldKind>& k = shape.kinds;
    std::size_t i = 0;
    MeasurementColumns c;
    if (i < k.size() && k[i] == FieldKind::Date) {
        c.date = true;
        ++i;
    }
    // A time takes two fields, the time of day and the milliseconds after it, so "12:34:56;789"
    // uses up both. A time of day without a number behind it is left over and fails the value test
    // below.
    if (i + 1 < k.size() && k[i] == FieldKind::Time && k[i + 1] == FieldKind::Value) {
        c.time = true;
        i += 2;
    }
    std::size_t rest = k.size() - i;
    // Both ways to fail come before `g` is touched, so a rejected shape leaves the guess as it
    // was.
    for (std::size_t j = i; j < k.size(); ++j)
        if (k[j] != FieldKind::Value)
            return false;
    // At most four fields can follow the date and time: the line number, torque, position and
    // speed.
    if (rest > 4)
        return false;
    if (rest >= 1) {
        // "No." counts up by one from line to line; values seldom do.
        int steps = 0, pairs = 0;
        bool integers = true;
        int64_t previous = 0;
        for (std::size_t n = 0; n < shape.lines.size(); ++n) {
            const QByteArray f = fieldsOf[std::size_t(shape.lines[n])][qsizetype(i)] + ';';
            const char* r = f.constData();
            int64_t v;
            if (!readInteger(r, f.constData() + f.size(), v)) {
                integers = false;
                break;
            }
            if (n > 0) {
                ++pairs;
                steps += v == previous + 1;
            }
            previous = v;
        }
        // Four steps in five must go up by one, which lets a few jumps pass. With 11 lines there
        // are 10 pairs: 8 steps give 40 >= 40 and count as numbering, 7 give 35 and do not.
        const bool counts = integers && pairs > 0 && steps * 5 >= pairs * 4;
        // Four fields leave no other reading, so the first is the number even when it does not
        // count up.
        if (rest == 4 || counts) {
            c.number = true;
            --rest;
        }
        // One line gives no pair to compare, so an integer in it may be a line number or a value.
        if (integers && pairs == 0 && rest < 4)
            g.ambiguous = true;
    }
    // Three values can only be the full set. With two or one, the choice below is a default among
    // several that fit, so it is marked ambiguous.
    if (rest == 3) {
        c.torque = c.position = c.speed = true;
    } else if (rest == 2) {
        c.torque = c.speed = true;
        g.ambiguous = true;
    } else if (rest == 1) {
        c.torque = true;
        g.ambiguous = true;
    }
    g.columns = c;
    return true;
}

// The first field that shows a sign decides for the whole file. Fields with ":" are passed over
// for the comma test, so a time of day cannot set it.
char decimalSeparatorOf(const Shape& shape, const std::vector<QList<QByteArray>>& fieldsOf)
{
    for (int n : shape.lines)
        for (const QByteArray& f : fieldsOf[std::size_t(n)]) {
            if (f.contains(',') && !f.contains(':'))
                return ',';
            if (f.contains('.'))
                return '.';
        }
    return 0;
}

// Columns of date, time or number alone say nothing about the values, so guessLayout() does not
// try them.
bool hasValueColumn(const MeasurementColumns& c)
{
    return c.torque || c.position || c.speed;
}

} // namespace

// Looks no further than the first line end. A CR as the very last byte leaves the default, since
// the byte that would tell CR from CR LF is not there.
TextLayout textLayoutOf(const char* data, std::size_t size)
{
    TextLayout t;
    if (size >= 3 && std::memcmp(data, "\xEF\xBB\xBF", 3) == 0)
        t.skip = 3;
    // The first line end decides: a CR not followed by LF ends lines alone.
    const char* const end = data + size;
    for (const char* p = data + t.skip; p != end; ++p) {
        if (*p == '\n')
            break;
        if (*p == '\r') {
            if (p + 1 != end && p[1] != '\n')
                t.lineEnd = '\r';
            break;
        }
    }
    return t;
}

// Works in stages, each of which may return early: header, sampling of lines, empty or binary
// data, the vote on shapes, then the program's own columns.
LayoutGuess guessLayout(const char* data, std::size_t size,
                        const std::optional<MeasurementColumns>& known)
{
    LayoutGuess g;
    constexpr int kMaxLines = 40;
    const TextLayout text = textLayoutOf(data, size);
    const char* const end = data + size;
    const char* p = data + text.skip;
    // Lines holding bytes no text holds (the NUL bytes a power cut leaves)
    // are judged apart: the file is binary only when most of its lines are.
    int binaryLines = 0;
    QList<QByteArray> lines;
    std::optional<ColumnHeader> header = readColumnHeader(p, findLineEnd(p, end));
    if (header) {
        if (!header->unknown.isEmpty()) {
            MeasurementColumns all;
            all.date = all.time = all.number = all.torque = all.position = all.speed = true;
            g.kind = LayoutGuess::Kind::NotMeasurement;
            g.message = QStringLiteral("This is not a measurement file: its first line names "
                                       "columns the program does not know: %1 (it knows %2).")
                            .arg(header->unknown.join(QStringLiteral(", ")), columnsText(all));
            return g;
        }
        const char* e = findLineEnd(p, end);
        p = e == end ? end : pastLineEnd(e, end);
    }
    while (p < end && lines.size() + binaryLines < kMaxLines) {
        const char* lineEnd = findLineEnd(p, end);
        // A last line cut off by the sample size is not judged.
        if (lineEnd == end && size >= 4096 && lines.size() + binaryLines > 0)
            break;
        const QByteArray line(p, qsizetype(lineEnd - p));
        p = lineEnd == end ? end : pastLineEnd(lineEnd, end);
        if (line.isEmpty())
            continue;
        // The cast matters where char is signed: a Latin-1 byte such as the degree sign would be
        // negative and count as a control character.
        if (std::any_of(line.begin(), line.end(),
                        [](char c) { return (unsigned char)c < 0x20 && c != '\t'; }))
            ++binaryLines;
        else
            lines << line;
    }
    for (const QByteArray& l : lines)
        if (g.preview.size() < 12)
            g.preview << QString::fromLatin1(l);
    // Tests the bytes rather than `lines`, because a line of blanks is kept there as text. With no
    // bytes at all the test holds too, so a file of zero length is Empty.
    if (std::all_of(data + text.skip, data + size,
                    [](char c) { return c == '\r' || c == '\n' || c == ' '; })) {
        g.kind = LayoutGuess::Kind::Empty;
        g.message = QStringLiteral("The file is empty.");
        return g;
    }
    // From here on the returns report a failure unless the kind is set to Measurement just before.
    g.kind = LayoutGuess::Kind::NotMeasurement;
    // A tie counts as binary: 3 binary lines against 3 of text end here, 2 against 3 go on.
    if (binaryLines > 0 && binaryLines >= lines.size()) {
        g.message = QStringLiteral(
            "This is not a measurement file: it holds binary data, not lines of text.");
        return g;
    }

    // The layout most lines share.
    std::vector<Shape> shapes;
    // Indexed by line, so a line skipped below keeps an empty entry and the numbers in
    // Shape::lines stay right.
    std::vector<QList<QByteArray>> fieldsOf(std::size_t(lines.size()));
    for (int i = 0; i < lines.size(); ++i) {
        const QByteArray& l = lines[i];
        // Such a line joins no shape but still counts in lines.size(), so it weighs against the
        // file in the half test below.
        if (!l.endsWith(';'))
            continue;
        // The closing ";" goes first, since split() would make an empty extra field of it: "1;2;"
        // has two fields, not three.
        QList<QByteArray> fields = l.left(l.size() - 1).split(';');
        std::vector<FieldKind> kinds;
        for (const QByteArray& f : fields)
            kinds.push_back(classify(f));
        // A value field with no decimals reads as an integer: one shape for both.
        for (FieldKind& k : kinds)
            if (k == FieldKind::Integer)
                k = FieldKind::Value;
        fieldsOf[std::size_t(i)] = fields;
        auto it = std::find_if(shapes.begin(), shapes.end(),
                               [&](const Shape& s) { return s.kinds == kinds; });
        if (it == shapes.end()) {
            shapes.push_back({kinds, {}});
            it = shapes.end() - 1;
        }
        it->lines.push_back(i);
    }
    // On a tie max_element() gives the shape met first.
    auto best = std::max_element(shapes.begin(), shapes.end(), [](const Shape& a, const Shape& b) {
        return a.lines.size() < b.lines.size();
    });
    // The header decides the columns alone; the lines add just the decimal sign. A file with a
    // header and no lines yet is thus still a measurement.
    if (header) {
        g.header = true;
        g.columns = header->columns;
        g.order = header->order;
        if (best != shapes.end())
            g.decimalSep = decimalSeparatorOf(*best, fieldsOf);
        g.kind = LayoutGuess::Kind::Measurement;
        return g;
    }
    const QString notMeasurement = QStringLiteral(
        "This is not a measurement file: its lines are not semicolon-separated dates, times, "
        "numbers and values as the program records them.");
    // The best shape must hold at least half the lines: 5 of 10 pass, 4 do not. The order of the
    // tests matters, since `best` may be dereferenced only after the end() check, and
    // columnsOfShape() fills `g`.
    if (best == shapes.end() || best->lines.size() * 2 < std::size_t(lines.size()) ||
        !columnsOfShape(*best, fieldsOf, g)) {
        g.message = notMeasurement;
        return g;
    }
    if (known && hasValueColumn(*known)) {
        // Every line of the shape reads with the program's own columns: those
        // were most likely what it was recorded with.
        QStringList shapeLines;
        for (int n : best->lines)
            shapeLines << QString::fromLatin1(lines[n]);
        // A single line that does not read with the known columns keeps the guessed ones, together
        // with their ambiguous mark.
        if (countMatching(shapeLines, *known) == shapeLines.size()) {
            g.columns = *known;
            g.ambiguous = false;
            g.known = true;
        }
    }
    g.decimalSep = decimalSeparatorOf(*best, fieldsOf);
    g.kind = LayoutGuess::Kind::Measurement;
    return g;
}

LayoutGuess guessLayoutOfFile(const QString& path, const std::optional<MeasurementColumns>& known)
{
    QFile f;
    QString error;
    if (!openRegularFile(f, path, &error)) {
        LayoutGuess g;
        g.kind = LayoutGuess::Kind::NotMeasurement;
        g.message = QStringLiteral("Cannot review %1: %2.").arg(path, error);
        return g;
    }
    constexpr qint64 kHead = 16 * 1024;
    QByteArray head = f.read(kHead);
    // Only a full sample that ends in NUL is read further; a shorter one already holds the whole
    // file.
    if (head.size() == kHead && head.endsWith('\0')) {
        // A run of NUL bytes (a power cut early in a recording, a sparse
        // hole) fills the sample: the lines after it are sampled too.
        QByteArray more;
        while (!(more = f.read(1 << 20)).isEmpty()) {
            const qsizetype text =
                std::find_if(more.cbegin(), more.cend(), [](char c) { return c != 0; }) -
                more.cbegin();
            if (text < more.size()) {
                // Goes back to the first byte that is not NUL. If the 1 MiB read ended at 1064960
                // and text is 100, the position becomes 1064960 - 1048576 + 100 = 16484.
                f.seek(f.pos() - more.size() + text);
                // The added LF ends the run of NULs, so it is judged as a line of its own and does
                // not spoil the first line of text after it.
                head += '\n' + f.read(kHead);
                break;
            }
        }
    }
    return guessLayout(head.constData(), std::size_t(head.size()), known);
}

GuessJob::GuessJob(const QString& path, const std::optional<MeasurementColumns>& known)
{
    // The thread holds its own reference to the state and copies of the arguments, so the job may
    // be destroyed while the file is still being read.
    std::thread([state = state_, path, known] {
        state->result = guessLayoutOfFile(path, known);
        // Set last: a reader that sees done as true also sees the finished result, which the
        // atomic store orders before it.
        state->done = true;
    }).detach();
}

int countMatching(const QStringList& lines, const MeasurementColumns& columns,
                  const ColumnOrder& order)
{
    int n = 0;
    ParsedLine parsed;
    for (const QString& l : lines) {
        // Gives back the very bytes that fromLatin1() made the text from.
        const QByteArray b = l.toLatin1();
        n += parseLine(b.constData(), b.constData() + b.size(), columns, parsed, order);
    }
    return n;
}

} // namespace core

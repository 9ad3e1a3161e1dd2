#include "core/measurement_file.h"

#include "core/format.h"

#include <QDate>
#include <QTime>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace core
{
namespace
{

void appendTwoDigits(QString& out, int v)
{
    out += QChar(u'0' + v / 10);
    out += QChar(u'0' + v % 10);
}

// Without a temporary string: this runs for every recorded line.
void appendInt(QString& out, int64_t v)
{
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out += QLatin1String(buf, r.ptr - buf);
}

void appendValue(QString& out, float v, int decimals, QChar decimalSep)
{
    if (!std::isfinite(v)) {
        out += QLatin1String(kMissingField);
        return;
    }
    out += formatFixed(v, 6, decimals, decimalSep);
    out += QLatin1Char(';');
}

} // namespace

void appendMeasurementLine(QString& out, const MeasurementColumns& columns, QDate d, QTime t,
                           int32_t recordNumber, float torque, float position, float speed,
                           int adcDecimals, int encDecimals, QChar decimalSep)
{
    if (columns.date) {
        appendInt(out, d.day());
        out += QLatin1Char('-');
        appendInt(out, d.month());
        out += QLatin1Char('-');
        appendInt(out, d.year());
        out += QLatin1Char(';');
    }
    if (columns.time) {
        appendInt(out, t.hour());
        out += QLatin1Char(':');
        appendTwoDigits(out, t.minute());
        out += QLatin1Char(':');
        appendTwoDigits(out, t.second());
        out += QLatin1Char(';');
        appendInt(out, t.msec());
        out += QLatin1Char(';');
    }
    if (columns.number) {
        appendInt(out, recordNumber);
        out += QLatin1Char(';');
    }
    if (columns.torque)
        appendValue(out, torque, adcDecimals, decimalSep);
    if (columns.position)
        appendValue(out, position, encDecimals, decimalSep);
    if (columns.speed)
        appendValue(out, speed, encDecimals, decimalSep);
    out += QLatin1String("\r\n");
}

QString buildMeasurementLine(const MeasurementColumns& columns, const QDateTime& now,
                             int32_t recordNumber, float torque, float position, float speed,
                             int adcDecimals, int encDecimals, QChar decimalSep)
{
    QString line;
    appendMeasurementLine(line, columns, now.date(), now.time(), recordNumber, torque, position,
                          speed, adcDecimals, encDecimals, decimalSep);
    return line;
}

void LocalClock::now(QDate& date, QTime& time)
{
    const qint64 ms = QDateTime::currentMSecsSinceEpoch();
    const qint64 second = ms / 1000;
    if (second != second_) {
        const QDateTime local = QDateTime::fromMSecsSinceEpoch(second * 1000);
        date_ = local.date();
        time_ = local.time();
        second_ = second;
    }
    date = date_;
    time = time_.addMSecs(int(ms - second * 1000));
}

QString withCsvExtension(const QString& name)
{
    const qsizetype slash = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    const qsizetype dot = name.lastIndexOf(u'.');
    const bool hasCsv = dot > slash && QStringView(name).mid(dot) == u".csv";
    return hasCsv ? name : name + QStringLiteral(".csv");
}

MeasurementFile::~MeasurementFile()
{
    close();
}

bool MeasurementFile::open(const QString& fileName)
{
    // Output kept from a refused write belongs to its own file only.
    if (fileName != pendingName_) {
        pending_.clear();
        failing_ = false;
    }
    pendingName_ = fileName;
    if (fileName.isEmpty()) {
        error_ = QStringLiteral("No file name");
        return false;
    }
    file_.setFileName(fileName);
    // Unbuffered: `pending_` is the one buffer, so nothing is written twice or lost between two.
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered)) {
        error_ = file_.errorString();
        return false;
    }
    return true;
}

bool MeasurementFile::append(const QString& fileName, const QString& line)
{
    if (!file_.isOpen() && !open(fileName))
        return false;
    const qsizetype start = pending_.size();
    pending_.resize(start + line.size());
    char* out = pending_.data() + start;
    bool ascii = true;
    for (QChar c : line) {
        if (c.unicode() >= 0x80) {
            ascii = false;
            break;
        }
        *out++ = char(c.unicode());
    }
    if (!ascii) {
        pending_.resize(start);
        pending_ += line.toLocal8Bit();
    }
    if (failing_ || pending_.size() >= kBufferBytes)
        return writePending();
    return true;
}

bool MeasurementFile::writePending()
{
    while (!pending_.isEmpty()) {
        const qint64 n = file_.write(pending_.constData(), pending_.size());
        if (n <= 0) {
            error_ = file_.errorString();
            failing_ = true;
            // A stream that failed is not written through again: reopen at the next line.
            file_.close();
            if (pending_.size() > kRetryBytes) {
                // Drop the oldest output, whole lines only.
                const qsizetype cut = pending_.indexOf('\n', pending_.size() - kRetryBytes);
                pending_.remove(0, cut < 0 ? pending_.size() : cut + 1);
            }
            return false;
        }
        pending_.remove(0, qsizetype(n));
    }
    failing_ = false;
    return true;
}

bool MeasurementFile::flush()
{
    if (!file_.isOpen())
        return pending_.isEmpty();
    return writePending();
}

bool MeasurementFile::close()
{
    if (!file_.isOpen()) {
        // Output refused earlier gets one more try before it is left waiting.
        if (pending_.isEmpty())
            return true;
        if (!open(pendingName_))
            return false;
    }
    const bool ok = writePending();
    file_.close();
    return ok;
}

} // namespace core

/*
 * Builds and reads the text of a measurements payload from one set of column names.
 * decodePayload() turns a header back into column flags and checks them by rebuilding the header
 * with payloadHeader(), so both keep one column order. A column added to one has to be added to
 * the other, or headers with it are refused.
 */
#include "core/publish/payload.h"

#include <QList>

namespace core
{

namespace
{

const char kDate[] = "Date", kTime[] = "Time", kMs[] = "ms", kNo[] = "No.", kTorque[] = "Torque",
           kPosition[] = "Position", kSpeed[] = "Speed";

} // namespace

MeasurementColumns publishedColumns(MeasurementColumns file)
{
    file.number = true;
    return file;
}

QByteArray payloadHeader(const MeasurementColumns& c)
{
    QByteArray h;
    auto add = [&](bool on, const char* name) {
        if (on) {
            h += name;
            h += ';';
        }
    };
    add(c.date, kDate);
    add(c.time, kTime);
    // One flag stands for two columns: date, time and torque alone give "Date;Time;ms;Torque;" and
    // CR LF.
    add(c.time, kMs);
    add(c.number, kNo);
    add(c.torque, kTorque);
    add(c.position, kPosition);
    add(c.speed, kSpeed);
    h += "\r\n";
    return h;
}

bool decodePayload(const QByteArray& payload, DecodedPayload& out, QString* error)
{
    auto fail = [&](const QString& why) {
        if (error)
            *error = why;
        return false;
    };
    // A reused `out` keeps nothing of a former payload; after a failure it holds what was read up
    // to there.
    out = {};
    const qsizetype headerEnd = payload.indexOf("\r\n");
    if (headerEnd < 0)
        return fail(QStringLiteral("no header line"));
    // The header's names in order; time and milliseconds come as a pair.
    const QList<QByteArray> names = payload.left(headerEnd).split(';');
    int field = 0, numberField = -1;
    for (qsizetype i = 0; i < names.size(); ++i) {
        const QByteArray& n = names[i];
        if (n.isEmpty() && i == names.size() - 1)
            break;
        if (n == kDate)
            out.columns.date = true;
        else if (n == kTime)
            out.columns.time = true;
        else if (n == kMs)
            ;
        else if (n == kNo) {
            out.columns.number = true;
            numberField = field;
        } else if (n == kTorque)
            out.columns.torque = true;
        else if (n == kPosition)
            out.columns.position = true;
        else if (n == kSpeed)
            out.columns.speed = true;
        else
            return fail(QStringLiteral("unknown column \"%1\"").arg(QString::fromLatin1(n)));
        ++field;
    }
    // The flags hold neither order nor repeats, so the rebuilt header has to match byte for byte:
    // "Time;No.;" comes back as "Time;ms;No.;" and is refused, as is a name given twice.
    if (payloadHeader(out.columns) != payload.left(headerEnd + 2))
        return fail(QStringLiteral("columns out of order"));

    qsizetype pos = headerEnd + 2;
    while (pos < payload.size()) {
        qsizetype end = payload.indexOf("\r\n", pos);
        if (end < 0)
            return fail(QStringLiteral("a line without its line end"));
        PayloadLine line;
        line.text = payload.mid(pos, end - pos);
        pos = end + 2;
        if (numberField >= 0) {
            // The field after `numberField` semicolons.
            qsizetype start = 0;
            for (int f = 0; f < numberField && start >= 0; ++f) {
                start = line.text.indexOf(';', start);
                if (start >= 0)
                    ++start;
            }
            // With "Date;Time;ms;No.;" numberField is 3, so the field starts after the third
            // semicolon and needs one behind it. Too few semicolons leave start or stop at -1, an
            // empty field has stop equal to start, and both are refused below.
            const qsizetype stop = start < 0 ? -1 : line.text.indexOf(';', start);
            bool ok = false;
            if (stop > start)
                line.number = line.text.mid(start, stop - start).toLongLong(&ok);
            if (!ok)
                return fail(QStringLiteral("a line without its \"No.\": %1")
                                .arg(QString::fromLatin1(line.text)));
        }
        out.lines.push_back(std::move(line));
    }
    return true;
}

} // namespace core

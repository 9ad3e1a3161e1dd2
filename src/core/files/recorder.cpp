/*
 * Turns the stored options or command-line text into what a recording needs: its columns, its mode
 * and its period. readRecordingChoice() builds a whole choice, while parsePeriod() and
 * parseColumns() each overwrite only their own part of one, so they can be laid over it in either
 * order.
 */
#include "core/files/recorder.h"

#include "core/files/options_file.h"

#include <QStringList>

#include <iterator>

namespace core
{

namespace
{

// Drops inner blanks as well as outer ones. parsePeriod() passes both the typed text and the list
// item through it, so "100/sec" matches "100 / sec".
QString withoutBlanks(const QString& text)
{
    QString out;
    for (QChar c : text)
        if (!c.isSpace())
            out += c;
    return out;
}

} // namespace

RecordingChoice readRecordingChoice(const IniFile& ini)
{
    // Keys and defaults of the acquisition page's options.
    const QString section = QStringLiteral("Options");
    RecordingChoice c;
    c.periodIndex = ini.readInteger(section, QStringLiteral("DataAcquistionSpeed"), 0);
    c.columns.date = ini.readBool(section, QStringLiteral("SaveDate"), true);
    c.columns.time = ini.readBool(section, QStringLiteral("SaveTime"), true);
    c.columns.number = ini.readBool(section, QStringLiteral("SaveDataCnt"), true);
    c.columns.torque = ini.readBool(section, QStringLiteral("SaveDataSummary"), false);
    c.columns.position = ini.readBool(section, QStringLiteral("SaveDataSens1"), true);
    c.columns.speed = ini.readBool(section, QStringLiteral("SaveDataSens2"), false);
    // A stored index the list does not have leaves it without a selection,
    // which records every report (recordDivider); -1 says the same here.
    if (c.periodIndex < 0 || c.periodIndex >= int(std::size(kPeriodItems)))
        c.periodIndex = -1;
    return c;
}

bool parsePeriod(const QString& text, RecordingChoice& choice)
{
    const QString wanted = withoutBlanks(text);
    // The trigger leaves periodIndex as it was; a matched list item sets both fields, so "10/min"
    // gives pcMode true and index 4.
    if (wanted.compare(QLatin1String("trigger"), Qt::CaseInsensitive) == 0) {
        choice.pcMode = false;
        return true;
    }
    for (int i = 0; i < int(std::size(kPeriodItems)); ++i) {
        if (wanted == withoutBlanks(QString::fromLatin1(kPeriodItems[i]))) {
            choice.pcMode = true;
            choice.periodIndex = i;
            return true;
        }
    }
    // `choice` is still unchanged here.
    return false;
}

bool parseColumns(const QString& text, MeasurementColumns& columns, QString* bad)
{
    // Names collect here first; the caller's columns are replaced only once the whole list has
    // been accepted.
    MeasurementColumns c;
    const QString trimmed = text.trimmed();
    if (trimmed.compare(QLatin1String("none"), Qt::CaseInsensitive) != 0) {
        // split() keeps empty parts, so "date,,time" or an empty text fails as an unknown name,
        // with `bad` set to an empty string. A repeated name just sets its flag again.
        for (const QString& part : trimmed.split(QLatin1Char(','))) {
            const QString name = part.trimmed().toLower();
            if (name == QLatin1String("date"))
                c.date = true;
            else if (name == QLatin1String("time"))
                c.time = true;
            else if (name == QLatin1String("no") || name == QLatin1String("no."))
                c.number = true;
            else if (name == QLatin1String("torque"))
                c.torque = true;
            else if (name == QLatin1String("position"))
                c.position = true;
            else if (name == QLatin1String("speed"))
                c.speed = true;
            else {
                if (bad)
                    *bad = part.trimmed();
                return false;
            }
        }
    }
    columns = c;
    return true;
}

} // namespace core

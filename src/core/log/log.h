#pragma once

#include <QLoggingCategory>
#include <QString>

// The program's log, one category per area ("tqrx4.hid" and so on in
// QT_LOGGING_RULES). Info and above are on by default; a line says what
// happened once, never once per measurement report.
namespace core
{

Q_DECLARE_LOGGING_CATEGORY(lcHid)     // devices bound and released
Q_DECLARE_LOGGING_CATEGORY(lcMeter)   // messages to the meter and its answers
Q_DECLARE_LOGGING_CATEGORY(lcFiles)   // recordings and their files
Q_DECLARE_LOGGING_CATEGORY(lcPublish) // the broker's link, publishing and collecting
Q_DECLARE_LOGGING_CATEGORY(lcUpdate)  // firmware images and transfers
Q_DECLARE_LOGGING_CATEGORY(lcReview)  // measurement files loaded for a review

// `text` with the user name and password taken out of every address in it
// ("mqtt://user:secret@host" becomes "mqtt://host"): a log is sent to others.
QString withoutUserInfo(const QString& text);

// A file name as the log shows it: the system's separators, printable.
QByteArray logPath(const QString& path);

// `text` as one line of the log: line ends, a terminal's escape sequences
// and the bytes of a name that are not UTF-8 as \xNN; whole code points
// otherwise, so a character beyond the first plane shows as itself. Messages
// show text the same way (core::printableText()).
QString logLine(QStringView text);

} // namespace core

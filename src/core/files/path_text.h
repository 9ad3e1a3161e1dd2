#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace core
{

// A file name given as bytes (the command line, a link's target) kept byte
// for byte. On Unix a name is any bytes, and a user's older files may be
// named in Latin-1: bytes that are not UTF-8 are held as U+DC80..U+DCFF (as
// Python's surrogateescape does), which pathBytes() turns back into the same
// bytes. Qt's own conversion would make each of them U+FFFD and name another
// file. On Windows the name is the system's 8-bit text.
QString pathFromBytes(const QByteArray& bytes);
// The bytes the system's calls take for `path`; the inverse of pathFromBytes().
QByteArray pathBytes(const QString& path);

// The program's arguments, its own name first, as the user gave them: on
// Unix argv by its bytes (pathFromBytes()); on Windows the wide command line,
// as argv holds the ANSI code page's bytes, where a name in another script
// has already become "?".
QStringList programArguments(int argc, char** argv);
#ifdef Q_OS_WIN
// A wide command line's arguments, split as the C runtime splits them.
QStringList splitCommandLine(const wchar_t* commandLine);
#endif

} // namespace core

#pragma once

#include <QString>
#include <QStringView>

namespace core
{

// A file name, or text read from a file, as a message shows it: characters
// that do not print (a terminal's escape sequences, line ends) as \xNN, so
// that a name cannot move the cursor, recolour or retitle the terminal. A
// byte of a name that is not UTF-8 (see pathFromBytes()) shows as that
// byte, \xNN.
QString printableText(QStringView text);

// The start of bytes from outside (a message, a line) for a message: at
// most `max` characters, printable, and when cut, how long it was. A
// message never carries untrusted bytes whole.
QString excerpt(const QByteArray& bytes, int max = 80);
QString excerpt(const QString& text, int max = 80);

// `text` made printable, as one line on standard error: a message of a
// command-line mode, for the terminal or the script that reads it.
void sayOnStandardError(const QString& text);

} // namespace core

#pragma once

#include <QByteArray>
#include <QString>

namespace core
{

// A file name's bytes kept whole in a QString. On Linux a name is bytes,
// not always UTF-8, where Qt's conversion (QFile::decodeName, a command
// line's arguments) turns every byte that is not UTF-8 into U+FFFD: a
// recording asked for "rec\xe9.csv" would write "rec\xef\xbf\xbd.csv".
// Here such a byte becomes U+DC80..U+DCFF (a lone low surrogate, which no
// valid text holds, as Python's "surrogateescape") and turns back into the
// same byte; valid UTF-8 reads as the characters it encodes, as with Qt.
// printableText() shows such a byte as \xNN.
QString fileNameFromBytes(const QByteArray& bytes);
// The bytes of a name made by fileNameFromBytes(), or of any other name
// (as UTF-8, as QFile::encodeName gives on Linux).
QByteArray fileNameBytes(const QString& name);

// A lone surrogate that stands for one byte of a name, and that byte.
inline bool isEscapedByte(char16_t c)
{
    return c >= 0xDC80 && c <= 0xDCFF;
}

} // namespace core

/*
 * Converts file names between raw bytes and QString, and builds the program's argument list from
 * them. Outside Windows, pathFromBytes() decodes runs of well-formed UTF-8 and maps each remaining
 * byte to a lone low surrogate, which pathBytes() maps back; both rely on kEscapeBase, so they
 * must change together. On Windows both hand over to QFile, and programArguments() prefers the
 * wide command line to argv.
 */
#include "core/files/path_text.h"

#include <QFile>

#ifdef Q_OS_WIN
#include <windows.h>

#include <shellapi.h>
#endif

namespace core
{
namespace
{

constexpr char16_t kEscapeBase = 0xDC00;

#ifndef Q_OS_WIN
// Length of the well-formed UTF-8 sequence at `p` (up to `end`), or 0.
int utf8SequenceLength(const unsigned char* p, const unsigned char* end)
{
    const unsigned char c = p[0];
    int n = 0;
    unsigned char low = 0x80, high = 0xBF; // bounds of the second byte
    if (c < 0x80)
        return 1;
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            low = 0xA0; // no overlong forms
        if (c == 0xED)
            high = 0x9F; // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            low = 0x90;
        if (c == 0xF4)
            high = 0x8F; // nothing beyond U+10FFFF
    } else {
        return 0;
    }
    // The length test comes first, so a sequence cut off by `end` gives 0 before p[1] is read.
    if (end - p < n || p[1] < low || p[1] > high)
        return 0;
    for (int i = 2; i < n; ++i)
        if (p[i] < 0x80 || p[i] > 0xBF)
            return 0;
    return n;
}
#endif

} // namespace

QString pathFromBytes(const QByteArray& bytes)
{
#ifdef Q_OS_WIN
    return QFile::decodeName(bytes);
#else
    QString out;
    out.reserve(bytes.size());
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto* end = p + bytes.size();
    const auto* run = p; // start of the well-formed bytes not yet copied
    while (p < end) {
        const int n = utf8SequenceLength(p, end);
        if (n > 0) {
            p += n;
            continue;
        }
        out += QString::fromUtf8(reinterpret_cast<const char*>(run), p - run);
        // ASCII bytes count as well formed, so *p is at least 0x80 here: 0xE9 becomes U+DCE9. Only
        // this one byte is skipped, and decoding resumes at the next.
        out += QChar(char16_t(kEscapeBase + *p));
        run = ++p;
    }
    out += QString::fromUtf8(reinterpret_cast<const char*>(run), p - run);
    return out;
#endif
}

QByteArray pathBytes(const QString& path)
{
#ifdef Q_OS_WIN
    return QFile::encodeName(path);
#else
    QByteArray out;
    out.reserve(path.size());
    qsizetype run = 0;
    for (qsizetype i = 0; i < path.size(); ++i) {
        const char16_t u = path[i].unicode();
        // A low surrogate after a high one belongs to a real character: U+1F480 is D83D DC80, and
        // its DC80 must go through toUtf8() rather than become byte 0x80.
        const bool paired = i > 0 && path[i - 1].isHighSurrogate();
        if (u < kEscapeBase + 0x80 || u > kEscapeBase + 0xFF || paired)
            continue;
        out += QStringView(path).mid(run, i - run).toUtf8();
        out += char(u - kEscapeBase);
        run = i + 1;
    }
    out += QStringView(path).mid(run).toUtf8();
    return out;
#endif
}

#ifdef Q_OS_WIN

QStringList splitCommandLine(const wchar_t* commandLine)
{
    QStringList out;
    int count = 0;
    wchar_t** args = CommandLineToArgvW(commandLine, &count);
    if (!args)
        return out;
    for (int i = 0; i < count; ++i)
        out << QString::fromWCharArray(args[i]);
    // The array and its strings are one allocation, so a single LocalFree() releases both once
    // they are copied.
    LocalFree(args);
    return out;
}

QStringList programArguments(int argc, char** argv)
{
    const QStringList wide = splitCommandLine(GetCommandLineW());
    // A caller that built its own argv (a test) has no command line of its own.
    if (wide.size() == argc)
        return wide;
    QStringList out;
    for (int i = 0; i < argc; ++i)
        out << pathFromBytes(argv[i]);
    return out;
}

#else

QStringList programArguments(int argc, char** argv)
{
    QStringList out;
    for (int i = 0; i < argc; ++i)
        out << pathFromBytes(argv[i]);
    return out;
}

#endif

} // namespace core

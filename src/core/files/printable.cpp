#include "core/files/printable.h"

#include <cstdio>

namespace core
{

QString printableText(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        // Whole code points: a character beyond the first plane prints as itself.
        char32_t u = text[i].unicode();
        qsizetype n = 1;
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            u = QChar::surrogateToUcs4(text[i], text[i + 1]);
            n = 2;
        }
        // A byte of a file name that is not UTF-8 (see pathFromBytes()) shows as that byte.
        const bool nameByte = u >= 0xDC80 && u <= 0xDCFF;
        if (nameByte)
            u -= 0xDC00;
        if (!nameByte && QChar::isPrint(u) && !QChar::isSurrogate(u))
            out += text.mid(i, n);
        else
            out += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        i += n;
    }
    return out;
}

QString excerpt(const QString& text, int max)
{
    if (text.size() <= max)
        return printableText(text);
    return printableText(QStringView(text).left(max)) +
           QStringLiteral("... (%1 characters)").arg(text.size());
}

QString excerpt(const QByteArray& bytes, int max)
{
    if (bytes.size() <= max)
        return printableText(QString::fromUtf8(bytes));
    return printableText(QString::fromUtf8(bytes.left(max))) +
           QStringLiteral("... (%1 bytes)").arg(bytes.size());
}

void sayOnStandardError(const QString& text)
{
    std::fprintf(stderr, "%s\n", qPrintable(printableText(text)));
    std::fflush(stderr);
}

} // namespace core

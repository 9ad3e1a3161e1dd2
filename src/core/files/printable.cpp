#include "core/files/printable.h"

#include "core/files/file_name.h"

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
        if (QChar::isPrint(u) && !QChar::isSurrogate(u))
            out += text.mid(i, n);
        else if (isEscapedByte(char16_t(u)))
            out += QStringLiteral("\\x%1").arg(uint(u - 0xDC00), 2, 16, QLatin1Char('0'));
        else
            out += QStringLiteral("\\x%1").arg(uint(u), 2, 16, QLatin1Char('0'));
        i += n;
    }
    return out;
}

void sayOnStandardError(const QString& text)
{
    std::fprintf(stderr, "%s\n", qPrintable(printableText(text)));
    std::fflush(stderr);
}

} // namespace core

/*
 * Turns outside text into message text by passing it through logLine(), shortening it first in
 * excerpt() or writing it to stderr in sayOnStandardError().
 */
#include "core/files/printable.h"

#include "core/log/log.h"

#include <cstdio>

namespace core
{

QString printableText(QStringView text)
{
    // The log shows text the same way; its area is the lower one.
    return logLine(text);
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
    // `max` counts bytes before decoding, so the cut may split a UTF-8 character, whose remains
    // decode to U+FFFD.
    return printableText(QString::fromUtf8(bytes.left(max))) +
           QStringLiteral("... (%1 bytes)").arg(bytes.size());
}

void sayOnStandardError(const QString& text)
{
    std::fprintf(stderr, "%s\n", qPrintable(printableText(text)));
    std::fflush(stderr);
}

} // namespace core

#include "core/log/log.h"

#include <QDir>

namespace core
{

Q_LOGGING_CATEGORY(lcHid, "tqrx4.hid", QtInfoMsg)
Q_LOGGING_CATEGORY(lcMeter, "tqrx4.meter", QtInfoMsg)
Q_LOGGING_CATEGORY(lcFiles, "tqrx4.files", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPublish, "tqrx4.publish", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUpdate, "tqrx4.update", QtInfoMsg)
Q_LOGGING_CATEGORY(lcReview, "tqrx4.review", QtInfoMsg)

QString withoutUserInfo(const QString& text)
{
    // From "scheme://" to the last "@" of the address: a password may hold
    // "@" and "/" itself. A quoted address (an error message quotes what was
    // given) ends at its quote, spaces and all; a bare one at a blank. A scan,
    // not a regular expression: it runs on every thread that logs (the
    // publisher's among them), where Qt's regular expressions faulted under Wine.
    QString out = text;
    const auto schemeChar = [](QChar c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
               c == u'+' || c == u'.' || c == u'-';
    };
    qsizetype from = 0;
    for (qsizetype at; (at = out.indexOf(QLatin1String("://"), from)) >= 0;) {
        qsizetype scheme = at;
        while (scheme > 0 && schemeChar(out[scheme - 1]))
            --scheme;
        while (scheme < at && !out[scheme].isLetter()) // it starts with a letter
            ++scheme;
        const qsizetype host = at + 3;
        from = host;
        if (scheme == at)
            continue;
        const bool quoted = scheme > 0 && out[scheme - 1] == u'"';
        qsizetype end = host;
        while (end < out.size() &&
               (quoted ? out[end] != u'"' && out[end] != u'\n' : !out[end].isSpace()))
            ++end;
        const qsizetype lastAt = out.lastIndexOf(u'@', end - 1);
        if (lastAt >= host)
            out.remove(host, lastAt + 1 - host);
    }
    return out;
}

QByteArray logPath(const QString& path)
{
    // A byte of a name that is not UTF-8 shows as \xNN, as in messages.
    return logLine(QDir::toNativeSeparators(path)).toUtf8();
}

QString logLine(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        char32_t u = text[i].unicode();
        qsizetype n = 1;
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            u = QChar::surrogateToUcs4(text[i], text[i + 1]);
            n = 2;
        }
        // U+DC80..U+DCFF: a byte of a name that is not UTF-8 (core::pathFromBytes()).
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

} // namespace core

#include "core/files/file_name.h"

namespace core
{

namespace
{

// Length of the valid UTF-8 sequence at `p` (up to `end`), 0 when there is none.
int utf8Length(const unsigned char* p, const unsigned char* end)
{
    const unsigned char b = *p;
    int n;
    char32_t min;
    if (b < 0x80)
        return 1;
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    if (end - p < n)
        return 0;
    char32_t u = b & (0x7F >> n);
    for (int i = 1; i < n; ++i) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
        u = (u << 6) | (p[i] & 0x3F);
    }
    // No overlong form, no surrogate, nothing past U+10FFFF.
    if (u < min || (u >= 0xD800 && u <= 0xDFFF) || u > 0x10FFFF)
        return 0;
    return n;
}

} // namespace

QString fileNameFromBytes(const QByteArray& bytes)
{
    QString out;
    out.reserve(bytes.size());
    const auto* begin = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto* end = begin + bytes.size();
    const auto* run = begin; // start of the valid text not yet converted
    for (const auto* p = begin; p < end;) {
        const int n = utf8Length(p, end);
        if (n > 0) {
            p += n;
            continue;
        }
        out += QString::fromUtf8(reinterpret_cast<const char*>(run), p - run);
        out += QChar(char16_t(0xDC00 + *p));
        run = ++p;
    }
    out += QString::fromUtf8(reinterpret_cast<const char*>(run), end - run);
    return out;
}

QByteArray fileNameBytes(const QString& name)
{
    QByteArray out;
    out.reserve(name.size());
    qsizetype from = 0; // start of the text not yet converted
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char16_t c = name[i].unicode();
        // A pair of surrogates is one character; only a lone low one is a byte.
        if (!isEscapedByte(c) || (i > 0 && name[i - 1].isHighSurrogate()))
            continue;
        out += QStringView(name).mid(from, i - from).toUtf8();
        out += char(c - 0xDC00);
        from = i + 1;
    }
    out += QStringView(name).mid(from).toUtf8();
    return out;
}

} // namespace core

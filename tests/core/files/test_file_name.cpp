#include "core/files/file_name.h"
#include "core/files/printable.h"

#include <QFile>

#include <gtest/gtest.h>

namespace
{

// A name's bytes come back as they were, whatever they are; UTF-8 reads as
// Qt reads it, so every name a dialog gives stays what it was.
TEST(FileName, BytesKeptWholeAndShownEscaped)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        const char* shown; // printableText() of the name
    };
    const Case cases[] = {
        {"ASCII", "rec.csv", "rec.csv"},
        {"UTF-8", "r\xc3\xa9sum\xc3\xa9.csv", "r\xc3\xa9sum\xc3\xa9.csv"},
        {"beyond the first plane", "\xf0\x9f\x93\x88.csv", "\xf0\x9f\x93\x88.csv"},
        {"Latin-1 byte", "rec\xe9.csv", "rec\\xe9.csv"},
        {"a lead byte at the end", "rec\xc3", "rec\\xc3"},
        {"a sequence cut short", "a\xe2\x82z", "a\\xe2\\x82z"},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"a surrogate encoded", "\xed\xb3\xa9", "\\xed\\xb3\\xa9"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"every high byte",
         [] {
             QByteArray all;
             for (int b = 0x80; b <= 0xFF; ++b)
                 all += char(b);
             return all;
         }(),
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString name = core::fileNameFromBytes(c.bytes);
        EXPECT_EQ(core::fileNameBytes(name), c.bytes);
        if (c.shown) {
            EXPECT_EQ(core::printableText(name), QString::fromUtf8(c.shown));
        }
        if (QString::fromUtf8(c.bytes).toUtf8() == c.bytes) {
            EXPECT_EQ(name, QFile::decodeName(c.bytes)) << "valid UTF-8 reads as Qt reads it";
        }
    }
    // Any name from elsewhere (a dialog, the options file) is its UTF-8.
    const QString typed = QStringLiteral("Pr\u00fcfstand \U0001F4C8.csv");
    EXPECT_EQ(core::fileNameBytes(typed), typed.toUtf8());
    EXPECT_EQ(core::fileNameFromBytes(typed.toUtf8()), typed);
}

} // namespace

#include "core/files/path_text.h"

#include "core/files/printable.h"

#include <gtest/gtest.h>

namespace
{

// A name from the command line or a link names the same file again, byte for
// byte, whatever its bytes; a message shows the bytes that are not text as
// \xNN, and the text as itself.
TEST(PathText, NamesKeepTheirBytesAndShowTheOnesThatAreNotText)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "Windows names are UTF-16 and never reach this as bytes";
#else
    const struct {
        QByteArray bytes;
        QString shown;
    } cases[] = {
        {"run.csv", "run.csv"},
        {"caf\xc3\xa9.csv", QString::fromUtf8("caf\xc3\xa9.csv")},
        {"\xf0\x9f\x93\x88 plot", QString::fromUtf8("\xf0\x9f\x93\x88 plot")},
        {"lat\xe9.csv", "lat\\xe9.csv"},                   // Latin-1
        {"a\xc3", "a\\xc3"},                               // cut short at the end
        {"\xe2\x82.csv", "\\xe2\\x82.csv"},                // cut short before more
        {"\xc0\xaf", "\\xc0\\xaf"},                        // overlong "/"
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},               // a surrogate written as UTF-8
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},      // beyond U+10FFFF
        {"\xff\xfe", "\\xff\\xfe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.toHex().toStdString());
        const QString path = core::pathFromBytes(c.bytes);
        EXPECT_EQ(core::pathBytes(path), c.bytes);
        EXPECT_EQ(core::printableText(path), c.shown);
    }
#endif
}

} // namespace

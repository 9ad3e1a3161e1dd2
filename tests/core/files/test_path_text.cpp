#include "core/files/path_text.h"

#include "core/files/file_open.h"
#include "core/files/printable.h"

#include <QFile>
#include <QTemporaryDir>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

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
        {"lat\xe9.csv", "lat\\xe9.csv"},              // Latin-1
        {"a\xc3", "a\\xc3"},                          // cut short at the end
        {"\xe2\x82.csv", "\\xe2\\x82.csv"},           // cut short before more
        {"\xc0\xaf", "\\xc0\\xaf"},                   // overlong "/"
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},          // a surrogate written as UTF-8
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"}, // beyond U+10FFFF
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

// A name's bytes come back as they were, whatever they are; UTF-8 reads as
// Qt reads it, so every name a dialog gives stays what it was.
TEST(PathText, EveryKindOfByteComesBackAndShowsEscaped)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "Windows names are UTF-16; bytes are the system's code page there";
#else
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
        const QString name = core::pathFromBytes(c.bytes);
        EXPECT_EQ(core::pathBytes(name), c.bytes);
        if (c.shown) {
            EXPECT_EQ(core::printableText(name), QString::fromUtf8(c.shown));
        }
        if (QString::fromUtf8(c.bytes).toUtf8() == c.bytes) {
            EXPECT_EQ(name, QFile::decodeName(c.bytes)) << "valid UTF-8 reads as Qt reads it";
        }
    }
    // Any name from elsewhere (a dialog, the options file) is its UTF-8.
    const QString typed = QStringLiteral("Pr\u00fcfstand \U0001F4C8.csv");
    EXPECT_EQ(core::pathBytes(typed), typed.toUtf8());
    EXPECT_EQ(core::pathFromBytes(typed.toUtf8()), typed);
#endif
}

// On Windows a name reaches the program whole from the wide command line, in
// any script, where argv holds "?" for what the ANSI code page lacks.
TEST(PathText, WindowsCommandLineKeepsNamesInAnyScript)
{
#ifndef Q_OS_WIN
    GTEST_SKIP() << "Windows command lines";
#else
    const QString name = QStringLiteral("C:\\Pr\u00fcfstand \u65e5\u672c\\run \U0001F4C8.csv");
    const std::wstring line =
        L"tqrx4-pc.exe --record \"" + name.toStdWString() + L"\" --duration 1";
    EXPECT_EQ(core::splitCommandLine(line.c_str()),
              (QStringList{QStringLiteral("tqrx4-pc.exe"), QStringLiteral("--record"), name,
                           QStringLiteral("--duration"), QStringLiteral("1")}));
#endif
}

// A file named by bytes that are not UTF-8 opens for reading by them.
TEST(PathText, FileThatIsNotUtf8OpensForReading)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows names are UTF-16";
#else
    QTemporaryDir dir;
    const QByteArray raw = QFile::encodeName(dir.path()) + "/lat\xe9.csv";
    {
        QFile out;
        const int fd = ::open(raw.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle));
        out.write("1;\r\n");
    }
    QFile in;
    QString error;
    EXPECT_TRUE(core::openRegularFile(in, core::pathFromBytes(raw), &error)) << error.toStdString();
    EXPECT_EQ(in.readAll(), "1;\r\n");
    in.close();
    ::unlink(raw.constData()); // QTemporaryDir removes by Qt's names
#endif
}

} // namespace

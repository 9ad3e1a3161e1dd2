/*
 * Checks an INI reader and writer against the exact bytes on disk. Tests place raw text with
 * store, go through core::IniFile, and compare either the typed value or the whole file read back
 * by stored. Reads take a fallback for what is missing or unusable, while writes return whether
 * they succeeded and must leave the rest of the file alone.
 */
#include "core/options_file.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{

class IniFileTest : public testing::Test
{
  protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath("config.ini"); }
    void store(const QByteArray& text)
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    QByteArray stored() const
    {
        QFile f(path());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
};

TEST_F(IniFileTest, MissingFileGivesDefaultsAndFirstWriteCreatesIt)
{
    core::IniFile ini(path());
    EXPECT_EQ(ini.readString("Options", "FileName", "pomiary.csv"), "pomiary.csv");
    EXPECT_EQ(ini.readInteger("Options", "Sampling", 2), 2);
    EXPECT_TRUE(ini.readBool("Options", "SaveDate", true));

    ASSERT_TRUE(ini.writeBool("Options", "SaveDate", false));
    // Booleans are written as 0 or 1, and lines end in CR LF whatever the platform.
    EXPECT_EQ(stored(), "[Options]\r\nSaveDate=0\r\n");
}

TEST_F(IniFileTest, ValueEncodings)
{
    // Text that yields no number gives the caller's fallback: abc, an empty value, and 0x with no
    // digits after it. Blanks around key and value are dropped, so "Spaced = 7 " reads as 7.
    store("[Options]\r\nB2=2\r\nBad=abc\r\nHex=0x3\r\nHexUpper=0X1f\r\nNeg=-5\r\n"
          "Blank=\r\nHexEmpty=0x\r\nSpaced = 7 \r\nFileName=\r\n");
    const core::IniFile ini(path());
    const struct {
        const char* key;
        int fallback;
        int value;
    } ints[] = {
        {"B2", 0, 2},      {"Bad", 9, 9},   {"Hex", 0, 3},      {"HexUpper", 0, 31},
        {"Neg", 0, -5},    {"Blank", 4, 4}, {"HexEmpty", 4, 4}, {"Spaced", 0, 7},
        {"Missing", 6, 6}, {"hex", 0, 3}, // key names ignore case
    };
    for (const auto& c : ints)
        EXPECT_EQ(ini.readInteger("Options", c.key, c.fallback), c.value) << c.key;

    // Any non-zero number such as 2 is true. Bad is read with both fallbacks below, which shows
    // that the result comes from the caller.
    EXPECT_TRUE(ini.readBool("Options", "B2", false));
    EXPECT_FALSE(ini.readBool("Options", "Bad", false));
    EXPECT_TRUE(ini.readBool("Options", "Bad", true));
    // Present but empty is empty, unlike a missing key.
    EXPECT_EQ(ini.readString("Options", "FileName", "pomiary.csv"), "");
    EXPECT_EQ(ini.readString("Other", "FileName", "pomiary.csv"), "pomiary.csv");
}

TEST_F(IniFileTest, WriteKeepsOtherSectionsAndKeys)
{
    store("[Window]\r\nLeft=5\r\n[Options]\r\nSampling=2\r\nTimeSize=1\r\n[Tail]\r\nX=y\r\n");
    core::IniFile ini(path());
    ASSERT_TRUE(ini.writeInteger("Options", "Sampling", 4));
    ASSERT_TRUE(ini.writeString("Options", "FileName", "C:\\data\\a b.csv"));
    // Sampling changes in place, and the new FileName goes to the end of its own section, ahead of
    // [Tail]. The backslashes and the blank are stored as they are, without the escaping QSettings
    // would apply.
    EXPECT_EQ(stored(), "[Window]\r\nLeft=5\r\n[Options]\r\nSampling=4\r\nTimeSize=1\r\n"
                        "FileName=C:\\data\\a b.csv\r\n[Tail]\r\nX=y\r\n");
    EXPECT_EQ(ini.readString("Options", "FileName", ""), "C:\\data\\a b.csv");
    EXPECT_EQ(ini.readInteger("Window", "Left", 0), 5);
}

TEST_F(IniFileTest, WriteCreatesTheFolderAndReportsFailure)
{
    // Neither a nor a/b exists yet, so one write has to create both levels.
    core::IniFile nested(dir.filePath("a/b/config.ini"));
    EXPECT_TRUE(nested.writeBool("Options", "SaveTime", true));
    EXPECT_TRUE(nested.readBool("Options", "SaveTime", false));

    // /dev/null is a device, so no folder can be made beneath it, not even by root.
    core::IniFile impossible("/dev/null/config.ini");
    EXPECT_FALSE(impossible.writeBool("Options", "SaveTime", true));
}

} // namespace

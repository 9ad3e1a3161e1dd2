/*
 * Checks reading and writing of INI option files against real files in a temporary folder,
 * comparing results byte for byte where a write is involved. Tests put down a starting text with
 * store(), go through core::IniFile, core::IniSnapshot or core::replaceFile(), and look at the
 * outcome with stored(). The first half covers how values, section names and line ends are read
 * and kept. The rest covers writes that must not happen or that fail midway, where the old file
 * has to survive and nothing else may remain in the folder.
 */
#include "core/files/file_replace.h"
#include "core/files/options_file.h"

#include "support/file_limit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <gtest/gtest.h>

namespace
{

// Each test gets its own fixture object and so its own empty folder; config.ini does not exist
// until a test stores or writes it.
class IniFileTest : public testing::Test
{
  protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath("config.ini"); }
    // Opening with WriteOnly truncates, so a second call replaces the whole text. The QFile closes
    // on return, which puts the bytes on disk before the code under test opens the path. The
    // ASSERT leaves only this helper, not the calling test.
    void store(const QByteArray& text)
    {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // The marker tells a file that cannot be opened from an empty one, which gives an empty array.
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
    // A file made from nothing gets its section header and CR LF line ends, and false is stored as
    // 0.
    EXPECT_EQ(stored(), "[Options]\r\nSaveDate=0\r\n");
}

TEST_F(IniFileTest, ValueEncodings)
{
    store("[Options]\r\nB2=2\r\nBad=abc\r\nHex=0x3\r\nHexUpper=0X1f\r\nNeg=-5\r\n"
          "Blank=\r\nHexEmpty=0x\r\nSpaced = 7 \r\nFileName=\r\nHexAll=0xFFFFFFFF\r\n"
          "HexTooLong=0x100000000\r\nTwice=1\r\nTwice=2\r\n");
    const core::IniFile ini(path());
    const struct {
        const char* key;
        int fallback;
        int value;
    } ints[] = {
        {"B2", 0, 2},         {"Bad", 9, 9},   {"Hex", 0, 3},      {"HexUpper", 0, 31},
        {"Neg", 0, -5},       {"Blank", 4, 4}, {"HexEmpty", 4, 4}, {"Spaced", 0, 7},
        {"Missing", 6, 6},    {"hex", 0, 3},   // key names ignore case
        {"HexAll", 0, -1},                     // hex covers all 32 bits, read unsigned
        {"HexTooLong", 4, 4}, {"Twice", 0, 1}, // the first of a key given twice
    };
    // The same table runs through both readers, so a parsing rule changed in one and not in the
    // other fails here. HexUpper gives 1 * 16 + 15 = 31; HexAll is 4294967295, whose 32 bits as an
    // int are -1; HexTooLong needs a 33rd bit and so gives the fallback.
    const core::IniSnapshot once(path());
    for (const auto& c : ints) {
        EXPECT_EQ(ini.readInteger("Options", c.key, c.fallback), c.value) << c.key;
        EXPECT_EQ(once.readInteger("Options", c.key, c.fallback), c.value) << c.key;
    }

    // Any number but zero counts as true here, as 2 does. "abc" is no number, so the same key
    // follows whichever fallback is passed.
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
    // A changed key stays at its place, while a new one goes to the end of its own section, before
    // [Tail], not to the end of the file. Backslashes and the space are stored unescaped.
    EXPECT_EQ(stored(), "[Window]\r\nLeft=5\r\n[Options]\r\nSampling=4\r\nTimeSize=1\r\n"
                        "FileName=C:\\data\\a b.csv\r\n[Tail]\r\nX=y\r\n");
    EXPECT_EQ(ini.readString("Options", "FileName", ""), "C:\\data\\a b.csv");
    EXPECT_EQ(ini.readInteger("Window", "Left", 0), 5);
}

TEST_F(IniFileTest, WriteCreatesTheFolderAndReportsFailure)
{
    core::IniFile nested(dir.filePath("a/b/config.ini"));
    EXPECT_TRUE(nested.writeBool("Options", "SaveTime", true));
    EXPECT_TRUE(nested.readBool("Options", "SaveTime", false));

    // /dev/null is not a folder, so no folder or file can be made below it, even by root.
    core::IniFile impossible("/dev/null/config.ini");
    EXPECT_FALSE(impossible.writeBool("Options", "SaveTime", true));
}

TEST_F(IniFileTest, SectionNamesIgnoreCase)
{
    store("[OPTIONS]\r\nSampling=3\r\n");
    core::IniFile ini(path());
    EXPECT_EQ(ini.readInteger("Options", "Sampling", 2), 3);
    ASSERT_TRUE(ini.writeInteger("Options", "TimeSize", 4));
    EXPECT_EQ(stored(), "[OPTIONS]\r\nSampling=3\r\nTimeSize=4\r\n"); // no second section
}

TEST_F(IniFileTest, LinesNotWrittenKeepTheirBytes)
{
    // Not UTF-8 (Latin-1 and stray bytes), LF line ends, no line end at the
    // end: all of it survives a read and a write of another key.
    const QByteArray before = "\xEF\xBB\xBF[Window]\nTitle=caf\xE9 \xFF\xFE\n[Options]\n"
                              "FileName=C:\\d\xE9j\xE0\\a.csv\nSampling=2";
    store(before);
    core::IniFile ini(path());
    EXPECT_EQ(ini.readInteger("Options", "Sampling", 0), 2);
    EXPECT_FALSE(ini.readString("Options", "FileName", "").isEmpty());
    ASSERT_TRUE(ini.writeValues("Options", {{"Sampling", "4"}, {"TimeSize", "1"}}));
    QByteArray expected = before;
    // The last line had no line end. It must get one before TimeSize follows, or the two would run
    // together as "Sampling=4TimeSize=1".
    expected.replace("Sampling=2", "Sampling=4\nTimeSize=1\n"); // the file's own line ends
    EXPECT_EQ(stored(), expected);
}

// New lines take the line ends the file already has; a file starting with a
// byte order mark keeps its first section.
TEST_F(IniFileTest, WritesFollowTheFilesLineEndsAndByteOrderMark)
{
    const struct {
        const char* name;
        QByteArray before;
        QByteArray after; // once Sampling=4 and [Chart] Zoom=2 are written
    } cases[] = {
        {"LF only", "[Options]\nTimeSize=1\n",
         "[Options]\nTimeSize=1\nSampling=4\n[Chart]\nZoom=2\n"},
        {"LF, no end at the end", "[Options]\nTimeSize=1",
         "[Options]\nTimeSize=1\nSampling=4\n[Chart]\nZoom=2\n"},
        {"CR LF", "[Options]\r\nSampling=2\r\n",
         "[Options]\r\nSampling=4\r\n[Chart]\r\nZoom=2\r\n"},
        {"byte order mark", "\xEF\xBB\xBF[Options]\r\nSampling=3\r\n",
         "\xEF\xBB\xBF[Options]\r\nSampling=4\r\n[Chart]\r\nZoom=2\r\n"},
        {"empty file", "", "[Options]\r\nSampling=4\r\n[Chart]\r\nZoom=2\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store(c.before);
        core::IniFile ini(path());
        // Only the byte order mark case holds Sampling=3. Reading 3 rather than the fallback 0
        // shows that both readers find a section header directly behind the mark.
        if (c.before.contains("Sampling=3")) {
            EXPECT_EQ(ini.readInteger("Options", "Sampling", 0), 3);
            EXPECT_EQ(core::IniSnapshot(path()).readInteger("Options", "Sampling", 0), 3);
        }
        ASSERT_TRUE(ini.writeInteger("Options", "Sampling", 4));
        ASSERT_TRUE(ini.writeInteger("Chart", "Zoom", 2));
        EXPECT_EQ(stored(), c.after);
    }
}

// A file made read-only pins the options: writes leave it alone, no new
// file takes its place.
TEST_F(IniFileTest, ReadOnlyFileIsLeftAlone)
{
    const QByteArray before = "[Options]\r\nSampling=3\r\n";
    store(before);
    ASSERT_TRUE(
        QFile::setPermissions(path(), QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    // Equal bytes alone would not show that the file was swapped for a copy; a new file renamed
    // into place would have another inode.
    const auto inode = [&] {
        struct stat st {
        };
        ::stat(QFile::encodeName(path()).constData(), &st);
        return st.st_ino;
    };
    const auto inodeBefore = inode();
    core::IniFile ini(path());
    EXPECT_TRUE(ini.readOnly());
    EXPECT_FALSE(ini.writeInteger("Options", "Sampling", 4));
    EXPECT_TRUE(ini.errorString().contains("read-only")) << ini.errorString().toStdString();
    EXPECT_EQ(stored(), before);
    EXPECT_EQ(inode(), inodeBefore);
    // Hidden files are listed too, so a leftover with a dot name would also show.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"config.ini"});
    EXPECT_EQ(ini.readInteger("Options", "Sampling", 0), 3);

    // A missing file does not count as read-only, since a first write may create it.
    EXPECT_FALSE(core::IniFile(dir.filePath("missing.ini")).readOnly());
}

// Many keys from one reading: what the file held when it was read.
TEST_F(IniFileTest, SnapshotReadsTheFileOnce)
{
    store("[options]\r\nSampling=3\r\nFileName= a b.csv \r\n[Other]\r\nSampling=9\r\n");
    const core::IniSnapshot once(path());
    // The file changes after the snapshot was taken: a reader that went back to it would give 5
    // instead of 3 below.
    store("[Options]\r\nSampling=5\r\n");
    EXPECT_TRUE(once.readable());
    EXPECT_EQ(once.readInteger("Options", "SAMPLING", 0), 3);
    EXPECT_EQ(once.readString("Options", "FileName", "x"), "a b.csv");
    EXPECT_EQ(once.readInteger("Other", "Sampling", 0), 9);
    EXPECT_TRUE(once.readBool("Options", "Missing", true));
}

TEST_F(IniFileTest, UnreadableFileIsNeverWrittenOver)
{
    // Root reads every file, so what cannot be read is a folder here.
    ASSERT_TRUE(QDir(dir.path()).mkdir("config.ini"));
    // The file inside shows afterwards that the folder was neither emptied nor replaced.
    QFile inside(path() + "/inside");
    ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
    inside.close();
    core::IniFile ini(path());
    EXPECT_FALSE(ini.readable());
    EXPECT_EQ(ini.readInteger("Options", "Sampling", 2), 2);
    EXPECT_FALSE(ini.writeInteger("Options", "Sampling", 4));
    EXPECT_TRUE(ini.errorString().contains("cannot be read")) << ini.errorString().toStdString();
    EXPECT_TRUE(QFileInfo(path()).isDir());
    EXPECT_TRUE(QFile::exists(path() + "/inside"));
    // Only files are counted, so the folder named config.ini does not add to the 0.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 0)
        << "a file was left";

    // Missing and unreadable are kept apart: only the unreadable one blocks writing, as there is
    // content that would be lost.
    core::IniFile missing(dir.filePath("none.ini"));
    EXPECT_TRUE(missing.readable());
}

// A full disk, as a limit on the size of the files written.
TEST_F(IniFileTest, FailedSaveLeavesTheOldFileByteForByte)
{
    TQRX4_SKIP_WITHOUT_FILE_SIZE_LIMIT();
#ifndef _WIN32
    const QByteArray before = "[Options]\r\nFileName=/data/run 7.csv\r\nSampling=3\r\n"
                              "TimeSize=2\r\nSaveDate=0\r\n";
    // A limit of 0 refuses the first byte; 32 lets a write stop partway, as the new text is 73
    // bytes long like the old one.
    for (rlim_t limit : {rlim_t(0), rlim_t(32)}) {
        SCOPED_TRACE(int(limit));
        store(before);
        // The limit holds for the child alone, so the parent can still store and read the file.
        // The result carries the outcome back: 0 for a claimed success, 1 for a failure with an
        // error text, 2 for a failure without one.
        const int result = testing_support::inChildWithFileSizeLimit(limit, [&] {
            core::IniFile ini(path());
            const bool ok = ini.writeValues("Options", {{"Sampling", "4"}, {"SaveDate", "1"}});
            return ok ? 0 : ini.errorString().isEmpty() ? 2 : 1;
        });
        EXPECT_EQ(result, 1) << "0: the save claimed success";
        EXPECT_EQ(stored(), before);
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                  QStringList{"config.ini"});
    }
#endif
}

TEST_F(IniFileTest, FailedRenameLeavesTheOldFile)
{
    store("[Options]\r\nSampling=3\r\n");
    QString error;
    // Takes the place of the rename step and refuses, so the failure comes after the new content
    // has been prepared. Its error text must reach the caller unchanged.
    const auto refuse = [](const QString&, const QString&, QString* e) {
        *e = "refused";
        return false;
    };
    EXPECT_FALSE(core::replaceFile(path(), "new", &error, {refuse}));
    EXPECT_EQ(error, "refused");
    EXPECT_EQ(stored(), "[Options]\r\nSampling=3\r\n");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"config.ini"});

    // Without the refusing function the same call goes through, so the failure above came from the
    // rename alone.
    ASSERT_TRUE(core::replaceFile(path(), "new", &error));
    EXPECT_EQ(stored(), "new");
}

TEST_F(IniFileTest, ReplacingKeepsPermissionsAndLinks)
{
#ifdef _WIN32
    GTEST_SKIP() << "POSIX permission bits and symbolic links (QFile::link makes a shortcut on "
                    "Windows); the read-only attribute is WindowsFileReplace's";
#else
    store("old");
    // Read rights for group and others are set explicitly, so the check at the end does not depend
    // on the umask.
    ASSERT_TRUE(QFile::setPermissions(path(), QFile::ReadOwner | QFile::WriteOwner |
                                                  QFile::ReadGroup | QFile::ReadOther));
    const QString link = dir.filePath("link.ini");
    ASSERT_TRUE(QFile::link(path(), link));
    // Replacing through the link must change the file it points to. A rename onto the link's own
    // name would turn the link into a plain file and leave "old" in config.ini. The null error
    // pointer shows that a caller may do without the text.
    ASSERT_TRUE(core::replaceFile(link, "new", nullptr));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(stored(), "new");
    EXPECT_TRUE(QFile::permissions(path()) & QFile::ReadOther);
#endif
}

} // namespace

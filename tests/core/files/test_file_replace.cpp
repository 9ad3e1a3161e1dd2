#include "core/files/file_replace.h"

#include "support/file_bytes.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace
{

class FileReplaceTest : public testing::Test
{
  protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath("backup.ini"); }
    void store(const QByteArray& text) { ASSERT_TRUE(testing_support::storeBytes(path(), text)); }
    QByteArray stored() const { return testing_support::storedBytes(path()); }
    QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }
    mode_t mode() const
    {
        struct stat st{};
        return ::stat(QFile::encodeName(path()).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
    }
};

// Any refused step keeps the old bytes and leaves no new file: a crash
// after a rename of unsynced bytes would leave an empty file instead.
TEST_F(FileReplaceTest, RefusedStepKeepsTheOldBytesAndLeavesNoNewFile)
{
    const auto refuseRename = [](const QString&, const QString&, QString* e) {
        *e = "rename refused";
        return false;
    };
    const auto refuseSync = [](QFileDevice&, QString* e) {
        *e = "sync refused";
        return false;
    };
    const auto refuseFill = [](QFileDevice&, QString* e) -> qint64 {
        *e = "fill refused";
        return -1;
    };
    const auto writeNew = [](QFileDevice& out, QString*) -> qint64 { return out.write("new"); };
    const struct {
        const char* name;
        core::ReplaceSteps steps;
        core::FillFunction fill;
    } cases[] = {
        {"rename refused", {refuseRename, core::syncToDisk}, writeNew},
        {"sync refused", {core::renameOver, refuseSync}, writeNew},
        {"fill refused", {}, refuseFill},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store("old bytes");
        QString error;
        EXPECT_FALSE(core::replaceFileWith(path(), c.fill, &error, c.steps));
        EXPECT_EQ(error, c.name);
        EXPECT_EQ(stored(), "old bytes");
        EXPECT_EQ(files(), QStringList{"backup.ini"});
    }
    ASSERT_TRUE(core::replaceFileWith(path(), writeNew, nullptr));
    EXPECT_EQ(stored(), "new");
    EXPECT_EQ(files(), QStringList{"backup.ini"});
}

// A backup saved for colleagues must be readable to them: a new file gets
// the mode any program gives a new file, a replaced one keeps its own.
TEST_F(FileReplaceTest, NewFileFollowsTheUmaskAndAReplacedOneKeepsItsMode)
{
#ifdef _WIN32
    GTEST_SKIP() << "no umask or POSIX mode bits on Windows; the read-only attribute is WindowsFileReplace's";
#else
    const struct {
        mode_t umask;
        mode_t existing; // 0: no file yet
        mode_t expected;
    } cases[] = {
        {022, 0, 0644}, {027, 0, 0640}, {077, 0, 0600},
        {022, 0640, 0640}, {077, 0664, 0664}, {022, 0604, 0604},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::oct << "umask " << c.umask << " existing "
                                        << c.existing);
        QFile::remove(path());
        if (c.existing) {
            store("old");
            ASSERT_EQ(::chmod(QFile::encodeName(path()).constData(), c.existing), 0);
        }
        const mode_t before = ::umask(c.umask);
        const bool ok = core::replaceFile(path(), "new", nullptr);
        ::umask(before);
        ASSERT_TRUE(ok);
        EXPECT_EQ(mode(), c.expected);
        EXPECT_EQ(stored(), "new");
    }
#endif
}

} // namespace

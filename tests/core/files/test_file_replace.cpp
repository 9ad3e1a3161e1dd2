#include "core/files/file_replace.h"

#include "core/files/file_open.h"
#include "core/files/measurement_file.h"
#include "core/files/path_text.h"
#include "support/file_bytes.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

#include <sys/stat.h>
#ifdef Q_OS_WIN
#include <windows.h>
#endif
#ifdef Q_OS_UNIX
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>
#endif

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
        struct stat st {
        };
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

// The disk's answer to the flush decides: a full disk or quota means the new
// bytes are not there, so the old file stays and the caller is told; only a
// file that has nothing to flush goes on.
TEST_F(FileReplaceTest, FlushRefusedByTheDiskKeepsTheOldFile)
{
    static int injected = 0;
    const auto failingSync = [](int) {
        errno = injected;
        return -1;
    };
    const struct {
        int errorNumber;
        bool replaced;
    } cases[] = {
        {ENOSPC, false}, {EIO, false},    {EROFS, false},
#ifdef EDQUOT
        {EDQUOT, false},
#endif
        {EINVAL, true},  {ENOTSUP, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::strerror(c.errorNumber));
        store("old bytes");
        injected = c.errorNumber;
        core::ReplaceSteps steps;
        steps.sync = [&](QFileDevice& f, QString* e) {
            return core::syncToDiskWith(f, e, failingSync);
        };
        QString error;
        EXPECT_EQ(core::replaceFile(path(), "new", &error, steps), c.replaced);
        EXPECT_EQ(stored(), c.replaced ? "new" : "old bytes");
        EXPECT_EQ(error,
                  c.replaced ? QString() : QString::fromLocal8Bit(std::strerror(c.errorNumber)));
        EXPECT_EQ(files(), QStringList{"backup.ini"});
    }
}

// A backup saved for colleagues must be readable to them: a new file gets
// the mode any program gives a new file, a replaced one keeps its own.
TEST_F(FileReplaceTest, NewFileFollowsTheUmaskAndAReplacedOneKeepsItsMode)
{
#ifdef _WIN32
    GTEST_SKIP() << "no umask or POSIX mode bits on Windows; the read-only attribute is "
                    "WindowsFileReplace's";
#else
    const struct {
        mode_t umask;
        mode_t existing; // 0: no file yet
        mode_t expected;
    } cases[] = {
        {022, 0, 0644},    {027, 0, 0640},    {077, 0, 0600},
        {022, 0640, 0640}, {077, 0664, 0664}, {022, 0604, 0604},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << std::oct << "umask " << c.umask << " existing " << c.existing);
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

// A file the user names is replaced only when it is a file: a pipe, a device
// or a socket there stays what it is (as root, --output /dev/null would
// otherwise have replaced the system's /dev/null), and so does a file a
// recording is going into. Nothing is left beside them.
TEST_F(FileReplaceTest, OnlyAFileThatNoRecordingHoldsIsReplaced)
{
    core::MeasurementFile recording; // held for as long as this test runs
    const auto encoded = [](const QString& p) { return QFile::encodeName(p); };
    const struct {
        const char* name;
        std::function<bool(const QString&)> make; // false: this system cannot make it
        QString why;
    } cases[] = {
#ifdef Q_OS_UNIX
        // Pipes, device nodes and sockets as POSIX has them.
        {"a pipe", [&](const QString& p) { return ::mkfifo(encoded(p).constData(), 0600) == 0; },
         core::notAFileText()},
        {"a character device",
         [&](const QString& p) {
             return ::mknod(encoded(p).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
         },
         core::notAFileText()},
        {"a socket",
         [&](const QString& p) {
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un a = {};
             a.sun_family = AF_UNIX;
             const QByteArray name = encoded(p);
             if (fd < 0 || std::size_t(name.size()) >= sizeof a.sun_path)
                 return false;
             std::memcpy(a.sun_path, name.constData(), std::size_t(name.size()));
             const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
             ::close(fd);
             return ok;
         },
         core::notAFileText()},
#endif
        {"a folder", [](const QString& p) { return QDir().mkdir(p); }, "it is a folder"},
        {"a file being recorded into",
         [&](const QString& p) {
             // Closed between lines, as every recording is every few seconds.
             return recording.append(p, "1;\r\n") && recording.close();
         },
         core::RecordingLock::busyText()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = dir.filePath(QString::fromLatin1(c.name).replace(' ', '_'));
        if (!c.make(target)) {
            // A device node needs root (or CAP_MKNOD); the rest can always be made.
            EXPECT_STREQ(c.name, "a character device") << "cannot be made here";
            continue;
        }
        struct stat before {
        };
        ASSERT_EQ(::stat(encoded(target).constData(), &before), 0);
        const QStringList present = files();
        QStringList names = {target};
#ifdef Q_OS_UNIX
        // And through a symbolic link to it (on Windows Qt makes a shortcut file).
        const QString link = target + "_link";
        ASSERT_TRUE(QFile::link(target, link));
        names << link;
#endif
        for (const QString& named : names) {
            QString error;
            EXPECT_FALSE(core::replaceFile(named, "report", &error));
            EXPECT_EQ(error, c.why);
            QString why;
            EXPECT_FALSE(core::replaceable(named, &why));
            EXPECT_EQ(why, c.why);
            struct stat after {
            };
            ASSERT_EQ(::stat(encoded(target).constData(), &after), 0);
            EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
            EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
        }
#ifdef Q_OS_UNIX
        EXPECT_TRUE(QFileInfo(link).isSymLink());
        QFile::remove(link);
#endif
        EXPECT_EQ(files(), present) << "something left beside it";
    }
    EXPECT_EQ(testing_support::storedBytes(dir.filePath("a_file_being_recorded_into")), "1;\r\n");
    // Once the recording has ended, the file is the user's to replace.
    recording.closeOrGiveUp();
    EXPECT_TRUE(core::replaceFile(dir.filePath("a_file_being_recorded_into"), "report", nullptr));
}

// A file the user may not write stays as it is, as cp leaves it, on every
// system and through a link; replaceable() says so before any work.
TEST_F(FileReplaceTest, FileTheUserMayNotWriteIsLeftAsItIs)
{
    store("old bytes");
    const QFileDevice::Permissions readOnly = QFileDevice::ReadOwner | QFileDevice::ReadUser |
                                              QFileDevice::ReadGroup | QFileDevice::ReadOther;
    ASSERT_TRUE(QFile::setPermissions(path(), readOnly));
    QStringList names = {path()};
#ifdef Q_OS_UNIX
    ASSERT_TRUE(QFile::link(path(), dir.filePath("link.ini")));
    names << dir.filePath("link.ini");
    // Root may write any file, as cp run by root does: the refusal is seen as
    // another user, in a folder that user may write.
    ASSERT_TRUE(QFile::setPermissions(dir.path(), QFileDevice::Permissions(0x7777)));
    const uid_t user = ::geteuid();
    if (user == 0) {
        ASSERT_EQ(::seteuid(65534), 0);
    }
    const auto back = qScopeGuard([user] { (void)::seteuid(user); });
#endif
    const QStringList present = files();
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        QString why;
        EXPECT_FALSE(core::replaceable(name, &why));
        EXPECT_EQ(why, core::readOnlyText());
        QString error;
        EXPECT_FALSE(core::replaceFile(name, "new", &error));
        EXPECT_EQ(error, core::readOnlyText());
        EXPECT_EQ(stored(), "old bytes");
        EXPECT_EQ(files(), present);
    }
}

#ifdef Q_OS_UNIX
// A link is followed to the file at the end of its chain, however long the
// chain, relative or not its targets, UTF-8 or not their names: every link
// stays the link it was and the file at the end gets the new bytes. A chain
// that loops is refused with nothing changed.
TEST_F(FileReplaceTest, LinksAreFollowedToTheFileAtTheEndOfTheirChain)
{
    struct Link {
        QByteArray name, target; // the name relative to the test's folder
    };
    const struct {
        const char* name;
        std::vector<Link> links; // the first is the name given
        QByteArray end;          // the file at the end, empty: none before
        bool endExists;
    } cases[] = {
        {"one link", {{"chain.csv", "real.csv"}}, "real.csv", true},
        {"a chain",
         {{"chain.csv", "mid.csv"}, {"mid.csv", "more.csv"}, {"more.csv", "real.csv"}},
         "real.csv",
         true},
        {"relative targets in a subfolder",
         {{"chain.csv", "sub/mid.csv"}, {"sub/mid.csv", "../real.csv"}},
         "real.csv",
         true},
        {"a target that is not UTF-8",
         {{"chain.csv", "mid.csv"}, {"mid.csv", "lat\xe9.csv"}},
         "lat\xe9.csv",
         true},
        {"a chain to no file yet",
         {{"chain.csv", "mid.csv"}, {"mid.csv", "new.csv"}},
         "new.csv",
         false},
    };
    const auto raw = [](const QString& folder, const QByteArray& name) {
        return core::pathBytes(folder) + '/' + name;
    };
    const auto entries = [](const QByteArray& folder) {
        int n = 0;
        if (DIR* d = ::opendir(folder.constData())) {
            while (const dirent* e = ::readdir(d))
                n += std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0;
            ::closedir(d);
        }
        return n;
    };
    const auto readRaw = [](const QByteArray& name) {
        QByteArray bytes(64, '\0');
        const int fd = ::open(name.constData(), O_RDONLY);
        const ssize_t n = fd < 0 ? -1 : ::read(fd, bytes.data(), std::size_t(bytes.size()));
        if (fd >= 0)
            ::close(fd);
        return n < 0 ? QByteArray("<missing>") : bytes.left(qsizetype(n));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir folder;
        ASSERT_TRUE(QDir(folder.path()).mkdir("sub"));
        const QByteArray end = raw(folder.path(), c.end);
        if (c.endExists) {
            const int fd = ::open(end.constData(), O_WRONLY | O_CREAT, 0644);
            ASSERT_GE(fd, 0);
            ASSERT_EQ(::write(fd, "old", 3), 3);
            ::close(fd);
        }
        for (const Link& l : c.links)
            ASSERT_EQ(::symlink(l.target.constData(), raw(folder.path(), l.name).constData()), 0);
        const int before = entries(core::pathBytes(folder.path())) + !c.endExists;
        const int beforeSub = entries(raw(folder.path(), "sub"));

        QString error;
        EXPECT_TRUE(core::replaceFile(core::pathFromBytes(raw(folder.path(), c.links[0].name)),
                                      "new", &error))
            << error.toStdString();
        EXPECT_EQ(readRaw(end), "new");
        for (const Link& l : c.links) {
            char target[256] = {};
            const ssize_t n =
                ::readlink(raw(folder.path(), l.name).constData(), target, sizeof target);
            EXPECT_EQ(QByteArray(target, int(std::max<ssize_t>(n, 0))), l.target)
                << "not a link now";
        }
        EXPECT_EQ(entries(core::pathBytes(folder.path())), before) << "a file left beside";
        EXPECT_EQ(entries(raw(folder.path(), "sub")), beforeSub) << "a file left beside";
    }

    // a -> b -> a
    ASSERT_TRUE(QFile::link("loop_b", dir.filePath("loop_a")));
    ASSERT_TRUE(QFile::link("loop_a", dir.filePath("loop_b")));
    const QStringList present = files();
    QString error;
    EXPECT_FALSE(core::replaceFile(dir.filePath("loop_a"), "new", &error));
    EXPECT_EQ(error, QString::fromLocal8Bit(std::strerror(ELOOP)));
    EXPECT_EQ(files(), present);
    EXPECT_TRUE(QFileInfo(dir.filePath("loop_a")).isSymLink());
    EXPECT_TRUE(QFileInfo(dir.filePath("loop_b")).isSymLink());
}
#endif

// An output is refused when it is the input, under any of its names.
TEST_F(FileReplaceTest, SameFileThroughLinks)
{
    store("recording");
    const QString other = dir.filePath("other.csv");
    ASSERT_TRUE(testing_support::storeBytes(other, "recording"));
#ifdef Q_OS_WIN
    // The volume and file number tell a hard link on NTFS (no symbolic link without rights).
    ASSERT_TRUE(CreateHardLinkW(
        reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(dir.filePath("hard")).utf16()),
        reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path()).utf16()), nullptr));
#else
    ASSERT_TRUE(QFile::link(path(), dir.filePath("soft")));
    ASSERT_EQ(::link(QFile::encodeName(path()).constData(),
                     QFile::encodeName(dir.filePath("hard")).constData()),
              0);
#endif
    const struct {
        QString name;
        bool same;
    } cases[] = {
        {path(), true},
        {dir.filePath("./backup.ini"), true},
#ifndef Q_OS_WIN
        {dir.filePath("soft"), true},
#endif
        {dir.filePath("hard"), true},
        {other, false},
        {dir.filePath("missing"), false},
        {QString(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(core::sameFile(path(), c.name), c.same);
        EXPECT_EQ(core::sameFile(c.name, path()), c.same);
    }
}

} // namespace

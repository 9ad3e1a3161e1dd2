#include "core/files/record_output.h"

#include "core/files/path_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtMessageHandler>

#include <gtest/gtest.h>

#include "support/wait.h"

#include <functional>
#include <memory>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <dirent.h>
#include <sys/sysmacros.h>
#endif

namespace
{

QByteArray contents(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

QString numbered(int i)
{
    return QString::number(i) + QStringLiteral(";\r\n");
}

#ifndef _WIN32

QStringList warnings;
QStringList logged; // the program's own log lines, which say a refusal on purpose
void keepWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (context.category && QByteArray(context.category).startsWith("tqrx4."))
        logged << text;
    else if (type != QtDebugMsg && type != QtInfoMsg)
        warnings << text;
}
#endif

TEST(RecordOutput, FileLinesOnDiskAndRefusedFiles)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.csv"));
    {
        core::RecordOutput out(path);
        ASSERT_TRUE(out.probe());
        EXPECT_TRUE(out.write(QStringLiteral("1;\r\n")));
        EXPECT_TRUE(out.flush());
        EXPECT_EQ(contents(path), "1;\r\n");
        EXPECT_TRUE(out.write(QStringLiteral("2;\r\n")));
        out.finish();
        EXPECT_EQ(out.linesWritten(), 2);
        EXPECT_EQ(out.linesLost(), 0);
    }
    EXPECT_EQ(contents(path), "1;\r\n2;\r\n");

    // Appended to, never truncated.
    {
        core::RecordOutput out(path);
        ASSERT_TRUE(out.probe());
        (void)out.write(QStringLiteral("3;\r\n"));
    } // the destructor puts it on disk
    EXPECT_EQ(contents(path), "1;\r\n2;\r\n3;\r\n");

    // A file the recording created but never wrote to is not left behind; one
    // that was there stays.
    const QString unused = dir.filePath(QStringLiteral("unused.csv"));
    {
        core::RecordOutput out(unused);
        ASSERT_TRUE(out.probe());
        EXPECT_TRUE(QFile::exists(unused));
        out.finish();
    }
    EXPECT_FALSE(QFile::exists(unused));
    {
        core::RecordOutput out(path);
        ASSERT_TRUE(out.probe());
    }
    EXPECT_EQ(contents(path), "1;\r\n2;\r\n3;\r\n");

    for (const QString& name :
         {dir.filePath(QStringLiteral("missing/rec.csv")), dir.path(), QString()}) {
        core::RecordOutput out(name);
        EXPECT_FALSE(out.probe()) << name.toStdString();
        EXPECT_FALSE(out.errorString().isEmpty()) << name.toStdString();
    }
}

// Only lines the output took are counted as written; every other recorded
// line is counted as lost, and a stream that refused is told apart from a
// file on a disk that filled (which holds its lines and tries again).
TEST(RecordOutput, RefusedLinesAreCountedNeverWritten)
{
#ifdef _WIN32
    GTEST_SKIP() << "needs a POSIX pipe whose reader goes away (EPIPE) and /dev/full";
#else
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("rec.csv"));
    int pipeFds[2] = {-1, -1};
    ASSERT_EQ(::pipe(pipeFds), 0);
    qint64 room = -1; // bytes the test disk takes, -1 for all
    const auto disk = [&](QFile& f, const char* data, qint64 n) {
        const qint64 left = room < 0 ? n : room - f.size();
        return left <= 0 ? qint64(-1) : f.write(data, std::min(n, left));
    };
    struct Case {
        const char* name;
        QString target;
        qint64 room;                                   // at start
        std::function<void(core::RecordOutput&)> then; // after ten lines
        bool streams;
        // Among the first ten lines; a stream refuses on its writer's thread,
        // so only once that thread has tried (none: either).
        std::optional<bool> refusedAtOnce;
        qint64 written;
    };
    const auto idle = [](core::RecordOutput& out) {
        ASSERT_TRUE(testing_support::waitPolling([&] { return out.idle(); }));
    };
    const Case cases[] = {
        {"disk full until the end", file, 3 * 4 + 2, [](core::RecordOutput&) {}, false, true, 3},
        {"disk full, then freed", file, 3 * 4 + 2, [&](core::RecordOutput&) { room = -1; }, false,
         true, 12},
        {"a device that takes nothing", QStringLiteral("/dev/full"), -1, idle, true, std::nullopt,
         0},
        {"reader of standard output gone", QStringLiteral("-"), -1,
         [&](core::RecordOutput& out) {
             idle(out);
             ::close(pipeFds[0]);
         },
         true, false, 10},
    };
    const QtMessageHandler previous = qInstallMessageHandler(&keepWarnings);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(file);
        warnings.clear();
        logged.clear();
        room = c.room;
        core::RecordOutput out(c.target, pipeFds[1]);
        out.setWriteFunction(disk);
        ASSERT_TRUE(out.probe());
        EXPECT_EQ(out.streams(), c.streams);
        bool refused = false;
        for (int i = 1; i <= 10; ++i)
            refused = !(out.write(numbered(i)) && out.flush()) || refused;
        if (c.refusedAtOnce) {
            EXPECT_EQ(refused, *c.refusedAtOnce);
        }
        c.then(out);
        for (int i = 11; i <= 12; ++i) {
            (void)out.write(numbered(i));
            (void)out.flush();
        }
        idle(out);
        // A file on a disk holds its lines for a later try, where a stream
        // that refused has nothing to wait for.
        EXPECT_EQ(out.failing(), c.written < 12) << out.errorString().toStdString();
        out.finish();
        EXPECT_EQ(out.linesWritten(), c.written);
        EXPECT_EQ(out.linesWritten() + out.linesLost(), 12);
        if (out.linesLost() > 0) {
            EXPECT_FALSE(out.errorString().isEmpty());
        }
        if (c.target == file) {
            QByteArray expected;
            for (int i = 1; i <= c.written; ++i)
                expected += numbered(i).toLatin1();
            EXPECT_EQ(contents(file), expected);
        }
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join(u'|').toStdString();
        // Every case refuses at some point: the log says so, once per spell.
        if (c.target == file) {
            EXPECT_FALSE(logged.filter(QStringLiteral("Cannot write")).isEmpty())
                << logged.join(u'|').toStdString();
        }
    }
    qInstallMessageHandler(previous);
    ::close(pipeFds[1]);
#endif
}

// A second recording into a file another one is recording into is refused
// at its start, before it touches the file; the first goes on as if alone.
// The first closes its file between lines, as every recording does.
TEST(RecordOutput, SecondRecordingIntoTheSameFileIsRefused)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.csv"));
    core::RecordOutput first(path);
    ASSERT_TRUE(first.probe());
    ASSERT_TRUE(first.write(numbered(1)));
    ASSERT_TRUE(first.flush());
    {
        core::RecordOutput second(path);
        EXPECT_FALSE(second.probe());
        EXPECT_EQ(second.errorString(), core::RecordingLock::busyText());
        EXPECT_FALSE(second.write(numbered(1)));
    }
    ASSERT_TRUE(first.write(numbered(2)));
    ASSERT_TRUE(first.flush());
    first.finish();
    EXPECT_EQ(contents(path), (numbered(1) + numbered(2)).toLatin1());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"rec.csv"})
        << "the lock leaves no file";

    // Ended: the file is free for the next recording.
    core::RecordOutput next(path);
    EXPECT_TRUE(next.probe()) << next.errorString().toStdString();
}

// A pipe named as the file is waited for until a program reads it, never in
// an open() that cannot be interrupted; its reader then gets the lines
// through a queue, and no end of input until the recording ends.
TEST(RecordOutput, NamedPipeWaitsForItsReader)
{
#ifdef _WIN32
    GTEST_SKIP() << "a named pipe in a folder is a POSIX thing (mkfifo)";
#else
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("lines"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    core::RecordOutput out(fifo);
    ASSERT_TRUE(out.probe());
    EXPECT_TRUE(out.waitingForReader());
    ASSERT_TRUE(out.probe());
    EXPECT_TRUE(out.waitingForReader());

    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(out.probe());
    EXPECT_FALSE(out.waitingForReader());
    EXPECT_TRUE(out.streams());
    QByteArray got;
    const auto readNow = [&] {
        char buffer[256];
        ssize_t n;
        while ((n = ::read(reader, buffer, sizeof buffer)) > 0)
            got.append(buffer, n);
        return n; // 0: end of input, -1: nothing yet
    };
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(out.write(numbered(i)));
        ASSERT_TRUE(out.flush());
        ASSERT_TRUE(testing_support::waitPolling([&] {
            return readNow() < 0 && got.endsWith(numbered(i).toLatin1());
        })) << got.toStdString();
    }
    out.finish();
    ASSERT_TRUE(testing_support::waitPolling([&] { return out.idle(); }));
    EXPECT_EQ(out.linesWritten(), 3);
    ::close(reader);
    EXPECT_EQ(got, (numbered(1) + numbered(2) + numbered(3)).toLatin1());
#endif
}

// Two recordings start on a file that is not there yet, the second at
// either moment of the first's making it. The one that gets the file records
// into it alone, from the moment it appears; the one refused ("another
// recording is writing into it", exit 4) removes nothing of it, and every
// line of the other stays.
TEST(RecordOutput, TwoRecordingsStartingOnANewFile)
{
    using Step = core::RecordingLock::CreationStep;
    struct Case {
        const char* name;
        Step when;
        bool firstWins;
    };
    const Case cases[] = {
        {"the other makes it first", Step::Missing, false},
#ifdef _WIN32
        // Windows makes no file locked as it appears: the other takes it
        // between its making and its lock, and this one is refused.
        {"the other starts the moment it appears", Step::Appeared, false},
#else
        {"the other starts the moment it appears", Step::Appeared, true},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("rec.csv"));
        auto first = std::make_unique<core::RecordOutput>(path);
        std::unique_ptr<core::RecordOutput> second;
        bool secondStarted = false;
        first->setCreationHook([&](Step step) {
            if (step != c.when || second)
                return;
            second = std::make_unique<core::RecordOutput>(path);
            secondStarted = second->probe();
        });
        const bool firstStarted = first->probe();
        ASSERT_TRUE(second) << "the other recording started";
        EXPECT_EQ(firstStarted, c.firstWins);
        EXPECT_EQ(secondStarted, !c.firstWins);
        std::unique_ptr<core::RecordOutput>& winner = c.firstWins ? first : second;
        std::unique_ptr<core::RecordOutput>& loser = c.firstWins ? second : first;
        EXPECT_EQ(loser->errorString(), core::RecordingLock::busyText());
        ASSERT_TRUE(winner->write(numbered(1)));
        ASSERT_TRUE(winner->flush());
        // The refused one ends while the other records on.
        loser->finish();
        loser.reset();
        EXPECT_EQ(contents(path), numbered(1).toLatin1()) << "the refused one removed nothing";
        ASSERT_TRUE(winner->write(numbered(2)));
        ASSERT_TRUE(winner->flush());
        winner->finish();
        EXPECT_EQ(winner->linesWritten(), 2);
        EXPECT_EQ(contents(path), (numbered(1) + numbered(2)).toLatin1());
    }
}

#ifndef _WIN32

bool isLinkTo(const QString& link, const QByteArray& target)
{
    char buffer[4096];
    const ssize_t n = ::readlink(core::pathBytes(link).constData(), buffer, sizeof buffer);
    return n >= 0 && QByteArray(buffer, int(n)) == target;
}

bool exists(const QString& path)
{
    struct stat st = {};
    return ::lstat(core::pathBytes(path).constData(), &st) == 0;
}

#endif

// A run that recorded no line (--duration 0, no meter) removes what it made
// and nothing else: the file a link points to, never the link; a file that
// was there, or that another program wrote into or put in its place since,
// stays.
TEST(RecordOutput, RunWithoutLinesRemovesOnlyTheFileItMade)
{
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links need rights a Windows user seldom has";
#else
    struct Case {
        const char* name;
        std::function<QString(QDir&)> before; // makes what is there, returns the name recorded to
        std::function<void(QDir&)> meanwhile;
        int lines;
        QStringList gone;  // afterwards
        QStringList there; // afterwards
    };
    const auto link = [](QDir& d, const char* target, const char* name) {
        ASSERT_EQ(
            ::symlink(target, QFile::encodeName(d.filePath(QString::fromLatin1(name))).constData()),
            0);
    };
    const auto nothing = [](QDir&) {};
    const Case cases[] = {
        {"a new file", [](QDir& d) { return d.filePath("rec.csv"); }, nothing, 0, {"rec.csv"}, {}},
        {"a new file with a line",
         [](QDir& d) { return d.filePath("rec.csv"); },
         nothing,
         1,
         {},
         {"rec.csv"}},
        {"a link to a file not there yet",
         [&](QDir& d) {
             link(d, "data/today.csv", "current.csv");
             return d.filePath("current.csv");
         },
         nothing,
         0,
         {"data/today.csv"},
         {"current.csv"}},
        {"a chain of links",
         [&](QDir& d) {
             link(d, "middle.csv", "chain.csv");
             link(d, "data/today.csv", "middle.csv");
             return d.filePath("chain.csv");
         },
         nothing,
         0,
         {"data/today.csv"},
         {"chain.csv", "middle.csv"}},
        {"a link to an empty file that was there",
         [&](QDir& d) {
             QFile(d.filePath("data/today.csv")).open(QIODevice::WriteOnly);
             link(d, "data/today.csv", "current.csv");
             return d.filePath("current.csv");
         },
         nothing,
         0,
         {},
         {"current.csv", "data/today.csv"}},
        {"an empty file that was there",
         [](QDir& d) {
             QFile(d.filePath("rec.csv")).open(QIODevice::WriteOnly);
             return d.filePath("rec.csv");
         },
         nothing,
         0,
         {},
         {"rec.csv"}},
        {"written into by another program meanwhile",
         [](QDir& d) { return d.filePath("rec.csv"); },
         [](QDir& d) {
             QFile f(d.filePath("rec.csv"));
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write("note\n");
         },
         0,
         {},
         {"rec.csv"}},
        {"another file put in its place meanwhile",
         [](QDir& d) { return d.filePath("rec.csv"); },
         [](QDir& d) {
             ASSERT_TRUE(QFile::remove(d.filePath("rec.csv")));
             ASSERT_TRUE(QFile(d.filePath("rec.csv")).open(QIODevice::WriteOnly));
         },
         0,
         {},
         {"rec.csv"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        QDir dir(tmp.path());
        ASSERT_TRUE(dir.mkdir(QStringLiteral("data")));
        const QString name = c.before(dir);
        {
            core::RecordOutput out(name);
            ASSERT_TRUE(out.probe()) << out.errorString().toStdString();
            c.meanwhile(dir);
            for (int i = 1; i <= c.lines; ++i)
                ASSERT_TRUE(out.write(numbered(i)));
            out.finish();
        }
        for (const QString& gone : c.gone)
            EXPECT_FALSE(exists(dir.filePath(gone))) << gone.toStdString();
        for (const QString& there : c.there)
            EXPECT_TRUE(exists(dir.filePath(there))) << there.toStdString();
    }
    // The links themselves are untouched.
    QTemporaryDir tmp;
    QDir dir(tmp.path());
    ASSERT_TRUE(dir.mkdir(QStringLiteral("data")));
    link(dir, "data/today.csv", "current.csv");
    {
        core::RecordOutput out(dir.filePath("current.csv"));
        ASSERT_TRUE(out.probe());
    }
    EXPECT_TRUE(isLinkTo(dir.filePath("current.csv"), "data/today.csv"));
#endif
}

// A block device (a disk, a partition) named as the file is refused, naming
// it: the lines would go over its first sectors. Character devices and
// pipes are written as before.
TEST(RecordOutput, BlockDeviceIsRefused)
{
#ifdef _WIN32
    GTEST_SKIP() << "no device nodes in a Windows folder";
#else
    QTemporaryDir dir;
    // A node of a loop device no one uses: only its type matters.
    const QString disk = dir.filePath(QStringLiteral("disk"));
    if (::mknod(QFile::encodeName(disk).constData(), S_IFBLK | 0600, makedev(7, 250)) != 0)
        GTEST_SKIP() << "making a device node needs root";
    const QString link = dir.filePath(QStringLiteral("data.csv"));
    ASSERT_EQ(::symlink("disk", QFile::encodeName(link).constData()), 0);
    for (const QString& name : {disk, link}) {
        core::RecordOutput out(name);
        EXPECT_FALSE(out.probe()) << name.toStdString();
        EXPECT_TRUE(out.errorString().contains(QLatin1String("block device")))
            << out.errorString().toStdString();
        EXPECT_FALSE(out.write(numbered(1)));
        // The window's file refuses it too.
        core::MeasurementFile file;
        EXPECT_FALSE(file.append(name, numbered(1)));
        EXPECT_TRUE(file.errorString().contains(QLatin1String("block device")))
            << file.errorString().toStdString();
        file.closeOrGiveUp();
    }
    core::RecordOutput device(QStringLiteral("/dev/null"));
    ASSERT_TRUE(device.probe()) << device.errorString().toStdString();
    EXPECT_TRUE(device.streams());
    EXPECT_TRUE(device.write(numbered(1)));
#endif
}

// linesWritten(), which --record's summary says, counts the lines the file
// holds at every moment: never a line still buffered or held after a refusal.
TEST(RecordOutput, LinesWrittenAreTheLinesInTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.csv"));
    qint64 room = -1; // bytes the test disk takes, -1 for all
    core::RecordOutput out(path);
    out.setWriteFunction([&](QFile& f, const char* data, qint64 n) {
        const qint64 left = room < 0 ? n : room - f.size();
        return left <= 0 ? qint64(-1) : f.write(data, std::min(n, left));
    });
    ASSERT_TRUE(out.probe());
    const auto inFile = [&] { return qint64(contents(path).count('\n')); };
    int next = 1;
    const auto step = [&](const char* what, const std::function<void()>& action) {
        SCOPED_TRACE(what);
        action();
        EXPECT_EQ(out.linesWritten(), inFile());
        EXPECT_LE(out.linesWritten() + out.linesLost(), out.linesRecorded());
    };
    step("a line buffered", [&] { (void)out.write(numbered(next++)); });
    step("flushed", [&] { (void)out.flush(); });
    step("two more buffered", [&] {
        (void)out.write(numbered(next++));
        (void)out.write(numbered(next++));
    });
    step("the disk full", [&] {
        room = QFileInfo(path).size();
        (void)out.flush();
        (void)out.write(numbered(next++));
    });
    step("held through another flush", [&] { (void)out.flush(); });
    step("the disk takes them again", [&] {
        room = -1;
        (void)out.flush();
    });
    step("the end", [&] {
        (void)out.write(numbered(next++));
        out.finish();
    });
    EXPECT_EQ(out.linesWritten(), next - 1);
}

#ifndef _WIN32
// Descriptors of this process open on the file at `path`.
int openOn(const QString& path)
{
    struct stat target = {};
    if (::stat(QFile::encodeName(path).constData(), &target) != 0)
        return 0;
    int n = 0;
    DIR* fds = ::opendir("/proc/self/fd");
    if (!fds)
        return -1;
    while (const dirent* e = ::readdir(fds)) {
        struct stat st = {};
        const QByteArray fd = QByteArray("/proc/self/fd/") + e->d_name;
        if (e->d_name[0] != '.' && ::stat(fd.constData(), &st) == 0 && st.st_dev == target.st_dev &&
            st.st_ino == target.st_ino)
            ++n;
    }
    ::closedir(fds);
    return n;
}
#endif

// A file is closed at every flush, as the window closes it, while its lock
// stays; a pipe stays open, so its reader sees no end of input before the
// end (RecordOutput.NamedPipeWaitsForItsReader).
TEST(RecordOutput, FileIsClosedAtEveryFlush)
{
#ifdef _WIN32
    GTEST_SKIP() << "counts the descriptors in /proc/self/fd";
#else
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("rec.csv"));
    core::RecordOutput out(path);
    ASSERT_TRUE(out.probe());
    EXPECT_FALSE(out.streams());
    EXPECT_EQ(openOn(path), 1) << "the lock alone";
    for (int i = 1; i <= 3; ++i) {
        ASSERT_TRUE(out.write(numbered(i)));
        EXPECT_EQ(openOn(path), 2) << "open for its lines";
        ASSERT_TRUE(out.flush());
        EXPECT_EQ(openOn(path), 1) << "closed after the flush, the lock kept";
    }
    out.finish();
    EXPECT_EQ(openOn(path), 0);
#endif
}

// A name that is not UTF-8 is written by its own bytes, not by the U+FFFD
// that Qt's conversion makes of them; a run without lines removes it by
// the same bytes.
TEST(RecordOutput, NameThatIsNotUtf8)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows names are UTF-16";
#else
    QTemporaryDir dir;
    const QByteArray raw = QFile::encodeName(dir.path()) + "/rec\xe9.csv";
    const QByteArray replaced = QFile::encodeName(dir.path()) + "/rec\xef\xbf\xbd.csv";
    const QString name = core::pathFromBytes(raw);
    struct stat st = {};
    {
        core::RecordOutput out(name);
        ASSERT_TRUE(out.probe()) << out.errorString().toStdString();
        EXPECT_EQ(::stat(raw.constData(), &st), 0);
    }
    EXPECT_NE(::stat(raw.constData(), &st), 0) << "removed: no line";
    {
        core::RecordOutput out(name);
        ASSERT_TRUE(out.probe()) << out.errorString().toStdString();
        ASSERT_TRUE(out.write(numbered(1)));
        ASSERT_TRUE(out.flush());
        ASSERT_TRUE(out.write(numbered(2)));
        out.finish();
        EXPECT_EQ(out.linesWritten(), 2);
    }
    ASSERT_EQ(::stat(raw.constData(), &st), 0);
    EXPECT_EQ(st.st_size, 2 * numbered(1).size());
    EXPECT_NE(::stat(replaced.constData(), &st), 0) << "no other name written";
    ::unlink(raw.constData()); // QTemporaryDir removes by Qt's names
#endif
}

} // namespace

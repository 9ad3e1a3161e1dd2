#include "core/files/record_output.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtMessageHandler>

#include <gtest/gtest.h>

#include "support/wait.h"

#include <functional>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
void keepWarnings(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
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
        out.write(QStringLiteral("3;\r\n"));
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
            out.write(numbered(i));
            out.flush();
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

} // namespace

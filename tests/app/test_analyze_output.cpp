#include "core/files/file_lock.h"
#include "core/files/file_open.h"
#include "core/files/measurement_file.h"
#include "support/file_bytes.h"
#include "support/program_run.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#ifdef Q_OS_UNIX
#include <dirent.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

namespace
{

using testing_support::ProgramRun;
using testing_support::runProgram;

QByteArray recording()
{
    core::MeasurementColumns c;
    c.time = c.number = c.torque = true;
    QString text;
    for (int i = 0; i < 50; ++i)
        core::appendMeasurementLine(text, c, QDate(), QTime(8, 0).addMSecs(10 * i), i + 1,
                                    float(i % 10), 0, 0, 2, 0, QLatin1Char('.'));
    return text.toLatin1();
}

// --analyze writes its report only into a file that is neither the
// recording itself (under any name) nor a pipe, a device or a file being
// recorded into; each of those is left as it was, with status 4 and why.
TEST(AnalyzeOutput, RefusesTheRecordingItselfStreamsAndFilesBeingRecorded)
{
    QTemporaryDir dir;
    const QString input = dir.filePath(QStringLiteral("run.csv"));
    ASSERT_TRUE(testing_support::storeBytes(input, recording()));
    const auto path = [&](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
    const auto encoded = [](const QString& p) { return QFile::encodeName(p); };
    core::MeasurementFile recorded; // another recording, going on meanwhile
    const QString same = QStringLiteral("it is the recording to analyse");
    const QString stream =
        core::notAFileText() + QStringLiteral(" (--output - writes to standard output)");
    const struct {
        const char* name;
        QString output;
        std::function<bool()> make; // false: this system cannot make it
        QString why;                // empty: written
    } cases[] = {
        {"the recording itself", input, [] { return true; }, same},
#ifdef Q_OS_UNIX
        // Links, pipes and device nodes as POSIX has them (a Windows
        // "link" made by Qt is a shortcut file, another file).
        {"through a symbolic link", path("link.csv"),
         [&] { return QFile::link(input, path("link.csv")); }, same},
        {"through a hard link", path("hard.csv"),
         [&] {
             return ::link(encoded(input).constData(), encoded(path("hard.csv")).constData()) == 0;
         },
         same},
        {"a pipe", path("pipe"),
         [&] { return ::mkfifo(encoded(path("pipe")).constData(), 0600) == 0; }, stream},
        {"a character device", path("null"),
         [&] {
             return ::mknod(encoded(path("null")).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
         },
         stream},
#endif
        {"a file being recorded into", path("rec.csv"),
         [&] { return recorded.append(path("rec.csv"), "1;\r\n") && recorded.close(); },
         core::RecordingLock::busyText()},
        {"a new file", path("report.csv"), [] { return true; }, QString()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.make()) {
            // A device node needs root (or CAP_MKNOD); the rest can always be made.
            EXPECT_STREQ(c.name, "a character device") << "cannot be made here";
            continue;
        }
        struct stat before {
        };
        const bool existed = ::stat(encoded(c.output).constData(), &before) == 0;
        // Not read when it is a pipe: that would wait for a writer.
        const QByteArray bytes = existed && S_ISREG(before.st_mode)
                                     ? testing_support::storedBytes(c.output)
                                     : QByteArray();
        const ProgramRun run =
            runProgram({QStringLiteral("--analyze"), input, QStringLiteral("--output"), c.output});
        if (c.why.isEmpty()) {
            EXPECT_EQ(run.status, 0) << run.err.toStdString();
            EXPECT_TRUE(testing_support::storedBytes(c.output).startsWith("Statistics"))
                << testing_support::storedBytes(c.output).left(200).toStdString();
            continue;
        }
        EXPECT_EQ(run.status, 4);
        EXPECT_EQ(run.err, QStringLiteral("Cannot write %1: %2\n").arg(c.output, c.why));
        ASSERT_TRUE(existed);
        struct stat after {
        };
        ASSERT_EQ(::stat(encoded(c.output).constData(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (S_ISREG(after.st_mode)) {
            EXPECT_EQ(testing_support::storedBytes(c.output), bytes);
        }
    }
    EXPECT_EQ(testing_support::storedBytes(input), recording());
}

#ifdef Q_OS_UNIX
// The file names are used by their bytes and shown as text: a name that is
// not UTF-8 names the file it names (not one with U+FFFD in its place), and
// "%1" in a name stays "%1" in every message about it.
TEST(AnalyzeOutput, NamesAreUsedByTheirBytesAndShownAsThemselves)
{
    const struct {
        QByteArray input, output;
        QString shown; // the input's name in messages
    } cases[] = {
        {"run%1.csv", "report%2.txt", "run%1.csv"},
        {"lat\xe9.csv", "rep\xe9.txt", "lat\\xe9.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown.toStdString());
        QTemporaryDir dir;
        const QByteArray folder = QFile::encodeName(dir.path()) + '/';
        // One malformed line at line 51.
        const QByteArray bytes = recording() + "not a line\r\n";
        const int fd = ::open((folder + c.input).constData(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.constData(), std::size_t(bytes.size())), bytes.size());
        ::close(fd);
        // Through the shell, which hands the program the bytes as they are
        // (QProcess would pass them as UTF-8).
        const auto octal = [](const QByteArray& b) {
            QString text = QStringLiteral("\"$(printf '");
            for (const char ch : b)
                text += QStringLiteral("\\%1").arg(uint(uchar(ch)), 3, 8, QLatin1Char('0'));
            return text + QStringLiteral("')\"");
        };
        const ProgramRun run =
            runProgram({QStringLiteral("-c"),
                        QStringLiteral("cd \"$1\" && exec \"$0\" --analyze %1 --output %2")
                            .arg(octal(c.input), octal(c.output)),
                        QStringLiteral(TQRX4_PC_BINARY), dir.path()},
                       QStringLiteral("/bin/sh"));
        EXPECT_EQ(run.status, 0) << run.err.toStdString();
        EXPECT_TRUE(run.err.split(u'\n').contains(
            c.shown + QStringLiteral(": 1 malformed line(s) skipped, the first at line 51.")))
            << run.err.toStdString();
        QByteArray report(9, '\0');
        const int out = ::open((folder + c.output).constData(), O_RDONLY);
        EXPECT_GE(out, 0) << "no report under its own name";
        if (out >= 0) {
            EXPECT_EQ(::read(out, report.data(), 9), 9);
            ::close(out);
        }
        EXPECT_EQ(report, "Statistic");
        // Counted by the system: Qt lists no name that is not UTF-8.
        int files = 0;
        if (DIR* d = ::opendir(folder.constData())) {
            while (const dirent* e = ::readdir(d))
                files += e->d_name[0] != '.';
            ::closedir(d);
        }
        EXPECT_EQ(files, 2) << "another file written";
        // Nor can QTemporaryDir remove them.
        ::unlink((folder + c.input).constData());
        ::unlink((folder + c.output).constData());
    }
}
#endif

} // namespace

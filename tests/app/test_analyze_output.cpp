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
    const QString stream = core::notAFileText() + QStringLiteral(" (--output - writes to standard output)");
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
         [&] { return ::link(encoded(input).constData(), encoded(path("hard.csv")).constData()) == 0; },
         same},
        {"a pipe", path("pipe"), [&] { return ::mkfifo(encoded(path("pipe")).constData(), 0600) == 0; },
         stream},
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
        struct stat before {};
        const bool existed = ::stat(encoded(c.output).constData(), &before) == 0;
        // Not read when it is a pipe: that would wait for a writer.
        const QByteArray bytes =
            existed && S_ISREG(before.st_mode) ? testing_support::storedBytes(c.output) : QByteArray();
        const ProgramRun run = runProgram({QStringLiteral("--analyze"), input,
                                           QStringLiteral("--output"), c.output});
        if (c.why.isEmpty()) {
            EXPECT_EQ(run.status, 0) << run.err.toStdString();
            EXPECT_TRUE(testing_support::storedBytes(c.output).startsWith("Statistics"))
                << testing_support::storedBytes(c.output).left(200).toStdString();
            continue;
        }
        EXPECT_EQ(run.status, 4);
        EXPECT_EQ(run.err, QStringLiteral("Cannot write %1: %2\n").arg(c.output, c.why));
        ASSERT_TRUE(existed);
        struct stat after {};
        ASSERT_EQ(::stat(encoded(c.output).constData(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "replaced";
        EXPECT_EQ(after.st_mode, before.st_mode);
        if (S_ISREG(after.st_mode)) {
            EXPECT_EQ(testing_support::storedBytes(c.output), bytes);
        }
    }
    EXPECT_EQ(testing_support::storedBytes(input), recording());
}

} // namespace

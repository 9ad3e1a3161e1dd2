/*
 * Exercises exportLines(), which copies a range of a recording's lines from the source file to a
 * target. Source builds the recording and the matching bytes together; a test stores those bytes
 * at sourcePath(), puts an older file at targetPath(), exports, and looks at what is there
 * afterwards. The source has to be stored first, since the export is given its path.
 */
#include "core/analysis/recording.h"

#include "support/file_bytes.h"
#include "support/file_limit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{

// A recording of `lines` lines "i;i\r\n" numbered from 0, and its file.
struct Source {
    QByteArray bytes;
    core::Recording recording{core::Recording::Axis::Number};

    explicit Source(int lines)
    {
        // The numbers step by 1, within the limit, so no break points are added and a point's
        // index is also its line's index.
        recording.setGapLimit(10);
        for (int i = 0; i < lines; ++i) {
            const float values[3] = {float(i), 0, 0};
            // Read before the line is added, bytes.size() is the offset where this line starts: 0,
            // 5, 10 for the first three.
            recording.appendLine(i, values, bytes.size());
            bytes += QByteArray::number(i) + ';' + QByteArray::number(i) + "\r\n";
        }
    }
};

class RecordingExport : public testing::Test
{
  protected:
    QTemporaryDir dir;
    QString sourcePath() const { return dir.filePath("run.csv"); }
    QString targetPath() const { return dir.filePath("old.csv"); }
    static void store(const QString& path, const QByteArray& bytes)
    {
        ASSERT_TRUE(testing_support::storeBytes(path, bytes));
    }
    static QByteArray stored(const QString& path) { return testing_support::storedBytes(path); }
};

TEST_F(RecordingExport, SaysHowManyLinesItWrote)
{
    const Source s(1000);
    store(sourcePath(), s.bytes);
    store(targetPath(), "an older recording\r\n");
    const struct {
        std::size_t begin, end;
        // end is exclusive, so 10..667 makes 657 lines. From the second case on, the target
        // replaces a longer one, and bytes left over would raise the count.
        qint64 lines;
    } cases[] = {{0, 1000, 1000}, {10, 667, 657}, {999, 1000, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.begin << ".." << c.end);
        qint64 lines = -1;
        ASSERT_EQ(
            core::exportLines(s.recording, sourcePath(), c.begin, c.end, targetPath(), &lines),
            QString());
        EXPECT_EQ(lines, c.lines);
        EXPECT_EQ(stored(targetPath()).count('\n'), c.lines);
    }
}

// On a full disk the export is reported cut and the file it was aimed at
// keeps its bytes; no part-written file is left beside it.
TEST_F(RecordingExport, CutExportIsReportedAndLeavesTheOldFileWhole)
{
    TQRX4_SKIP_WITHOUT_FILE_SIZE_LIMIT();
#ifndef _WIN32
    const Source s(2000);
    store(sourcePath(), s.bytes);
    const QByteArray before = "an older recording\r\n";
    // The source takes 19780 bytes, so the limits run from nothing at all to one byte short of a
    // whole export.
    for (rlim_t limit : {rlim_t(0), rlim_t(100), rlim_t(4096), rlim_t(s.bytes.size() - 1)}) {
        SCOPED_TRACE(int(limit));
        store(targetPath(), before);
        const int result = testing_support::inChildWithFileSizeLimit(limit, [&] {
            const QString error =
                core::exportLines(s.recording, sourcePath(), 0, 2000, targetPath());
            // 1 is the wanted outcome, an error that names the target; 2 is an error that does
            // not.
            return error.isEmpty() ? 0 : error.contains(targetPath()) ? 1 : 2;
        });
        EXPECT_EQ(result, 1) << "0: the cut export was reported as written";
        EXPECT_EQ(stored(targetPath()), before);
        // Hidden files are listed too, so a leftover whose name starts with a dot would show.
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                  (QStringList{"old.csv", "run.csv"}));
    }
#endif
}

} // namespace

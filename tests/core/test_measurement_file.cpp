/*
 * Checks how one measurement becomes a line of text and how such lines reach the disk. The line
 * tests build from a fixed clock and compare whole strings, so a change in field order, rounding
 * or separator shows up. The file tests share a temporary folder and read the file back through a
 * second handle, which tells what is still buffered from what has been written. Opening is
 * implicit: append gets the path with each line and opens the file when it has to.
 */
#include "core/measurement_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{

// The single-digit day and month and the 45 ms make padding visible: the expected text is
// "5-3-2024" and "45", not "05-03-2024" and "045".
const QDateTime kClock(QDate(2024, 3, 5), QTime(14, 7, 9, 45));

core::MeasurementColumns allColumns()
{
    return {true, true, true, true, true, true};
}

// The marker keeps a file that cannot be opened apart from an empty one, so a comparison with ""
// also proves that the file exists.
QByteArray contents(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<missing>";
    return f.readAll();
}

TEST(MeasurementLine, ExamplesUnderBothSeparators)
{
    // The two counts after the speed are decimals: the first goes to torque, the second to
    // position and speed. With 2 and 1, 12.3456 becomes 12.35 and 1500.04 becomes 1500.0. Six
    // flags give seven fields because time brings the milliseconds along.
    EXPECT_EQ(core::buildMeasurementLine(allColumns(), kClock, 12, 12.3456f, 1500.04f, -3.21f, 2, 1,
                                         u'.'),
              "5-3-2024;14:07:09;45;12;12.35;1500.0;-3.2;\r\n");
    EXPECT_EQ(core::buildMeasurementLine(allColumns(), kClock, 12, 12.3456f, 1500.04f, -3.21f, 2, 1,
                                         u','),
              "5-3-2024;14:07:09;45;12;12,35;1500,0;-3,2;\r\n");

    core::MeasurementColumns torqueAndSpeed;
    torqueAndSpeed.torque = torqueAndSpeed.speed = true;
    EXPECT_EQ(core::buildMeasurementLine(torqueAndSpeed, kClock, 12, 12.3456f, 1500.04f, -3.21f, 3,
                                         0, u'.'),
              "12.346;-3;\r\n");
}

TEST(MeasurementLine, FieldEdgeCases)
{
    EXPECT_EQ(core::buildMeasurementLine({}, kClock, 1, 1, 2, 3, 2, 2, u'.'), "\r\n");

    core::MeasurementColumns dateTime;
    dateTime.date = dateTime.time = true;
    // Hours stay unpadded while minutes and seconds take two digits, hence 9:05:03.
    EXPECT_EQ(core::buildMeasurementLine(dateTime, QDateTime(QDate(2025, 1, 1), QTime(9, 5, 3, 7)),
                                         1, 0, 0, 0, 0, 0, u'.'),
              "1-1-2025;9:05:03;7;\r\n");

    core::MeasurementColumns position;
    position.position = true;
    // Even with 0 decimals a large value is held to six significant digits and moves to an
    // exponent. The -2.5 below is an exact tie in binary and goes away from zero, to -3.
    EXPECT_EQ(core::buildMeasurementLine(position, kClock, 1, 0, 1234567.0f, 0, 0, 0, u'.'),
              "1.23457E6;\r\n");
    EXPECT_EQ(core::buildMeasurementLine(position, kClock, 1, 0, -2.5f, 0, 0, 0, u'.'), "-3;\r\n");
}

TEST(MeasurementLine, NonFiniteValuesKeepTheFieldCount)
{
    // A value without digits still fills its place with "---", so the columns after it do not
    // shift.
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    core::MeasurementColumns values;
    values.number = values.torque = values.position = values.speed = true;
    EXPECT_EQ(core::buildMeasurementLine(values, kClock, 7, nan, inf, -inf, 2, 1, u'.'),
              "7;---;---;---;\r\n");
}

TEST(MeasurementLine, CsvExtensionRule)
{
    // Just the exact lower-case ending counts. DATA.CSV gets a second extension, and a dot in a
    // folder name or a ".csv" in the middle changes nothing.
    const struct {
        const char* chosen;
        const char* result;
    } cases[] = {
        {"data", "data.csv"},
        {"data.csv", "data.csv"},
        {"data.txt", "data.txt.csv"},
        {"DATA.CSV", "DATA.CSV.csv"},
        {"/tmp/my.dir/data", "/tmp/my.dir/data.csv"},
        {"C:\\my.dir\\data", "C:\\my.dir\\data.csv"},
        {"/tmp/a.csv.bak", "/tmp/a.csv.bak.csv"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::withCsvExtension(QString::fromLatin1(c.chosen)), c.result) << c.chosen;
}

// Each test gets its own folder and starts without m.csv. A writer local to the test body is
// destroyed before the folder, so its last write still has somewhere to go.
class MeasurementFileTest : public testing::Test
{
  protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath("m.csv"); }
};

TEST_F(MeasurementFileTest, BufferedUntilFlushThenAppendsAcrossReopen)
{
    core::MeasurementFile file;
    ASSERT_TRUE(file.append(path(), "a;\r\n"));
    EXPECT_TRUE(file.isOpen());
    // Empty rather than "<missing>": append has created the file, but the line is still in memory.
    EXPECT_EQ(contents(path()), "");
    EXPECT_TRUE(file.flush());
    EXPECT_TRUE(file.isOpen());
    EXPECT_EQ(contents(path()), "a;\r\n");

    ASSERT_TRUE(file.append(path(), "b;\r\n"));
    EXPECT_TRUE(file.close());
    EXPECT_FALSE(file.isOpen());
    EXPECT_EQ(contents(path()), "a;\r\nb;\r\n");

    // Reopening appends; an existing file is never truncated.
    ASSERT_TRUE(file.append(path(), "c;\r\n"));
    EXPECT_TRUE(file.close());
    EXPECT_EQ(contents(path()), "a;\r\nb;\r\nc;\r\n");
}

TEST_F(MeasurementFileTest, LargeOutputReachesTheFileWithoutAFlush)
{
    core::MeasurementFile file;
    const QString line = QString(40, u'1') + "\r\n";
    // Rounding down and adding one makes the total pass the buffer size. A line is 42 bytes, so a
    // buffer of 1000 would take 23 + 1 lines, 1008 bytes. The line that crosses the limit must be
    // in the file too.
    const int lines = int(core::MeasurementFile::kBufferBytes / line.size()) + 1;
    for (int i = 0; i < lines; ++i)
        ASSERT_TRUE(file.append(path(), line));
    EXPECT_EQ(contents(path()).size(), qsizetype(lines) * line.size());
}

TEST_F(MeasurementFileTest, DeletedFileIsRecreatedByTheNextLine)
{
    core::MeasurementFile file;
    ASSERT_TRUE(file.append(path(), "a;\r\n"));
    ASSERT_TRUE(file.close());
    ASSERT_TRUE(QFile::remove(path()));
    ASSERT_TRUE(file.append(path(), "b;\r\n"));
    ASSERT_TRUE(file.close());
    EXPECT_EQ(contents(path()), "b;\r\n");
}

TEST_F(MeasurementFileTest, DestructionWritesBufferedLines)
{
    {
        core::MeasurementFile file;
        ASSERT_TRUE(file.append(path(), "last;\r\n"));
    }
    EXPECT_EQ(contents(path()), "last;\r\n");
}

TEST_F(MeasurementFileTest, UnopenableNameWritesNothingAndIsRetried)
{
    core::MeasurementFile file;
    EXPECT_FALSE(file.append(QString(), "x;\r\n"));
    EXPECT_FALSE(file.isOpen());

    // The parent folder does not exist, and append does not create it.
    const QString missing = dir.filePath("later/m.csv");
    EXPECT_FALSE(file.append(missing, "lost;\r\n"));
    EXPECT_FALSE(file.isOpen());
    EXPECT_FALSE(file.errorString().isEmpty());
    EXPECT_FALSE(QFile::exists(missing));

    // The same object is used again, so an earlier failure must not stop it from trying to open
    // the file.
    ASSERT_TRUE(QDir(dir.path()).mkdir("later"));
    EXPECT_TRUE(file.append(missing, "kept;\r\n"));
    EXPECT_TRUE(file.close());
    EXPECT_EQ(contents(missing), "kept;\r\n"); // the refused line was never queued
}

TEST_F(MeasurementFileTest, FullDiskIsReportedAndWritesThroughUntilItRecovers)
{
    if (!QFile::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    core::MeasurementFile file;
    // /dev/full opens normally but fails each write for lack of space, so the error can surface no
    // earlier than the flush.
    EXPECT_TRUE(file.append("/dev/full", "a;\r\n")); // only buffered so far
    EXPECT_FALSE(file.flush());
    EXPECT_FALSE(file.isOpen()); // the failed stream is not used again
    // The line that could not be written is still held after the stream has been closed.
    EXPECT_GT(file.pendingBytes(), 0);

    // While failing, each line is tried at once, so the caller learns about it.
    EXPECT_FALSE(file.append("/dev/full", "b;\r\n"));
    EXPECT_FALSE(file.isOpen());
    EXPECT_FALSE(file.close());
}

} // namespace

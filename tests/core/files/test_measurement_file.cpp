#include "core/files/measurement_file.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "support/file_limit.h"

#include <QThread>

#include <cmath>
#include <limits>
#include <map>

namespace
{

const QDateTime kClock(QDate(2024, 3, 5), QTime(14, 7, 9, 45));

core::MeasurementColumns allColumns()
{
    return {true, true, true, true, true, true};
}

QByteArray contents(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<missing>";
    return f.readAll();
}

TEST(MeasurementLine, ExamplesUnderBothSeparators)
{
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
    EXPECT_EQ(core::buildMeasurementLine(dateTime, QDateTime(QDate(2025, 1, 1), QTime(9, 5, 3, 7)),
                                         1, 0, 0, 0, 0, 0, u'.'),
              "1-1-2025;9:05:03;7;\r\n");

    core::MeasurementColumns position;
    position.position = true;
    EXPECT_EQ(core::buildMeasurementLine(position, kClock, 1, 0, 1234567.0f, 0, 0, 0, u'.'),
              "1.23457E6;\r\n");
    EXPECT_EQ(core::buildMeasurementLine(position, kClock, 1, 0, -2.5f, 0, 0, 0, u'.'), "-3;\r\n");
}

TEST(MeasurementLine, NonFiniteValuesKeepTheFieldCount)
{
    const float nan = std::nanf("");
    const float inf = std::numeric_limits<float>::infinity();
    core::MeasurementColumns values;
    values.number = values.torque = values.position = values.speed = true;
    EXPECT_EQ(core::buildMeasurementLine(values, kClock, 7, nan, inf, -inf, 2, 1, u'.'),
              "7;---;---;---;\r\n");
}

TEST(MeasurementLine, CsvExtensionRule)
{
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
    const int lines = int(core::MeasurementFile::kBufferBytes / line.size()) + 1;
    for (int i = 0; i < lines; ++i)
        ASSERT_TRUE(file.append(path(), line));
    EXPECT_EQ(contents(path()).size(), qsizetype(lines) * line.size());
}

TEST_F(MeasurementFileTest, DeletedFileIsRecreatedByTheNextLine)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "on Windows the name of a file a recording holds open goes only when "
                    "its last handle closes";
#endif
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

TEST_F(MeasurementFileTest, LinesForAFileThatWillNotOpenAreHeldUntilItDoes)
{
    core::MeasurementFile file;
    const QString missing = dir.filePath("later/m.csv");
    EXPECT_FALSE(file.append(missing, "1;\r\n"));
    EXPECT_FALSE(file.isOpen());
    EXPECT_TRUE(file.failing());
    EXPECT_FALSE(file.errorString().isEmpty());
    EXPECT_FALSE(file.append(missing, "2;\r\n"));
    EXPECT_FALSE(file.flush());
    EXPECT_FALSE(QFile::exists(missing));

    ASSERT_TRUE(QDir(dir.path()).mkdir("later"));
    EXPECT_TRUE(file.flush()); // the flush tick, with no new line
    EXPECT_FALSE(file.failing());
    EXPECT_TRUE(file.append(missing, "3;\r\n"));
    EXPECT_TRUE(file.close());
    EXPECT_EQ(contents(missing), "1;\r\n2;\r\n3;\r\n");
    EXPECT_TRUE(file.losses().empty());

    // A file with no name is never written, and its lines are counted when given up.
    EXPECT_FALSE(file.append(QString(), "4;\r\n"));
    file.closeOrGiveUp();
    ASSERT_EQ(file.losses().size(), 1u);
    EXPECT_EQ(file.losses()[0].lines, 1);
    EXPECT_EQ(file.takeLosses().size(), 1u);
    EXPECT_TRUE(file.losses().empty());
}

TEST_F(MeasurementFileTest, FullDiskIsReportedAndWritesThroughUntilItRecovers)
{
    if (!QFile::exists("/dev/full"))
        GTEST_SKIP() << "no /dev/full here";
    core::MeasurementFile file;
    EXPECT_TRUE(file.append("/dev/full", "a;\r\n")); // only buffered so far
    EXPECT_FALSE(file.flush());
    EXPECT_FALSE(file.isOpen()); // the failed stream is not used again
    EXPECT_GT(file.pendingBytes(), 0);

    // While failing, each line is tried at once, so the caller learns about it.
    EXPECT_FALSE(file.append("/dev/full", "b;\r\n"));
    EXPECT_FALSE(file.isOpen());
    EXPECT_FALSE(file.close());
}

TEST(LocalClock, KeepsTheMillisecondsOfTheRealClock)
{
    // Between two readings of the system clock, to the millisecond; a reading
    // that drops the milliseconds falls before the first one (tried again in
    // the rare case that the first reading is on a whole second).
    core::LocalClock clock;
    for (int attempt = 0; attempt < 5; ++attempt) {
        const QTime before = QTime::currentTime();
        QDate date;
        QTime t;
        clock.now(date, t);
        const QTime after = QTime::currentTime();
        if (before.msec() == 0 || after < before)
            continue;
        EXPECT_GE(t, before);
        EXPECT_LE(t, after);
        EXPECT_EQ(date, QDate::currentDate());
        return;
    }
    GTEST_SKIP() << "the clock kept landing on whole seconds";
}

// A disk with room for `room` bytes per file: a write crossing it is cut
// short, the next one refused, as a full disk does.
struct SmallDisk {
    std::map<QString, qint64> room; // files not named here have room for all
    core::MeasurementFile::WriteFunction write()
    {
        return [this](QFile& f, const char* data, qint64 size) -> qint64 {
            const auto it = room.find(f.fileName());
            if (it == room.end())
                return f.write(data, size);
            const qint64 left = it->second - f.size();
            return left <= 0 ? -1 : f.write(data, std::min(size, left));
        };
    }
};

QByteArray numbered(int from, int to)
{
    QByteArray out;
    for (int i = from; i <= to; ++i)
        out += QByteArray::number(i).rightJustified(5, '0') + ";12.35;1500.0;\r\n"; // 21 bytes
    return out;
}

// What a user must see after a full disk: whole lines only, no gap or repeat
// where the space came back, and lines that could not be written counted
// against the file they were recorded for.
TEST_F(MeasurementFileTest, FullDiskTable)
{
    const QString a = dir.filePath("a.csv");
    const QString b = dir.filePath("b.csv");
    struct Case {
        const char* name;
        std::function<void(core::MeasurementFile&, SmallDisk&)> after; // after lines 1..10 into a
        QByteArray inA;
        QByteArray inB;
        qint64 lostFromA;
        qint64 room = 80; // in a: three lines and part of a fourth
    };
    const Case cases[] = {
        {"full then freed",
         [&](core::MeasurementFile& f, SmallDisk& disk) {
             disk.room.clear();
             EXPECT_TRUE(f.flush()); // a flush tick, no line needed
             EXPECT_FALSE(f.failing());
             (void)f.append(a, QString::fromLatin1(numbered(11, 12)));
             EXPECT_TRUE(f.close());
         },
         numbered(1, 12), "", 0},
        {"full until exit", [&](core::MeasurementFile& f, SmallDisk&) { f.closeOrGiveUp(); },
         numbered(1, 3), "", 7},
        {"full then another file",
         [&](core::MeasurementFile& f, SmallDisk&) {
             for (int i = 11; i <= 12; ++i)
                 EXPECT_TRUE(f.append(b, QString::fromLatin1(numbered(i, i))));
             f.closeOrGiveUp();
         },
         numbered(1, 3), numbered(11, 12), 7},
        {"held lines overflow, then freed",
         [&](core::MeasurementFile& f, SmallDisk& disk) {
             f.setHoldLimit(3 * 22 + 5);
             (void)f.append(a, QString::fromLatin1(numbered(11, 11)));
             disk.room.clear();
             EXPECT_TRUE(f.close());
         },
         numbered(1, 3) + numbered(9, 11), "", 5},
        {"room ends right before a line's LF",
         [&](core::MeasurementFile& f, SmallDisk& disk) {
             disk.room.clear();
             (void)f.append(a, QString::fromLatin1(numbered(11, 12)));
             EXPECT_TRUE(f.close());
         },
         numbered(1, 12), "", 0, 4 * 21 - 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(a);
        QFile::remove(b);
        SmallDisk disk;
        disk.room[a] = c.room;
        core::MeasurementFile file;
        file.setWriteFunction(disk.write());
        for (int i = 1; i <= 10; ++i) {
            (void)file.append(a, QString::fromLatin1(numbered(i, i)));
            (void)file.flush();
        }
        EXPECT_TRUE(file.failing());
        EXPECT_EQ(contents(a), numbered(1, 3)); // the cut-off fourth line taken back
        c.after(file, disk);
        EXPECT_EQ(contents(a), c.inA);
        EXPECT_EQ(contents(b), c.inB.isEmpty() ? QByteArray("<missing>") : c.inB);
        qint64 lost = 0;
        for (const auto& loss : file.losses()) {
            EXPECT_EQ(loss.fileName, a);
            EXPECT_FALSE(loss.reason.isEmpty());
            lost += loss.lines;
        }
        EXPECT_EQ(lost, c.lostFromA);
    }
}

// The same with the system's own refusal: a file-size limit in a child process.
TEST_F(MeasurementFileTest, RealShortWritesLeaveWholeLines)
{
    TQRX4_SKIP_WITHOUT_FILE_SIZE_LIMIT();
#ifndef _WIN32
    for (bool freed : {true, false}) {
        SCOPED_TRACE(freed ? "freed" : "full until exit");
        QFile::remove(path());
        const int lost = testing_support::inChildWithFileSizeLimit(80, [&] {
            core::MeasurementFile file;
            for (int i = 1; i <= 10; ++i) {
                (void)file.append(path(), QString::fromLatin1(numbered(i, i)));
                (void)file.flush();
            }
            if (!file.failing())
                return 100;
            if (freed)
                testing_support::setFileSizeLimit(RLIM_INFINITY);
            file.closeOrGiveUp();
            qint64 n = 0;
            for (const auto& loss : file.losses())
                n += loss.lines;
            return int(n);
        });
        EXPECT_EQ(lost, freed ? 0 : 7);
        EXPECT_EQ(contents(path()), freed ? numbered(1, 10) : numbered(1, 3));
    }
#endif
}

// Two recordings into one file would interleave their lines: the second is
// refused for as long as the first records, also while the first has its
// file closed between flushes, and nothing of the first's is lost.
TEST_F(MeasurementFileTest, SecondRecordingIntoTheFileIsRefusedWhileTheFirstRecords)
{
    core::MeasurementFile first, second;
    ASSERT_TRUE(first.append(path(), "1;\r\n"));
    ASSERT_TRUE(first.close());
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i == 0 ? "claimed" : "by a line");
        const bool taken = i == 0 ? second.claim(path()) : second.append(path(), "x;\r\n");
        EXPECT_FALSE(taken);
        EXPECT_TRUE(second.busy());
        EXPECT_EQ(second.errorString(), core::RecordingLock::busyText());
        EXPECT_FALSE(second.isOpen());
    }
    ASSERT_TRUE(first.append(path(), "2;\r\n"));
    ASSERT_TRUE(first.flush());
    EXPECT_FALSE(second.flush()) << "the held line waits";
    EXPECT_EQ(contents(path()), "1;\r\n2;\r\n");

    // The first has ended: the second's held line follows its lines, whole.
    first.closeOrGiveUp();
    EXPECT_TRUE(second.flush());
    EXPECT_FALSE(second.busy());
    second.closeOrGiveUp();
    EXPECT_EQ(contents(path()), "1;\r\n2;\r\nx;\r\n");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"m.csv"});
}

} // namespace

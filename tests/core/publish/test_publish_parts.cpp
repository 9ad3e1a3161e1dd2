#include "core/files/measurement_file.h"
#include "core/files/options_file.h"
#include "core/publish/broker_address.h"
#include "core/publish/payload.h"
#include "core/publish/publish_settings.h"
#include "core/publish/publisher.h"
#include "core/publish/spool.h"
#include "support/file_bytes.h"
#include "support/file_limit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace core;

namespace
{

QString line(const MeasurementColumns& c, int32_t no, float torque)
{
    return buildMeasurementLine(c, QDateTime(QDate(2026, 12, 17), QTime(9, 5, 3, 7)), no, torque,
                                1500.04f, -3.21f, 2, 1, QLatin1Char(','));
}

} // namespace

// The payload is the file's own lines under a header naming their columns;
// a reader finds each line's "No." whatever columns come before it.
TEST(PublishPayload, HeaderNamesTheColumnsAndEachLineGivesItsNumber)
{
    struct Case {
        MeasurementColumns columns;
        const char* header;
    };
    const Case cases[] = {
        {{true, true, true, true, true, true}, "Date;Time;ms;No.;Torque;Position;Speed;\r\n"},
        {{false, false, true, true, false, false}, "No.;Torque;\r\n"},
        {{false, true, true, false, false, true}, "Time;ms;No.;Speed;\r\n"},
        {{true, false, true, false, true, false}, "Date;No.;Position;\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(payloadHeader(c.columns), QByteArray(c.header));
        QByteArray payload = payloadHeader(c.columns);
        for (int no : {41, 42, 1000000})
            payload += line(c.columns, no, 12.3456f).toLocal8Bit();
        DecodedPayload decoded;
        QString error;
        ASSERT_TRUE(decodePayload(payload, decoded, &error)) << error.toStdString();
        ASSERT_EQ(decoded.lines.size(), 3u);
        EXPECT_EQ(decoded.lines[0].number, 41);
        EXPECT_EQ(decoded.lines[2].number, 1000000);
        EXPECT_EQ(decoded.lines[1].text + "\r\n", line(c.columns, 42, 12.3456f).toLocal8Bit());
    }
}

TEST(PublishPayload, RefusesWhatIsNotOurs)
{
    const char* bad[] = {
        "No.;Torque;",                // no line end
        "No.;Pressure;\r\n1;2;\r\n",  // unknown column
        "Torque;No.;\r\n1,00;2;\r\n", // out of the file's order
        "No.;Torque;\r\nx;1,00;\r\n", // no number
        "No.;Torque;\r\n1;1,00;",     // a line cut short
    };
    for (const char* p : bad) {
        DecodedPayload d;
        EXPECT_FALSE(decodePayload(QByteArray(p), d)) << p;
    }
}

TEST(PublishPayload, NumberColumnIsAlwaysPublished)
{
    MeasurementColumns c;
    c.torque = true;
    EXPECT_TRUE(publishedColumns(c).number);
    EXPECT_TRUE(publishedColumns(c).torque);
    EXPECT_FALSE(publishedColumns(c).date);
}

TEST(BrokerAddressTest, ReadsMqttAndMqttsAddresses)
{
    struct Case {
        const char* text;
        bool ok;
        bool tls;
        const char* host;
        int port;
    };
    const Case cases[] = {
        {"mqtt://broker.lab", true, false, "broker.lab", 1883},
        {"mqtts://broker.lab", true, true, "broker.lab", 8883},
        {"mqtt://10.0.0.5:1884", true, false, "10.0.0.5", 1884},
        {"mqtts://[::1]:9000", true, true, "::1", 9000},
        {"http://broker.lab", false, false, "", 0},
        {"mqtt://user:secret@broker.lab", false, false, "", 0}, // no password on a command line
        {"mqtt://broker.lab/topic", false, false, "", 0},
        {"broker.lab", false, false, "", 0},
        {"mqtt://", false, false, "", 0},
        {"mqtt://broker.lab:0", false, false, "", 0},
        {"mqtt://broker.lab:65536", false, false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QString error;
        const auto a = parseBrokerAddress(QString::fromLatin1(c.text), &error);
        ASSERT_EQ(a.has_value(), c.ok) << error.toStdString();
        if (!a)
            continue;
        EXPECT_EQ(a->tls, c.tls);
        EXPECT_EQ(a->host, QString::fromLatin1(c.host));
        EXPECT_EQ(a->port, c.port);
    }
}

// "MqttSpoolMB" bounds the spool in megabytes: read as kilobytes, a short
// outage would give lines up.
TEST(PublishSettingsTest, SpoolBoundIsInMegabytes)
{
    struct Case {
        const char* entry;
        qint64 bytes;
    };
    const Case cases[] = {
        {"", 64ll << 20},
        {"MqttSpoolMB=2\r\n", 2ll << 20},
        {"MqttSpoolMB=1024\r\n", 1ll << 30},
        {"MqttSpoolMB=0\r\n", 64ll << 20},
    };
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("config.ini"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        ASSERT_TRUE(testing_support::storeBytes(ini, QByteArray("[Options]\r\n") + c.entry));
        EXPECT_EQ(readPublishSettings(IniSnapshot(ini)).spoolBytes, c.bytes);
    }
}

// The bench names a topic level of its own and a folder of the collector's:
// nothing hidden ("."), nothing in the collector's own topics ("_").
TEST(PublisherConfigTest, BenchNameIsOneOrdinaryTopicLevel)
{
    struct Case {
        const char* bench;
        bool ok;
    };
    const Case cases[] = {
        {"bench-7", true},     {"Prüfstand 2", true}, {".hidden", false}, {"..", false},
        {"_collector", false}, {"a/b", false},        {"+", false},       {"b#", false},
    };
    PublishSettings settings;
    settings.prefix = QStringLiteral("lab");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bench);
        QString error;
        const auto config =
            publisherConfig(settings, QStringLiteral("mqtt://127.0.0.1"),
                            QString::fromUtf8(c.bench), QStringLiteral("/tmp"), &error);
        EXPECT_EQ(config.has_value(), c.ok) << error.toStdString();
        if (!c.ok) {
            EXPECT_TRUE(error.contains(QString::fromUtf8(c.bench))) << error.toStdString();
        }
    }
}

#ifdef Q_OS_UNIX
// A password file others may read is refused, as ssh refuses such keys.
TEST(PublishCredentials, RefusedWhenOthersMayReadThem)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("mqtt-login"));
    ASSERT_TRUE(testing_support::storeBytes(path, "bench7\r\ns3cret\n"));
    struct Case {
        QFileDevice::Permissions permissions;
        bool ok;
    };
    const Case cases[] = {
        {QFileDevice::ReadOwner | QFileDevice::WriteOwner, true},
        {QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup, false},
        {QFileDevice::ReadOwner | QFileDevice::ReadOther, false},
        {QFileDevice::ReadOwner | QFileDevice::WriteGroup, false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(QFile::setPermissions(path, c.permissions));
        Credentials cr;
        QString error;
        EXPECT_EQ(readCredentials(path, cr, &error), c.ok) << int(c.permissions);
        if (c.ok) {
            EXPECT_EQ(cr.user, QStringLiteral("bench7"));
            EXPECT_EQ(cr.password, QStringLiteral("s3cret"));
        } else {
            EXPECT_TRUE(error.contains(QStringLiteral("chmod 600"))) << error.toStdString();
        }
    }
}
#endif

class SpoolTest : public ::testing::Test
{
  protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("spool/b1.spool")); }
    static QByteArray payload(int i) { return "No.;\r\n" + QByteArray::number(i) + ";\r\n"; }
};

// What the broker did not acknowledge is there again, in order, after a
// restart; what it did is not.
TEST_F(SpoolTest, KeepsWhatTheBrokerHasNotAcknowledgedAcrossARestart)
{
    {
        Spool s(path(), 1 << 20);
        ASSERT_TRUE(s.open(nullptr));
        for (int i = 1; i <= 5; ++i)
            ASSERT_TRUE(s.append("run-a", payload(i), 1));
        s.acknowledge(s.records()[1].id); // out of order: the head waits for the first
        EXPECT_EQ(s.lines(), 5);
        s.acknowledge(s.records()[0].id);
        EXPECT_EQ(s.lines(), 3);
    }
    Spool s(path(), 1 << 20);
    ASSERT_TRUE(s.open(nullptr));
    ASSERT_EQ(s.records().size(), 3u);
    EXPECT_EQ(s.records()[0].payload, payload(3));
    EXPECT_EQ(s.records()[2].payload, payload(5));
    EXPECT_EQ(s.records()[0].run, QByteArray("run-a"));
    // Once all are acknowledged the file starts afresh.
    while (!s.records().empty())
        s.acknowledge(s.records().front().id);
    EXPECT_EQ(QFileInfo(path()).size(), 0);
}

// A record cut short by a crash is dropped; the whole ones before it stay
// and new ones follow them.
// Two instances publishing as one bench would append over each other's
// records: the second is refused until the first lets the spool go.
TEST_F(SpoolTest, SecondSpoolOnTheSameFileIsRefused)
{
    auto first = std::make_unique<Spool>(path(), 1 << 20);
    ASSERT_TRUE(first->open(nullptr));
    ASSERT_TRUE(first->append("run", "one", 1));
    Spool second(path(), 1 << 20);
    QString error;
    EXPECT_FALSE(second.open(&error));
    EXPECT_TRUE(error.contains(QLatin1String("in use"))) << error.toStdString();
    first.reset();
    ASSERT_TRUE(second.open(&error)) << error.toStdString();
    EXPECT_EQ(second.lines(), 1);
}

TEST_F(SpoolTest, RecordCutShortIsDropped)
{
    {
        Spool s(path(), 1 << 20);
        ASSERT_TRUE(s.open(nullptr));
        ASSERT_TRUE(s.append("r", payload(1), 1));
        ASSERT_TRUE(s.append("r", payload(2), 1));
    }
    QFile f(path());
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    f.resize(f.size() - 3);
    f.close();
    {
        Spool s(path(), 1 << 20);
        ASSERT_TRUE(s.open(nullptr));
        ASSERT_EQ(s.records().size(), 1u);
        ASSERT_TRUE(s.append("r", payload(3), 1));
    }
    Spool s(path(), 1 << 20);
    ASSERT_TRUE(s.open(nullptr));
    ASSERT_EQ(s.records().size(), 2u);
    EXPECT_EQ(s.records()[1].payload, payload(3));
}

// Each record is on the disk when append() returns: a kill right after it
// loses nothing.
TEST_F(SpoolTest, AppendedRecordIsOnTheDiskAtOnce)
{
    Spool s(path(), 1 << 20);
    ASSERT_TRUE(s.open(nullptr));
    ASSERT_TRUE(s.append("run-a", payload(1), 1, 1));
    ASSERT_TRUE(s.append("run-a", payload(2), 1, 2));
    const QByteArray onDisk = testing_support::storedBytes(path());
    EXPECT_TRUE(onDisk.endsWith("run-a" + payload(2) + "\n")) << onDisk.constData();
    EXPECT_EQ(onDisk.count("TQS1 "), 2);
}

// A head saved for a file that was emptied afterwards (the program ended
// before the new head was written) is past the file's end: every record
// there is new and is sent.
TEST_F(SpoolTest, HeadPastTheEndOfTheFileReadsTheWholeFile)
{
    {
        Spool s(path(), 1 << 20);
        ASSERT_TRUE(s.open(nullptr));
        for (int i = 1; i <= 3; ++i)
            ASSERT_TRUE(s.append("r", payload(i), 1, i));
    }
    const qint64 size = QFileInfo(path()).size();
    ASSERT_TRUE(testing_support::storeBytes(path() + QStringLiteral(".head"),
                                            QByteArray::number(size + 100)));
    {
        Spool s(path(), 1 << 20);
        ASSERT_TRUE(s.open(nullptr));
        ASSERT_EQ(s.records().size(), 3u);
        EXPECT_EQ(s.records().front().payload, payload(1));
        ASSERT_TRUE(s.append("r", payload(4), 1, 4));
    }
    Spool s(path(), 1 << 20);
    ASSERT_TRUE(s.open(nullptr));
    ASSERT_EQ(s.records().size(), 4u);
    EXPECT_EQ(s.records().back().payload, payload(4));
}

// A full spool gives up its oldest lines and counts them.
TEST_F(SpoolTest, FullSpoolGivesUpTheOldestAndCountsThem)
{
    std::size_t kept = 0;
    QByteArray oldest;
    {
        Spool s(path(), 200);
        ASSERT_TRUE(s.open(nullptr));
        for (int i = 1; i <= 20; ++i)
            (void)s.append("r", payload(i), 2);
        EXPECT_LE(s.bytes(), 200);
        EXPECT_GT(s.givenUp(), 0);
        EXPECT_EQ(s.givenUp() + s.lines(), 40);
        EXPECT_EQ(s.records().back().payload, payload(20));
        kept = s.records().size();
        oldest = s.records().front().payload;
    }
    // The file holds the same records as memory.
    Spool again(path(), 200);
    ASSERT_TRUE(again.open(nullptr));
    ASSERT_EQ(again.records().size(), kept);
    EXPECT_EQ(again.records().front().payload, oldest);
}

// A disk that fills up in the middle of a record (a write cut short, then
// refused): append() says so, the record is cut back, and once there is room
// again the records that follow are read at the next open, whole and in order.
TEST_F(SpoolTest, FullDiskLeavesNoTornRecordBehind)
{
    TQRX4_SKIP_WITHOUT_FILE_SIZE_LIMIT();
#ifndef _WIN32
    // The child's exit status: how many of the first 100 records were taken.
    const int taken = testing_support::inChildWithFileSizeLimit(1000, [&] {
        Spool s(path(), 1 << 20);
        if (!s.open(nullptr))
            return 255;
        int ok = 0;
        for (int i = 1; i <= 100; ++i) {
            if (s.append("run-a", payload(i), 1, i)) {
                if (ok != i - 1)
                    return 254; // taken after one was refused: the file has a hole
                ++ok;
            } else if (s.errorString().isEmpty()) {
                return 253;
            }
        }
        testing_support::setFileSizeLimit(RLIM_INFINITY); // room again
        for (int i = 101; i <= 103; ++i)
            if (!s.append("run-a", payload(i), 1, i))
                return 252;
        return ok;
    });
    ASSERT_GT(taken, 0);
    ASSERT_LT(taken, 100);
    Spool s(path(), 1 << 20);
    ASSERT_TRUE(s.open(nullptr));
    std::vector<QByteArray> expected;
    for (int i = 1; i <= taken; ++i)
        expected.push_back(payload(i));
    for (int i = 101; i <= 103; ++i)
        expected.push_back(payload(i));
    std::vector<QByteArray> read;
    for (const Spool::Record& r : s.records())
        read.push_back(r.payload);
    EXPECT_EQ(read, expected);
    // And the file holds them alone: no bytes of a record cut short between.
    QByteArray whole;
    for (const QByteArray& p : expected)
        whole += "TQS1 5 " + QByteArray::number(p.size()) + " 1 " + p.mid(6, p.size() - 9) +
                 "\nrun-a" + p + '\n';
    EXPECT_EQ(testing_support::storedBytes(path()), whole);
#endif
}

// The collector's word lets records go only when it can be true: of a run
// the spool has, up to what was sent of it. A forged "No." or run never
// costs a bench its spooled lines.
TEST_F(SpoolTest, CollectorsWordLetsGoOnlyWhatWasSent)
{
    struct Case {
        const char* run;
        int64_t number;
        bool trusted;
        qint64 linesLeft;
    };
    // A former run's records 10 and 20 (read at open: it may have sent
    // them), this run's 5, 10 and 15, of which 5 and 10 were sent.
    const Case cases[] = {
        {"r2", 10, true, 1},  {"r2", 5, true, 2},          {"r1", 20, true, 3},
        {"r1", 10, true, 4},  {"r0", 99, true, 5}, // older than all: nothing to let go
        {"r2", 15, false, 5}, {"r2", 999999999, false, 5}, {"r1", 21, false, 5},
        {"r9", 1, false, 5}, // a run it never had, sorting after all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.run) + " " + std::to_string(c.number));
        QFile::remove(path());
        QFile::remove(path() + QStringLiteral(".head"));
        {
            Spool former(path(), 1 << 20, true);
            ASSERT_TRUE(former.open(nullptr));
            ASSERT_TRUE(former.append("r1", payload(10), 1, 10));
            ASSERT_TRUE(former.append("r1", payload(20), 1, 20));
        }
        Spool s(path(), 1 << 20, true);
        ASSERT_TRUE(s.open(nullptr));
        for (int no : {5, 10, 15})
            ASSERT_TRUE(s.append("r2", payload(no), 1, no));
        s.sent(s.records()[2].id);
        s.sent(s.records()[3].id);
        EXPECT_EQ(s.collected(c.run, c.number), c.trusted);
        EXPECT_EQ(s.lines(), c.linesLeft);
    }
}

#include "core/files/measurement_file.h"
#include "core/publish/broker_address.h"
#include "core/publish/payload.h"
#include "core/publish/publish_settings.h"
#include "core/publish/spool.h"
#include "support/file_bytes.h"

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
        "No.;Torque;",                       // no line end
        "No.;Pressure;\r\n1;2;\r\n",         // unknown column
        "Torque;No.;\r\n1,00;2;\r\n",        // out of the file's order
        "No.;Torque;\r\nx;1,00;\r\n",        // no number
        "No.;Torque;\r\n1;1,00;",            // a line cut short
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

// A full spool gives up its oldest lines and counts them.
TEST_F(SpoolTest, FullSpoolGivesUpTheOldestAndCountsThem)
{
    std::size_t kept = 0;
    QByteArray oldest;
    {
        Spool s(path(), 200);
        ASSERT_TRUE(s.open(nullptr));
        for (int i = 1; i <= 20; ++i)
            s.append("r", payload(i), 2);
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

// Publishing and collecting through a real broker: Debian's mosquitto,
// started by each test on a port of its own and stopped at its end.
#include "support/aedes_broker.h"
#include "support/lab_publisher.h"
#include "support/mosquitto_broker.h"
#include "support/raw_mqtt_client.h"
#include "support/wait.h"

#include "core/files/measurement_file.h"
#include "core/publish/collector.h"
#include "core/publish/payload.h"
#include "core/publish/publisher.h"

#include <mosquitto.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>

#include <climits>
#include <future>

using namespace core;
using testing_support::AedesBroker;
using testing_support::MosquittoBroker;
using testing_support::RawClient;
using testing_support::runNow;
using testing_support::waitPolling;

namespace
{

const QDate kDay(2026, 12, 17);

MeasurementColumns columns()
{
    MeasurementColumns c;
    c.date = c.time = c.number = c.torque = true;
    return c;
}

// Line `no` of a bench, as its measurement file has it.
QString benchLine(int no)
{
    return buildMeasurementLine(columns(), QDateTime(kDay, QTime(0, 0).addMSecs(no * 10)), no,
                                float(no % 1000) / 8.0f, 0, 0, 3, 1, QLatin1Char('.'));
}

QByteArray benchLines(int from, int to)
{
    QByteArray all;
    for (int i = from; i <= to; ++i)
        all += benchLine(i).toLocal8Bit();
    return all;
}

// An MQTT 5 server of a few lines that answers every QoS 1 message with the
// reason code it is given: no reason mosquitto gives on its own is
// "unspecified error" (128).
class AnsweringServer
{
  public:
    explicit AnsweringServer(int reason) : reason_(reason)
    {
        std::promise<int> port;
        std::future<int> known = port.get_future();
        thread_ = std::thread([this, &port] { run(port); });
        port_ = known.get();
    }
    ~AnsweringServer()
    {
        stop_ = true;
        thread_.join();
    }
    QString url() const { return QStringLiteral("mqtt://127.0.0.1:%1").arg(port_); }

  private:
    void run(std::promise<int>& port)
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        port.set_value(server.serverPort());
        std::unique_ptr<QTcpSocket> client;
        QByteArray in;
        while (!stop_) {
            if (server.waitForNewConnection(client ? 0 : 20)) {
                client.reset(server.nextPendingConnection());
                in.clear();
            }
            if (!client)
                continue;
            client->waitForReadyRead(20);
            in += client->readAll();
            for (;;) {
                // Fixed header: type and flags, then the remaining length in 7-bit groups.
                int length = 0, i = 1;
                for (int shift = 0; i < in.size() && i < 5; ++i, shift += 7) {
                    length |= (uchar(in[i]) & 0x7f) << shift;
                    if (!(uchar(in[i]) & 0x80))
                        break;
                }
                if (i >= in.size() || in.size() < i + 1 + length)
                    break;
                const uchar type = uchar(in[0]);
                const QByteArray body = in.mid(i + 1, length);
                in.remove(0, i + 1 + length);
                if (type >> 4 == 1) { // CONNECT: accepted
                    client->write(QByteArray::fromHex("2003000000"));
                } else if (type >> 4 == 3 && ((type >> 1) & 3) == 1) { // PUBLISH, QoS 1
                    const int topicLength = (uchar(body[0]) << 8) | uchar(body[1]);
                    client->write(QByteArray::fromHex("4003") + body.mid(2 + topicLength, 2) +
                                  char(reason_));
                } else if (type >> 4 == 12) { // PINGREQ
                    client->write(QByteArray::fromHex("d000"));
                }
            }
            client->flush();
            if (client->state() == QAbstractSocket::UnconnectedState)
                client.reset();
        }
    }

    int reason_;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class Lab : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!MosquittoBroker::available())
            GTEST_SKIP() << "mosquitto is not installed (scripts/install-deps installs it)";
        ASSERT_TRUE(dir.isValid());
    }

    bool startBroker(MosquittoBroker::Options options = {})
    {
        QDir().mkpath(dir.filePath(QStringLiteral("broker")));
        broker = std::make_unique<MosquittoBroker>(dir.filePath(QStringLiteral("broker")), options);
        return broker->start();
    }

    BrokerLogin login(const QString& url = QString()) const
    {
        BrokerLogin l;
        l.address = *parseBrokerAddress(url.isEmpty() ? broker->url() : url);
        return l;
    }

    Publisher::Config publisherConfig(const QString& bench, const QString& url = QString()) const
    {
        Publisher::Config c = testing_support::labPublisherConfig(dir, bench);
        c.login = login(url);
        return c;
    }

    Collector::Config collectorConfig(const QString& url = QString()) const
    {
        Collector::Config c;
        c.login = login(url);
        c.prefix = QStringLiteral("lab");
        c.folder = dir.filePath(QStringLiteral("collected"));
        c.clientId = QStringLiteral("test-collector");
        c.firstRetryMs = 50;
        c.lastRetryMs = 400;
        c.flushMs = 100;
        return c;
    }

    QByteArray collected(const QString& bench) const
    {
        QFile f(Collector::fileName(dir.filePath(QStringLiteral("collected")), bench, kDay));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    static qint64 linesOf(const Collector& c, const QString& bench)
    {
        return countsOf(c, bench).lines;
    }

    static Collector::BenchCounts countsOf(const Collector& c, const QString& bench)
    {
        for (const auto& b : c.counts())
            if (b.bench == bench)
                return b;
        return {};
    }

    QByteArray stateOf(const QString& bench) const
    {
        QFile f(dir.filePath(QStringLiteral("collected/%1/.collected").arg(bench)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    static void add(Publisher& p, int from, int to)
    {
        const QByteArray header = payloadHeader(publishedColumns(columns()));
        for (int i = from; i <= to; ++i)
            p.add(header, benchLine(i));
    }

    // Lines `from`..`to` at about a line per millisecond.
    static void feed(Publisher& p, int from, int to)
    {
        for (int i = from; i <= to; i += 10) {
            add(p, i, std::min(to, i + 9));
            QThread::msleep(10);
        }
    }

    // Waits until the collector wrote `count` lines of `bench`, or 20 s.
    static bool collects(const Collector& c, const QString& bench, qint64 count)
    {
        return waitPolling([&] { return linesOf(c, bench) >= count; }, 20000);
    }

    QTemporaryDir dir;
    std::unique_ptr<MosquittoBroker> broker;
};

} // namespace

// The bench's lines arrive in the collector's file of the bench and day
// exactly as the bench's file has them; status and meter are retained.
TEST_F(Lab, LinesArriveInTheCollectorsFileOnceAndInOrder)
{
    ASSERT_TRUE(startBroker());
    Collector collector(collectorConfig());
    ASSERT_TRUE(collector.start(nullptr));
    ASSERT_TRUE(waitPolling([&] { return collector.connected(); }));
    Publisher a(publisherConfig(QStringLiteral("bench-a"))),
        b(publisherConfig(QStringLiteral("bench-b")));
    ASSERT_TRUE(a.start(nullptr));
    ASSERT_TRUE(b.start(nullptr));
    a.setMeter("firmware=1.23\n");
    feed(a, 1, 300);
    add(b, 1, 50);
    ASSERT_TRUE(collects(collector, QStringLiteral("bench-a"), 300));
    ASSERT_TRUE(collects(collector, QStringLiteral("bench-b"), 50));
    EXPECT_EQ(a.status().link, Publisher::Link::Connected);
    EXPECT_TRUE(waitPolling([&] { return a.status().spooled == 0; }));
    a.stop(2000);
    collector.stop();
    EXPECT_EQ(collected(QStringLiteral("bench-a")), benchLines(1, 300));
    EXPECT_EQ(collected(QStringLiteral("bench-b")), benchLines(1, 50));
    for (const auto& c : collector.counts()) {
        EXPECT_EQ(c.missing, 0) << c.bench.toStdString();
        EXPECT_EQ(c.repeated, 0) << c.bench.toStdString();
    }
    // Retained: a reader that comes later learns the state at once.
    QProcess sub;
    sub.start(QStringLiteral("mosquitto_sub"),
              {QStringLiteral("-p"), QString::number(broker->port()), QStringLiteral("-h"),
               QStringLiteral("127.0.0.1"), QStringLiteral("-t"), QStringLiteral("lab/+/status"),
               QStringLiteral("-t"), QStringLiteral("lab/+/meter"), QStringLiteral("-v"),
               QStringLiteral("-W"), QStringLiteral("1")});
    if (sub.waitForFinished(5000)) {
        const QByteArray out = sub.readAllStandardOutput();
        EXPECT_TRUE(out.contains("lab/bench-a/status offline")) << out.constData();
        EXPECT_TRUE(out.contains("lab/bench-b/status online")) << out.constData();
        EXPECT_TRUE(out.contains("lab/bench-a/meter firmware=1.23")) << out.constData();
    }
}

// The broker goes away in the middle of a run and comes back: nothing is
// lost and nothing written twice, with its persistence and without, after a
// clean stop and after a kill.
TEST_F(Lab, BrokerRestartLosesNothingAndDuplicatesNothing)
{
    struct Case {
        const char* name;
        bool persistence;
        bool kill;
    };
    const Case cases[] = {
        {"persistence, stopped", true, false},
        {"persistence, killed", true, true},
        {"no persistence, stopped", false, false},
        {"no persistence, killed", false, true},
    };
    int caseNo = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString bench = QStringLiteral("bench-%1").arg(++caseNo);
        MosquittoBroker::Options options;
        options.persistence = c.persistence;
        ASSERT_TRUE(startBroker(options));
        Collector collector(collectorConfig());
        ASSERT_TRUE(collector.start(nullptr));
        ASSERT_TRUE(waitPolling([&] { return collector.connected(); }));
        Publisher p(publisherConfig(bench));
        ASSERT_TRUE(p.start(nullptr));
        feed(p, 1, 400);
        if (c.kill)
            broker->kill();
        else
            broker->stop();
        feed(p, 401, 700); // while it is away
        EXPECT_TRUE(waitPolling([&] { return p.status().link != Publisher::Link::Connected; }));
        EXPECT_GT(p.status().spooled, 0);
        ASSERT_TRUE(broker->start());
        feed(p, 701, 1000);
        EXPECT_TRUE(collects(collector, bench, 1000));
        p.stop(2000);
        QThread::msleep(200); // repeats would come now
        collector.stop();
        EXPECT_EQ(collected(bench), benchLines(1, 1000));
        for (const auto& b : collector.counts()) {
            if (b.bench == bench) {
                EXPECT_EQ(b.missing, 0);
            }
        }
        broker->stop();
    }
}

// Lines spooled while no broker answered survive a restart of the program
// and go out first, with the run they were recorded in; the new run's
// lines (numbered from 1 again) follow.
TEST_F(Lab, ProgramRestartSendsWhatWasSpooled)
{
    ASSERT_TRUE(startBroker());
    Collector collector(collectorConfig());
    ASSERT_TRUE(collector.start(nullptr));
    ASSERT_TRUE(waitPolling([&] { return collector.connected(); }));
    broker->stop(); // the broker is away before the bench starts
    {
        Publisher p(publisherConfig(QStringLiteral("b")));
        ASSERT_TRUE(p.start(nullptr));
        add(p, 1, 250);
        ASSERT_TRUE(waitPolling([&] { return p.status().spooled == 250; }));
        p.stop(0);
    }
    ASSERT_TRUE(broker->start());
    Publisher p(publisherConfig(QStringLiteral("b")));
    ASSERT_TRUE(p.start(nullptr));
    add(p, 1, 100);
    EXPECT_TRUE(collects(collector, QStringLiteral("b"), 350))
        << linesOf(collector, QStringLiteral("b")) << " "
        << Publisher::statusText(p.status()).toStdString() << " "
        << collector.takeEvents().join(QLatin1Char('|')).toStdString();
    p.stop(2000);
    collector.stop();
    EXPECT_EQ(collected(QStringLiteral("b")), benchLines(1, 250) + benchLines(1, 100));
}

// A subscriber that stops reading holds up neither the bench nor the collector.
TEST_F(Lab, SlowSubscriberHoldsUpNobody)
{
    ASSERT_TRUE(startBroker());
    mosquitto_lib_init();
    mosquitto* slow = mosquitto_new("slow-reader", true, nullptr);
    ASSERT_EQ(mosquitto_connect(slow, "127.0.0.1", broker->port(), 60), MOSQ_ERR_SUCCESS);
    ASSERT_EQ(mosquitto_subscribe(slow, nullptr, "lab/#", 1), MOSQ_ERR_SUCCESS);
    mosquitto_loop(slow, 100, 1); // then it reads nothing more
    Collector collector(collectorConfig());
    ASSERT_TRUE(collector.start(nullptr));
    ASSERT_TRUE(waitPolling([&] { return collector.connected(); }));
    Publisher p(publisherConfig(QStringLiteral("b")));
    ASSERT_TRUE(p.start(nullptr));
    add(p, 1, 5000);
    EXPECT_TRUE(collects(collector, QStringLiteral("b"), 5000));
    EXPECT_TRUE(waitPolling([&] { return p.status().spooled == 0; }));
    p.stop(1000);
    collector.stop();
    EXPECT_EQ(collected(QStringLiteral("b")), benchLines(1, 5000));
    mosquitto_destroy(slow);
}

// A wrong password is refused by the broker, said with the broker's reason,
// and the lines wait in the spool.
TEST_F(Lab, WrongPasswordIsRefusedAndLinesWait)
{
    MosquittoBroker::Options options;
    options.users = {QStringLiteral("bench:right")};
    ASSERT_TRUE(startBroker(options));
    Publisher::Config config = publisherConfig(QStringLiteral("b"));
    config.login.credentials = Credentials{QStringLiteral("bench"), QStringLiteral("wrong")};
    Publisher p(config);
    ASSERT_TRUE(p.start(nullptr));
    add(p, 1, 20);
    ASSERT_TRUE(waitPolling([&] { return p.status().link == Publisher::Link::Refused; }));
    const Publisher::Status s = p.status();
    EXPECT_TRUE(Publisher::statusText(s).startsWith(QStringLiteral("refused by the broker: ")))
        << Publisher::statusText(s).toStdString();
    EXPECT_FALSE(s.reason.isEmpty());
    EXPECT_TRUE(waitPolling([&] { return p.status().spooled == 20; }));
    p.stop(0);

    // The right one: the waiting lines go.
    config.login.credentials = Credentials{QStringLiteral("bench"), QStringLiteral("right")};
    Collector::Config cc = collectorConfig();
    cc.login.credentials = config.login.credentials;
    Collector collector(cc);
    ASSERT_TRUE(collector.start(nullptr));
    ASSERT_TRUE(waitPolling([&] { return collector.connected(); }));
    Publisher again(config);
    ASSERT_TRUE(again.start(nullptr));
    EXPECT_TRUE(collects(collector, QStringLiteral("b"), 20));
    again.stop(1000);
    collector.stop();
    EXPECT_EQ(collected(QStringLiteral("b")), benchLines(1, 20));
}

// mqtts: the broker's certificate is checked against the CA file, its host
// name included, unless that check is turned off by name.
TEST_F(Lab, TlsChecksTheBrokersCertificateAndName)
{
    const QString d = dir.path();
    auto openssl = [&](const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(d);
        p.start(QStringLiteral("openssl"), args);
        return p.waitForFinished(20000) && p.exitCode() == 0;
    };
    const QStringList ec = {
        QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
        QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    auto makeCa = [&](const QString& name) {
        return openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ec +
                       QStringList{QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                                   QStringLiteral("-out"), name + QStringLiteral(".crt"),
                                   QStringLiteral("-days"), QStringLiteral("1"),
                                   QStringLiteral("-subj"), QStringLiteral("/CN=") + name});
    };
    ASSERT_TRUE(makeCa(QStringLiteral("lab-ca")));
    ASSERT_TRUE(makeCa(QStringLiteral("other-ca")));
    // The broker's certificate names 127.0.0.1 as its address, not "localhost".
    QFile ext(dir.filePath(QStringLiteral("ext.cnf")));
    ASSERT_TRUE(ext.open(QIODevice::WriteOnly));
    ext.write("subjectAltName=IP:127.0.0.1\n");
    ext.close();
    ASSERT_TRUE(openssl(QStringList{QStringLiteral("req")} + ec +
                        QStringList{QStringLiteral("-keyout"), QStringLiteral("broker.key"),
                                    QStringLiteral("-out"), QStringLiteral("broker.csr"),
                                    QStringLiteral("-subj"), QStringLiteral("/CN=broker")}));
    ASSERT_TRUE(openssl(
        {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
         QStringLiteral("broker.csr"), QStringLiteral("-CA"), QStringLiteral("lab-ca.crt"),
         QStringLiteral("-CAkey"), QStringLiteral("lab-ca.key"), QStringLiteral("-CAcreateserial"),
         QStringLiteral("-out"), QStringLiteral("broker.crt"), QStringLiteral("-days"),
         QStringLiteral("1"), QStringLiteral("-extfile"), QStringLiteral("ext.cnf")}));
    MosquittoBroker::Options options;
    options.certFile = dir.filePath(QStringLiteral("broker.crt"));
    options.keyFile = dir.filePath(QStringLiteral("broker.key"));
    ASSERT_TRUE(startBroker(options));
    const int port = broker->port();

    struct Case {
        const char* name;
        QString host;
        const char* ca;
        bool skipHostCheck;
        bool delivered;
    };
    const Case cases[] = {
        {"the lab's CA, its address", QStringLiteral("127.0.0.1"), "lab-ca.crt", false, true},
        {"another CA", QStringLiteral("127.0.0.1"), "other-ca.crt", false, false},
        {"another CA, host check off", QStringLiteral("127.0.0.1"), "other-ca.crt", true, false},
        {"a name the certificate does not have", QStringLiteral("localhost"), "lab-ca.crt", false,
         false},
        {"that name with the host check off", QStringLiteral("localhost"), "lab-ca.crt", true,
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Publisher::Config config = publisherConfig(QStringLiteral("tls-%1").arg(++n));
        config.login = login(QStringLiteral("mqtts://%1:%2").arg(c.host).arg(port));
        config.login.caFile = dir.filePath(QString::fromLatin1(c.ca));
        config.login.skipHostCheck = c.skipHostCheck;
        config.keepUntilCollected = false; // no collector here: the broker's word counts
        Publisher p(config);
        ASSERT_TRUE(p.start(nullptr));
        add(p, 1, 10);
        if (c.delivered) {
            EXPECT_TRUE(waitPolling([&] { return p.status().delivered == 10; }))
                << Publisher::statusText(p.status()).toStdString();
        } else {
            EXPECT_TRUE(waitPolling([&] { return p.status().link == Publisher::Link::Away; }));
            QThread::msleep(300);
            EXPECT_EQ(p.status().delivered, 0);
            EXPECT_EQ(p.status().spooled, 10);
        }
        p.stop(0);
    }
}

// What arrives from the network is written only when the review reads it as
// a measurement line of its header, with a "No." its run can have reached;
// the rest is counted per bench and said once, cut short.
TEST_F(Lab, OnlyMeasurementLinesAreWritten)
{
    ASSERT_TRUE(startBroker());
    Collector collector(collectorConfig());
    ASSERT_TRUE(collector.start(nullptr));
    ASSERT_TRUE(waitPolling([&] { return collector.connected(); }));
    RawClient raw(broker->port(), "not-a-bench");
    ASSERT_TRUE(raw.ok());
    const QByteArray header = payloadHeader(publishedColumns(columns()));
    // "D-M-YYYY;H:MM:SS;ms;No.;Torque;", line 2's fields.
    const QList<QByteArray> f = benchLine(2).toLocal8Bit().trimmed().split(';');
    auto line = [&](const QByteArray& date, const QByteArray& no, const QByteArray& torque) {
        return date + ';' + f[1] + ';' + f[2] + ';' + no + ';' + torque + ";\r\n";
    };
    const QByteArray big(10 * 1024 * 1024, 'x');
    const QByteArray future = "20991231T235959000-7e57";
    struct Case {
        const char* name;
        QByteArray payload;
        QByteArray run; // empty: a run of now
        int rejected;
    };
    const Case cases[] = {
        {"a NUL byte",
         header + line(f[0], "2",
                       QByteArray("0.2\0"
                                  "5",
                                  5)),
         {},
         1},
        {"a text field", header + line(f[0], "2", "abc"), {}, 1},
        {"a spreadsheet formula", header + line(f[0], "2", "=cmd|x"), {}, 1},
        {"a bare LF",
         header + line(f[0], "2", f[4]).replace(";\r\n", ";\n" + f[0] + ";\r\n"),
         {},
         1},
        {"two fields", header + f[0] + ";2;\r\n", {}, 1},
        {"eleven fields", header + line(f[0], "2", f[4] + ";1;2;3;4;5;6"), {}, 1},
        {"a header without No.",
         "Date;Time;ms;Torque;\r\n" + f[0] + ';' + f[1] + ';' + f[2] + ";1.5;\r\n",
         {},
         1},
        {"a negative No.", header + line(f[0], "-2", f[4]), {}, 1},
        {"the date 99-99-2026", header + line("99-99-2026", "2", f[4]), {}, 1},
        {"a No. the run cannot have reached", header + line(f[0], "999999999", f[4]), {}, 1},
        {"a run that starts in 2099", header + line(f[0], "2", f[4]), future, 1},
        {"no run", header + line(f[0], "2", f[4]), "-", 1},
        {"a field of 10 MB", header + line(f[0], "2", big), {}, 1},
        {"a line of 10 MB without its No.", header + big + "\r\n" + line(f[0], "2", f[4]), {}, 2},
        {"two bad lines in one message",
         header + line(f[0], "2", "x") + line(f[0], "2", "y"),
         {},
         2},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString bench = QStringLiteral("bad-%1").arg(++n);
        const QByteArray topic = QStringLiteral("lab/%1/measurements").arg(bench).toUtf8();
        const QByteArray run = runNow();
        ASSERT_TRUE(raw.publish(topic, header + benchLine(1).toLocal8Bit(), run));
        ASSERT_TRUE(raw.publish(topic, c.payload,
                                c.run.isEmpty() ? run
                                : c.run == "-"  ? QByteArray()
                                                : c.run));
        ASSERT_TRUE(raw.publish(topic, header + benchLine(2).toLocal8Bit(), run));
        ASSERT_TRUE(collects(collector, bench, 2));
        const Collector::BenchCounts counts = countsOf(collector, bench);
        EXPECT_EQ(counts.rejected, c.rejected);
        EXPECT_EQ(counts.missing, 0);
        EXPECT_EQ(counts.repeated, 0);
        EXPECT_TRUE(waitPolling([&] { return stateOf(bench) == run + " 1-2\n"; }))
            << stateOf(bench).constData();
    }
    collector.stop();
    n = 0;
    const QStringList events = collector.takeEvents();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString bench = QStringLiteral("bad-%1").arg(++n);
        EXPECT_EQ(collected(bench), benchLines(1, 2));
        // Once, then (at the end) how often it came again.
        const QStringList said =
            events.filter(QStringLiteral("Bench %1: lines not written").arg(bench));
        EXPECT_EQ(said.size() - said.filter(QStringLiteral("times more")).size(), 1);
    }
    for (const QString& e : events)
        EXPECT_LT(e.size(), 300) << e.left(300).toStdString();
}

// Lines sent again into a gap are written, not dropped as repeats; the gap
// count goes down; the bench is told nothing past a gap.
TEST_F(Lab, LinesSentAgainFillAGap)
{
    ASSERT_TRUE(startBroker());
    Collector collector(collectorConfig());
    ASSERT_TRUE(collector.start(nullptr));
    ASSERT_TRUE(waitPolling([&] { return collector.connected(); }));
    RawClient raw(broker->port(), "bench");
    ASSERT_TRUE(raw.ok());
    const QByteArray header = payloadHeader(publishedColumns(columns()));
    const QByteArray run = runNow();
    const QByteArray topic = "lab/gap/measurements";
    ASSERT_TRUE(raw.publish(topic, header + benchLines(1, 3), run));
    ASSERT_TRUE(raw.publish(topic, header + benchLines(7, 9), run));
    ASSERT_TRUE(collects(collector, QStringLiteral("gap"), 6));
    EXPECT_EQ(countsOf(collector, QStringLiteral("gap")).missing, 3);
    // On the disk, and kept as two stretches: a restart keeps the gap open.
    EXPECT_TRUE(waitPolling([&] { return stateOf(QStringLiteral("gap")) == run + " 1-3 7-9\n"; }))
        << stateOf(QStringLiteral("gap")).constData();
    ASSERT_TRUE(raw.publish(topic, header + benchLines(2, 6), run));
    ASSERT_TRUE(collects(collector, QStringLiteral("gap"), 9));
    EXPECT_TRUE(waitPolling([&] { return stateOf(QStringLiteral("gap")) == run + " 1-9\n"; }));
    collector.stop();
    const Collector::BenchCounts counts = countsOf(collector, QStringLiteral("gap"));
    EXPECT_EQ(counts.missing, 0);
    EXPECT_EQ(counts.repeated, 2);
    EXPECT_EQ(collected(QStringLiteral("gap")),
              benchLines(1, 3) + benchLines(7, 9) + benchLines(4, 6));
}

// A collector that comes back under another session (its broker forgot it,
// or it is another collector into the folder) gets what the benches sent
// while it was away: kept until collected, it is sent again.
TEST_F(Lab, ACollectorComingBackGetsWhatItMissed)
{
    ASSERT_TRUE(startBroker());
    Publisher p(publisherConfig(QStringLiteral("b")));
    {
        Collector first(collectorConfig());
        ASSERT_TRUE(first.start(nullptr));
        ASSERT_TRUE(waitPolling([&] { return first.connected(); }));
        ASSERT_TRUE(p.start(nullptr));
        add(p, 1, 100);
        ASSERT_TRUE(collects(first, QStringLiteral("b"), 100));
        ASSERT_TRUE(waitPolling([&] { return p.status().spooled == 0; }));
    }
    add(p, 101, 200);
    ASSERT_TRUE(waitPolling([&] { return p.status().spooled == 100; }));
    Collector::Config config = collectorConfig();
    config.clientId = QStringLiteral("another-collector");
    Collector second(config);
    ASSERT_TRUE(second.start(nullptr));
    EXPECT_TRUE(collects(second, QStringLiteral("b"), 100));
    EXPECT_TRUE(waitPolling([&] { return p.status().spooled == 0; }));
    p.stop(1000);
    second.stop();
    EXPECT_EQ(collected(QStringLiteral("b")), benchLines(1, 200));
}

// Lines the collector cannot write are not confirmed: the bench keeps them
// until they are on the disk.
TEST_F(Lab, LinesNotWrittenAreNotConfirmed)
{
    ASSERT_TRUE(startBroker());
    // A file where the bench's folder would go.
    const QString blocker = dir.filePath(QStringLiteral("collected/b"));
    QDir().mkpath(dir.filePath(QStringLiteral("collected")));
    {
        QFile f(blocker);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    Collector collector(collectorConfig());
    ASSERT_TRUE(collector.start(nullptr));
    ASSERT_TRUE(waitPolling([&] { return collector.connected(); }));
    Publisher p(publisherConfig(QStringLiteral("b")));
    ASSERT_TRUE(p.start(nullptr));
    add(p, 1, 20);
    QStringList events;
    ASSERT_TRUE(waitPolling([&] {
        events += collector.takeEvents();
        return !events.filter(QStringLiteral("Bench b: cannot write")).isEmpty();
    }));
    // A flush or two later, the bench still has every line.
    QThread::msleep(500);
    EXPECT_EQ(p.status().spooled, 20);
    ASSERT_TRUE(QFile::remove(blocker));
    EXPECT_TRUE(waitPolling([&] { return p.status().spooled == 0; }));
    p.stop(1000);
    collector.stop();
    EXPECT_EQ(collected(QStringLiteral("b")), benchLines(1, 20));
    events += collector.takeEvents();
    // Said once, with how often it came again.
    EXPECT_EQ(events.filter(QStringLiteral("Bench b: cannot write")).size(), 2)
        << events.join('|').toStdString();
}

// The state is replaced whole or not at all: a replacement the system
// refuses leaves the former state as it was, and is said.
TEST_F(Lab, StateIsReplacedWholeOrNotAtAll)
{
    ASSERT_TRUE(startBroker());
    std::atomic<bool> refuse{false};
    Collector::Config config = collectorConfig();
    config.stateSteps.rename = [&](const QString& from, const QString& to, QString* error) {
        if (refuse) {
            *error = QStringLiteral("No space left on device");
            return false;
        }
        return renameOver(from, to, error);
    };
    Collector collector(config);
    ASSERT_TRUE(collector.start(nullptr));
    ASSERT_TRUE(waitPolling([&] { return collector.connected(); }));
    RawClient raw(broker->port(), "bench");
    ASSERT_TRUE(raw.ok());
    const QByteArray header = payloadHeader(publishedColumns(columns()));
    const QByteArray run = runNow();
    ASSERT_TRUE(raw.publish("lab/s/measurements", header + benchLines(1, 3), run));
    ASSERT_TRUE(waitPolling([&] { return stateOf(QStringLiteral("s")) == run + " 1-3\n"; }));
    refuse = true;
    ASSERT_TRUE(raw.publish("lab/s/measurements", header + benchLines(4, 6), run));
    QStringList events;
    ASSERT_TRUE(waitPolling([&] {
        events += collector.takeEvents();
        return !events.filter(QStringLiteral("cannot keep what was collected")).isEmpty();
    }));
    EXPECT_EQ(stateOf(QStringLiteral("s")), run + " 1-3\n");
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("collected/s")))
                  .entryList(QDir::Files | QDir::Hidden)
                  .size(),
              2)
        << "a partial state left beside the file";
    refuse = false;
    ASSERT_TRUE(raw.publish("lab/s/measurements", header + benchLines(7, 7), run));
    EXPECT_TRUE(waitPolling([&] { return stateOf(QStringLiteral("s")) == run + " 1-7\n"; }));
}

// Two benches publishing under one name: each run is kept apart (no line of
// one is taken for a repeat of the other's), and the collector says so.
TEST_F(Lab, TwoBenchesWithOneNameAreKeptApartAndSaid)
{
    ASSERT_TRUE(startBroker());
    Collector collector(collectorConfig());
    ASSERT_TRUE(collector.start(nullptr));
    ASSERT_TRUE(waitPolling([&] { return collector.connected(); }));
    Publisher::Config ca = publisherConfig(QStringLiteral("twin"));
    ca.keepUntilCollected = false; // the collector's word is for one bench, not two
    Publisher::Config cb = ca;
    cb.spoolPath = dir.filePath(QStringLiteral("spool/other-host.spool"));
    Publisher a(ca);
    Publisher b(cb);
    ASSERT_TRUE(a.start(nullptr));
    ASSERT_TRUE(b.start(nullptr));
    for (int i = 1; i <= 60; i += 10) {
        add(a, i, i + 9);
        ASSERT_TRUE(waitPolling([&] {
            return linesOf(collector, QStringLiteral("twin")) >= 2 * i + 8;
        })) << linesOf(collector, QStringLiteral("twin"))
            << collector.takeEvents().join('|').toStdString()
            << Publisher::statusText(a.status()).toStdString()
            << Publisher::statusText(b.status()).toStdString();
        add(b, i, i + 9);
        ASSERT_TRUE(
            waitPolling([&] { return linesOf(collector, QStringLiteral("twin")) >= 2 * i + 18; }));
    }
    a.stop(1000);
    b.stop(1000);
    collector.stop();
    const Collector::BenchCounts counts = countsOf(collector, QStringLiteral("twin"));
    EXPECT_EQ(counts.lines, 120);
    EXPECT_EQ(counts.missing, 0);
    EXPECT_EQ(counts.repeated, 0);
    EXPECT_TRUE(counts.interleaved);
    ASSERT_EQ(counts.runs.size(), 2u);
    for (const Collector::RunCounts& r : counts.runs) {
        EXPECT_EQ(r.lines, 60);
        EXPECT_EQ(r.missing, 0);
    }
    EXPECT_EQ(
        collector.takeEvents().filter(QStringLiteral("two benches publish under this name")).size(),
        1);
}

// A second collector with the same client id takes the session: the first
// says that the broker took its connection away.
TEST_F(Lab, ACollectorSaysWhenTheBrokerTakesItsConnection)
{
    ASSERT_TRUE(startBroker());
    Collector first(collectorConfig());
    ASSERT_TRUE(first.start(nullptr));
    ASSERT_TRUE(waitPolling([&] { return first.connected(); }));
    Collector::Config config = collectorConfig();
    config.folder = dir.filePath(QStringLiteral("elsewhere"));
    Collector second(config);
    ASSERT_TRUE(second.start(nullptr));
    QStringList events;
    EXPECT_TRUE(waitPolling([&] {
        events += first.takeEvents();
        return !events.filter(QStringLiteral("Broker lost: ")).isEmpty();
    })) << events.join('|').toStdString();
    second.stop();
    first.stop();
    // Into one folder, a second collector is refused.
    Collector third(collectorConfig());
    ASSERT_TRUE(third.start(nullptr));
    Collector fourth(collectorConfig());
    QString error;
    EXPECT_FALSE(fourth.start(&error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Another collector is collecting into")))
        << error.toStdString();
}

// A message is delivered when the broker's acknowledgement says so; one with
// an error reason is kept and the refusal said.
TEST_F(Lab, OnlyAnAcknowledgementWithoutErrorDelivers)
{
    struct Case {
        int reason;
        bool delivered;
    };
    const Case cases[] = {
        {0, true}, {16 /* no matching subscribers */, true}, {128, false}, {135, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        AnsweringServer server(c.reason);
        Publisher::Config config =
            publisherConfig(QStringLiteral("ack-%1").arg(c.reason), server.url());
        config.keepUntilCollected = false;
        Publisher p(config);
        ASSERT_TRUE(p.start(nullptr));
        add(p, 1, 30);
        if (c.delivered) {
            EXPECT_TRUE(waitPolling([&] {
                return p.status().delivered == 30 && p.status().spooled == 0;
            })) << Publisher::statusText(p.status()).toStdString();
        } else {
            EXPECT_TRUE(waitPolling([&] { return p.status().link == Publisher::Link::Refused; }))
                << Publisher::statusText(p.status()).toStdString();
            EXPECT_EQ(p.status().delivered, 0);
            EXPECT_EQ(p.status().spooled, 30);
        }
        p.stop(0);
    }
}

#ifdef Q_OS_UNIX
// Messages sent and not acknowledged when the broker died go again on the
// next connection; an acknowledgement there is for that connection's
// messages only.
TEST_F(Lab, MessagesInFlightWhenTheBrokerDiesGoAgain)
{
    ASSERT_TRUE(startBroker());
    Publisher::Config config = publisherConfig(QStringLiteral("inflight"));
    config.keepUntilCollected =
        false; // the broker's word counts: no collector to call the records back
    Publisher p(config);
    ASSERT_TRUE(p.start(nullptr));
    ASSERT_TRUE(waitPolling([&] { return p.status().link == Publisher::Link::Connected; }));
    broker->pause(); // takes the messages into its socket and acknowledges none
    feed(p, 1, 500);
    QThread::msleep(500); // the last batches go out too
    broker->kill();
    ASSERT_TRUE(broker->start());
    EXPECT_TRUE(waitPolling([&] { return p.status().delivered == 500 && p.status().spooled == 0; }))
        << Publisher::statusText(p.status()).toStdString() << ", " << p.status().delivered
        << " delivered";
    p.stop(0);
}
#endif

// Stopping while the broker is away ends at once: the drain time is for a
// broker that is taking the lines, not one that is not there.
TEST_F(Lab, StopWhileTheBrokerIsAwayDoesNotWaitOutTheDrainTime)
{
    QDir().mkpath(dir.filePath(QStringLiteral("broker")));
    broker = std::make_unique<MosquittoBroker>(dir.filePath(QStringLiteral("broker")),
                                               MosquittoBroker::Options{});
    // At a port nobody listens on.
    Publisher::Config config = publisherConfig(QStringLiteral("away"), broker->url());
    config.keepUntilCollected = false;
    Publisher p(config);
    ASSERT_TRUE(p.start(nullptr));
    add(p, 1, 20);
    ASSERT_TRUE(waitPolling(
        [&] { return p.status().link == Publisher::Link::Away && p.status().spooled == 20; }));
    std::future<void> stopped = std::async(std::launch::async, [&] { p.stop(INT_MAX); });
    const bool prompt = stopped.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    EXPECT_TRUE(prompt) << "stop() waits out the drain time with no broker to drain to";
    if (!prompt) {
        ASSERT_TRUE(broker->start()); // lets it drain and end
    }
    stopped.get();
    EXPECT_EQ(p.status().spooled, 20);
}

// Kept until collected, a bench lets its lines go on the collector's word
// only when that word can be true: a forged "No." far ahead, or a run the
// bench never had, lets nothing go; the real collector then gets every line.
TEST_F(Lab, ForgedConfirmationsLetNoLineGo)
{
    ASSERT_TRUE(startBroker());
    Publisher p(publisherConfig(QStringLiteral("b")));
    ASSERT_TRUE(p.start(nullptr));
    // Another client of the broker says it, as any may that the broker's rules let.
    mosquitto_lib_init();
    mosquitto* forger = mosquitto_new("forger", true, nullptr);
    ASSERT_EQ(mosquitto_connect(forger, "127.0.0.1", broker->port(), 60), MOSQ_ERR_SUCCESS);
    auto forge = [&](const QByteArray& text) {
        int mid = 0;
        const int rc = mosquitto_publish(forger, &mid, "lab/b/collected", int(text.size()),
                                         text.constData(), 1, false);
        for (int i = 0; i < 10; ++i)
            mosquitto_loop(forger, 20, 1);
        return rc;
    };
    ASSERT_TRUE(waitPolling([&] { return p.status().link == Publisher::Link::Connected; }));
    add(p, 1, 50);
    ASSERT_TRUE(waitPolling([&] { return p.status().spooled == 50; }));
    // Taken for a collector's hello: the lines go to the broker, and stay spooled.
    ASSERT_EQ(forge(p.run() + " 999999999"), 0);
    ASSERT_TRUE(waitPolling([&] { return p.status().delivered == 50; }));
    ASSERT_EQ(forge(p.run() + " 999999999"), 0);
    ASSERT_EQ(forge("99991231T235959999-ffff 1"), 0);
    ASSERT_EQ(forge(p.run() + " 51"), 0);
    EXPECT_TRUE(waitPolling([&] { return p.status().untrusted == 4; })) << p.status().untrusted;
    EXPECT_EQ(p.status().spooled, 50);
    EXPECT_TRUE(Publisher::statusText(p.status()).contains(QStringLiteral("not trusted")));
    mosquitto_destroy(forger);

    Collector collector(collectorConfig());
    ASSERT_TRUE(collector.start(nullptr));
    EXPECT_TRUE(collects(collector, QStringLiteral("b"), 50));
    EXPECT_TRUE(waitPolling([&] { return p.status().spooled == 0; }));
    p.stop(1000);
    collector.stop();
    EXPECT_EQ(collected(QStringLiteral("b")), benchLines(1, 50));
}

// A broker of MQTT 3.1.1 only (Aedes, which keeps nothing across a restart):
// bench and collector speak 3.1.1 to it, each message's run travels in its
// topic, and with keep-until-collected a restart of the broker loses nothing;
// a restart of the bench's program starts a run of its own.
TEST_F(Lab, Mqtt311BrokerLosesNothing)
{
    const QString missing = AedesBroker::missing();
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString() << " (scripts/install-deps installs it)";
    AedesBroker aedes;
    ASSERT_TRUE(aedes.start());
    Collector collector(collectorConfig(aedes.url()));
    ASSERT_TRUE(collector.start(nullptr));
    ASSERT_TRUE(waitPolling([&] { return collector.connected(); }))
        << collector.linkText().toStdString();
    const Publisher::Config config = publisherConfig(QStringLiteral("old"), aedes.url());
    {
        Publisher p(config);
        ASSERT_TRUE(p.start(nullptr));
        feed(p, 1, 300);
        ASSERT_TRUE(collects(collector, QStringLiteral("old"), 300))
            << Publisher::statusText(p.status()).toStdString();
        EXPECT_EQ(p.status().protocol, mqtt::Protocol::V311);
        EXPECT_TRUE(Publisher::statusText(p.status()).contains(QStringLiteral("MQTT 3.1.1")));
        aedes.stop();
        feed(p, 301, 500); // while it is away
        ASSERT_TRUE(aedes.start());
        feed(p, 501, 700);
        EXPECT_TRUE(collects(collector, QStringLiteral("old"), 700))
            << Publisher::statusText(p.status()).toStdString();
        EXPECT_TRUE(waitPolling([&] { return p.status().spooled == 0; }));
        p.stop(2000);
    }
    Publisher again(config);
    ASSERT_TRUE(again.start(nullptr));
    add(again, 1, 50);
    EXPECT_TRUE(collects(collector, QStringLiteral("old"), 750));
    again.stop(2000);
    collector.stop();
    EXPECT_EQ(collected(QStringLiteral("old")), benchLines(1, 700) + benchLines(1, 50));
    for (const auto& b : collector.counts())
        EXPECT_EQ(b.missing, 0) << b.bench.toStdString();
}

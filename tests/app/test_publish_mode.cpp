// tqrx4-pc --record ... --publish and tqrx4-pc --collect, as separate
// programs through Debian's mosquitto on a port of the test's own.
#include "support/lab_publisher.h"
#include "support/mosquitto_broker.h"
#include "support/program_run.h"
#include "support/raw_mqtt_client.h"
#include "support/wait.h"

#include "core/files/measurement_file.h"
#include "core/publish/collector.h"
#include "core/publish/payload.h"
#include "core/publish/publisher.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using testing_support::MosquittoBroker;
using testing_support::RawClient;
using testing_support::waitPolling;

namespace
{

// A file that does not exist yet reads as empty, so the polling below can begin before the
// collector has created it.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The date written into the lines made here, and so the day in the name of the file that
// collected() reads. It does not depend on the machine's clock.
const QDate kDay(2026, 12, 17);

core::MeasurementColumns columns()
{
    core::MeasurementColumns c;
    c.date = c.time = c.number = c.torque = true;
    return c;
}

QByteArray benchLines(int from, int to)
{
    QByteArray all;
    for (int i = from; i <= to; ++i)
        all += core::buildMeasurementLine(columns(), QDateTime(kDay, QTime(0, 0).addMSecs(i * 10)),
                                          i, float(i % 1000) / 8.0f, 0, 0, 3, 1, QLatin1Char('.'))
                   .toLocal8Bit();
    return all;
}

// The program in a folder of its own, with a config.ini beside it.
class PublishMode : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!MosquittoBroker::available())
            GTEST_SKIP() << "mosquitto is not installed (scripts/install-deps installs it)";
        ASSERT_TRUE(dir.isValid());
        program = dir.filePath(QStringLiteral("tqrx4-pc"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(TQRX4_PC_BINARY), program));
        // Adds the owner's execute right to whatever rights the copy has, instead of replacing
        // them.
        QFile(program).setPermissions(QFile::permissions(program) | QFileDevice::ExeOwner);
        QFile ini(dir.filePath(QStringLiteral("config.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Options]\r\nMqttPrefix=lab\r\nMqttKeepUntilCollected=1\r\n");
    }
    // GoogleTest calls this after a skipped or failed SetUp too, when the collector was never
    // started, hence the look at its state. A collector still running after a failed assertion is
    // killed here, before its folder is removed.
    void TearDown() override
    {
        if (collector.state() != QProcess::NotRunning) {
            collector.kill();
            collector.waitForFinished(5000);
        }
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        return env;
    }

    // `launcher`: a command and its arguments that start the program.
    int run(const QStringList& args, QString* err = nullptr, QByteArray* out = nullptr,
            const QStringList& launcher = {})
    {
        // Returns the exit code, or -1 when the program crashed, could not start or did not end
        // within 30 seconds. After a failed wait, err and out are left as they were.
        QProcess p;
        p.setProcessEnvironment(environment());
        // With a launcher the program's path and its arguments follow the launcher's own. For
        // "/bin/sh full-disk.sh" the path becomes $1, so the script's exec "$@" starts the program
        // with its arguments.
        if (launcher.isEmpty())
            p.start(program, args);
        else
            p.start(launcher.first(), launcher.mid(1) + QStringList{program} + args);
        if (!p.waitForFinished(30000))
            return -1;
        if (err)
            *err = QString::fromLocal8Bit(p.readAllStandardError());
        if (out)
            *out = p.readAllStandardOutput();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // Starts `tqrx4-pc --collect` into DIR/lab, through `shell` when given
    // (a command that ends with exec "$0" "$@"); waits for its first word.
    bool startCollector(const QString& url, const QString& shell = QString())
    {
        collector.setProcessEnvironment(environment());
        // waitForReadyRead() heeds the current read channel only, and the collector's first word
        // comes on standard error.
        collector.setReadChannel(QProcess::StandardError);
        const QStringList args = {QStringLiteral("--collect"), url, QStringLiteral("--folder"),
                                  dir.filePath(QStringLiteral("lab"))};
        // After "sh -c COMMAND" the next argument becomes $0 and the rest "$@", so the program's
        // path comes first. Ending the command with exec keeps the process the same one, and
        // terminate() and kill() reach the collector, not a shell in front of it.
        if (shell.isEmpty())
            collector.start(program, args);
        else
            collector.start(QStringLiteral("/bin/sh"),
                            QStringList{QStringLiteral("-c"), shell, program} + args);
        // True means that the collector has said something, not that it has reached a broker: this
        // also succeeds for a port where nobody listens. The text is not read here and stays in
        // the buffer for the test.
        return collector.waitForStarted() && collector.waitForReadyRead(10000);
    }

    // The url must be a valid broker address, because the parse result is used without a check.
    core::Publisher::Config publisherConfig(const QString& url, const QString& bench) const
    {
        core::Publisher::Config c = testing_support::labPublisherConfig(dir, bench);
        c.login.address = *core::parseBrokerAddress(url);
        return c;
    }

    // Holds only the file of kDay, so it suits lines made by benchLines() and not a recording,
    // which has the date of the run.
    QByteArray collected(const QString& bench) const
    {
        return readAll(core::Collector::fileName(dir.filePath(QStringLiteral("lab")), bench, kDay));
    }

    // Replaces the whole config.ini, so the MqttKeepUntilCollected entry from SetUp is gone unless
    // the caller passes it again. The file is closed on return, before the program is started.
    void writeOptions(const QByteArray& entries)
    {
        QFile ini(dir.filePath(QStringLiteral("config.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write("[Options]\r\nMqttPrefix=lab\r\n" + entries);
    }

    // Declared before the collector and so destroyed after it: the folder is removed only when the
    // process object is gone.
    QTemporaryDir dir;
    QString program;
    QProcess collector;
};

} // namespace

// What the bench records arrives in the collector's file of the bench and
// the day exactly once and in order: the same bytes when the file has "No.",
// and the same lines with "No." added when it has not.
TEST_F(PublishMode, RecordedLinesArriveInTheCollectorsFile)
{
    QDir().mkpath(dir.filePath(QStringLiteral("broker")));
    MosquittoBroker broker(dir.filePath(QStringLiteral("broker")), {});
    ASSERT_TRUE(broker.start());
    collector.setProcessEnvironment(environment());
    collector.setReadChannel(QProcess::StandardError);
    collector.start(program, {QStringLiteral("--collect"), broker.url(), QStringLiteral("--folder"),
                              dir.filePath(QStringLiteral("lab"))});
    ASSERT_TRUE(collector.waitForStarted());
    ASSERT_TRUE(collector.waitForReadyRead(10000)); // "Collecting ..."

    struct Case {
        const char* bench;
        const char* columns;
        bool number;
    };
    // One recording has the column the collector's file needs and one lacks it. Each has a bench
    // name, and so a folder, of its own, which lets both go through the same collector.
    const Case cases[] = {{"with-no", "date,time,no,torque,speed", true},
                          {"without-no", "date,torque", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bench);
        const QString csv = dir.filePath(QString::fromLatin1(c.bench) + QStringLiteral(".csv"));
        QString err;
        ASSERT_EQ(
            run({QStringLiteral("--simulate"), QStringLiteral("--record"), csv,
                 QStringLiteral("--columns"), QString::fromLatin1(c.columns),
                 QStringLiteral("--duration"), QStringLiteral("2"), QStringLiteral("--publish"),
                 broker.url(), QStringLiteral("--bench"), QString::fromLatin1(c.bench)},
                &err),
            0)
            << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("left in the spool"))) << err.toStdString();
        const QByteArray recorded = readAll(csv);
        // Guards the comparison below, which two empty results would pass as well.
        ASSERT_GT(recorded.count('\n'), 100);
        // Each day of the recording has its file (a run across midnight has two).
        const QString folder = dir.filePath(QStringLiteral("lab/") + QString::fromLatin1(c.bench));
        // Hides the fixture's collected(), which knows only the file of kDay. This one joins all
        // the bench's .csv files in the order of their names.
        auto collected = [&] {
            QByteArray all;
            const QStringList files =
                QDir(folder).entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name);
            for (const QString& f : files)
                all += readAll(QDir(folder).filePath(f));
            return all;
        };
        QByteArray expected = recorded;
        if (!c.number) {
            // Date;No.;Torque; from Date;Torque;, numbered from 1.
            QList<QByteArray> lines = recorded.split('\n');
            // The recording ends with a newline, so split() leaves an empty last piece; kept, it
            // would become a numbered line that nobody recorded.
            lines.removeLast();
            expected.clear();
            int no = 0;
            for (const QByteArray& l : lines) {
                // The first semicolon is used twice, once to end the date and once to begin the
                // rest: "D;T;" with the number 1 becomes "D;" + "1" + ";T;", which is "D;1;T;".
                const qsizetype semi = l.indexOf(';');
                expected += l.left(semi + 1) + QByteArray::number(++no) + l.mid(semi) + '\n';
            }
        }
        // The wait looks at the size alone, with >= so that surplus lines end it too; the
        // comparison after it then finds any difference.
        EXPECT_TRUE(testing_support::waitPolling(
            [&] { return collected().size() >= expected.size(); }, 15000));
        EXPECT_EQ(collected(), expected);
    }
    // A polite end, unlike kill(): the collector must finish with status 0 and put its summary on
    // standard error, which is read once the process has ended.
    collector.terminate();
    ASSERT_TRUE(collector.waitForFinished(10000));
    EXPECT_EQ(collector.exitCode(), 0);
    const QString summary = QString::fromLocal8Bit(collector.readAllStandardError());
    EXPECT_TRUE(summary.contains(QStringLiteral("Bench with-no: "))) << summary.toStdString();
    // The blank before the 0 matters: without it "10 missing" would match as well.
    EXPECT_TRUE(summary.contains(QStringLiteral(" 0 missing, 0 repeated")))
        << summary.toStdString();
}

TEST_F(PublishMode, WrongUseIsAUsageError)
{
    // The fault in each set lies in the arguments alone, so no broker is started. Each is run with
    // --simulate in front, which keeps a real device out of it.
    const QStringList cases[] = {
        {QStringLiteral("--collect"), QStringLiteral("mqtt://127.0.0.1:1")}, // no --folder
        {QStringLiteral("--folder"), dir.path()},                            // no --collect
        {QStringLiteral("--bench"), QStringLiteral("b1")},                   // no --publish
        {QStringLiteral("--record"), QStringLiteral("-"), QStringLiteral("--publish"),
         QStringLiteral("http://broker")}, // not mqtt
        {QStringLiteral("--record"), QStringLiteral("-"), QStringLiteral("--publish"),
         QStringLiteral("mqtt://user:pw@broker")}, // password in sight
        {QStringLiteral("--record"), QStringLiteral("-"), QStringLiteral("--publish"),
         QStringLiteral("mqtt://broker"), QStringLiteral("--bench"),
         QStringLiteral("a/b")}, // two levels
        {QStringLiteral("--collect"), QStringLiteral("mqtt://broker"), QStringLiteral("--folder"),
         dir.path(), QStringLiteral("--publish"), QStringLiteral("mqtt://broker")},
    };
    for (const QStringList& args : cases) {
        QString err;
        // 2 is the status for wrong use. A set that was accepted and kept running would come back
        // from run() as -1 after its timeout.
        EXPECT_EQ(run(QStringList{QStringLiteral("--simulate")} + args, &err), 2)
            << args.join(' ').toStdString();
        EXPECT_FALSE(err.isEmpty());
    }
}

// Killed and started again, the collector loses no line and writes none
// twice: lines it had taken and not yet written come again from the
// bench, and fill the gap behind the later ones the broker kept for it.
TEST_F(PublishMode, ACollectorKilledAndStartedAgainLosesNothing)
{
    QDir().mkpath(dir.filePath(QStringLiteral("broker")));
    MosquittoBroker broker(dir.filePath(QStringLiteral("broker")), {});
    ASSERT_TRUE(broker.start());
    ASSERT_TRUE(startCollector(broker.url()));
    // The bench is a Publisher inside the test and not a second program, so that the test decides
    // which numbers are sent and when.
    core::Publisher p(publisherConfig(broker.url(), QStringLiteral("k")));
    ASSERT_TRUE(p.start(nullptr));
    const QByteArray header = core::payloadHeader(core::publishedColumns(columns()));
    // Adds the lines one at a time and rests 10 ms after every tenth. A thousand lines thus take
    // at least a second, and the collector is at work on them while they are still being added.
    auto feed = [&](int from, int to) {
        for (int i = from; i <= to; ++i) {
            p.add(header, QString::fromLocal8Bit(benchLines(i, i)));
            if (i % 10 == 0)
                QThread::msleep(10);
        }
    };
    feed(1, 1000);
    collector.kill(); // SIGKILL: its buffered lines and unsaid numbers die with it
    ASSERT_TRUE(collector.waitForFinished(10000));
    // These thousand are added while no collector runs, so they have to wait until the next one
    // starts.
    feed(1001, 2000);
    ASSERT_TRUE(startCollector(broker.url()));
    feed(2001, 3000);
    const QByteArray expected = benchLines(1, 3000);
    // Reaching the size does not prove the content, since a repeated line would count too. That is
    // settled after both sides have stopped.
    EXPECT_TRUE(waitPolling(
        [&] { return collected(QStringLiteral("k")).size() >= expected.size(); }, 60000));
    // The spool has to be empty before the bench is stopped; lines still in it would show that the
    // bench has not been relieved of them.
    EXPECT_TRUE(waitPolling([&] { return p.status().spooled == 0; }, 60000));
    p.stop(1000);
    collector.terminate();
    ASSERT_TRUE(collector.waitForFinished(10000));
    const QByteArray got = collected(QStringLiteral("k"));
    // Every line once: in order but for those that filled the gap.
    QList<QByteArray> lines = got.split('\n'), wanted = expected.split('\n');
    // Sorting takes the order out of the comparison but keeps repeats: a line written twice gives
    // one entry too many and a lost one gives one too few. Both texts end with a newline, so the
    // empty last piece is on both sides.
    std::sort(lines.begin(), lines.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(lines.size(), wanted.size());
    EXPECT_TRUE(lines == wanted);
    const QString summary = QString::fromLocal8Bit(collector.readAllStandardError());
    EXPECT_TRUE(summary.contains(QStringLiteral("Bench k: "))) << summary.toStdString();
    // Only the missing lines must be 0 here. Repeats are not checked in the summary, since the
    // bench may send lines again after the kill; what counts is that the file has them once.
    EXPECT_TRUE(summary.contains(QStringLiteral(" 0 missing"))) << summary.toStdString();
}

// Hundreds of bench names (one line each, from anyone who may publish) use
// up none of the collector's file handles: another bench's lines reach its
// file while the collector runs, and each name's line is written.
TEST_F(PublishMode, ManyBenchNamesDoNotUseUpTheCollectorsFiles)
{
    QDir().mkpath(dir.filePath(QStringLiteral("broker")));
    MosquittoBroker broker(dir.filePath(QStringLiteral("broker")), {});
    ASSERT_TRUE(broker.start());
    // The limit of 64 open files is set in the shell and stays in force through exec, so it holds
    // for the collector alone and not for the test.
    ASSERT_TRUE(startCollector(broker.url(), QStringLiteral("ulimit -n 64 && exec \"$0\" \"$@\"")));
    RawClient raw(broker.port(), "many-names");
    ASSERT_TRUE(raw.ok());
    // Its hello follows its subscriptions: once it is heard, nothing sent is missed.
    ASSERT_TRUE(raw.subscribe("lab/_collector/online"));
    ASSERT_TRUE(waitPolling([&] { return !raw.received().isEmpty(); }));
    const QByteArray header = core::payloadHeader(core::publishedColumns(columns()));
    const QByteArray run = testing_support::runNow();
    // More than twice the 64 handles allowed, so a file kept open for each name would run out long
    // before the last one.
    const int names = 150;
    for (int i = 0; i < names; ++i)
        ASSERT_TRUE(raw.publish(QStringLiteral("lab/fake-%1/measurements").arg(i).toUtf8(),
                                header + benchLines(1, 1), run));
    // Sent after all the other names, when a shortage of handles would already be felt. Its file
    // is waited for before terminate(), so writing it only at shutdown is not enough.
    ASSERT_TRUE(raw.publish("lab/victim/measurements", header + benchLines(1, 50), run));
    EXPECT_TRUE(waitPolling(
        [&] { return collected(QStringLiteral("victim")) == benchLines(1, 50); }, 30000));
    collector.terminate();
    ASSERT_TRUE(collector.waitForFinished(10000));
    const QString err = QString::fromLocal8Bit(collector.readAllStandardError());
    EXPECT_FALSE(err.contains(QStringLiteral("Too many open files")))
        << err.left(2000).toStdString();
    // The single lines are looked at after the collector has ended, so they may have been written
    // as late as its shutdown.
    for (int i = 0; i < names; ++i)
        EXPECT_EQ(collected(QStringLiteral("fake-%1").arg(i)), benchLines(1, 1)) << i;
}

// The broker away: said once, not on every look at it.
TEST_F(PublishMode, TheCollectorSaysTheBrokerIsAwayOnce)
{
    // Listening on port 0 lets the system choose a free port. Closing the socket again leaves a
    // number that was free a moment ago, so connecting to it should be refused.
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    const QString url = QStringLiteral("mqtt://127.0.0.1:%1").arg(probe.serverPort());
    probe.close(); // nobody there
    ASSERT_TRUE(startCollector(url));
    QByteArray err;
    // Each read removes what it returns, so the pieces are joined in err; the message may come in
    // more than one of them.
    ASSERT_TRUE(waitPolling([&] {
        collector.waitForReadyRead(50);
        err += collector.readAllStandardError();
        return err.contains("Broker: ");
    }));
    // Its looks come four times a second; a few seconds of them.
    QThread::msleep(3000);
    collector.terminate();
    ASSERT_TRUE(collector.waitForFinished(10000));
    err += collector.readAllStandardError();
    // Counted over the collector's whole life. Three seconds at four looks a second are about 12
    // looks, so a message for each would give about 12 here.
    EXPECT_EQ(err.count("Broker: "), 1) << err.constData();
}

// A login the collector cannot use is a usage error, as a wrong URL is; a
// second collector into one folder cannot write there.
TEST_F(PublishMode, CollectorsRefusedAtStart)
{
    const QString open = dir.filePath(QStringLiteral("open-credentials"));
    {
        QFile f(open);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("user\npassword\n");
        // The content is a proper login, a user and a password on two lines, so only the read
        // right for others can be the reason for the refusal.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    }
    struct Case {
        const char* name;
        QString credentials;
    };
    const Case cases[] = {
        {"no such credentials file", dir.filePath(QStringLiteral("missing"))},
        {"credentials others may read", open},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile ini(dir.filePath(QStringLiteral("config.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write("[Options]\r\nMqttPrefix=lab\r\nMqttCredentials=" + c.credentials.toUtf8() +
                  "\r\n");
        // Must be closed before run(), because the program reads config.ini at its start and would
        // otherwise find buffered text missing.
        ini.close();
        QString err;
        // Nobody listens at port 1, but that alone does not end a collector. Status 2 therefore
        // comes from the credentials; had they been accepted, run() would time out and return -1.
        EXPECT_EQ(run({QStringLiteral("--collect"), QStringLiteral("mqtt://127.0.0.1:1"),
                       QStringLiteral("--folder"), dir.filePath(QStringLiteral("lab"))},
                      &err),
                  2)
            << err.toStdString();
    }
    // Written anew without MqttCredentials; with the last case's entry still there, both
    // collectors below would stop at the login and never get to the folder.
    QFile ini(dir.filePath(QStringLiteral("config.ini")));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ini.write("[Options]\r\nMqttPrefix=lab\r\n");
    ini.close();
    // The first collector holds the folder even without a broker. The test relies on the folder
    // being claimed by the time startCollector() hears the first word.
    ASSERT_TRUE(startCollector(QStringLiteral("mqtt://127.0.0.1:1")));
    QString err;
    // Status 4, not 2: the arguments are right, but the folder cannot be written to by a second
    // collector.
    EXPECT_EQ(run({QStringLiteral("--collect"), QStringLiteral("mqtt://127.0.0.1:1"),
                   QStringLiteral("--folder"), dir.filePath(QStringLiteral("lab"))},
                  &err),
              4);
    EXPECT_TRUE(err.contains(QStringLiteral("Another collector is collecting into")))
        << err.toStdString();
}

// The broker rules the manual gives: a bench writes only its own topics,
// neither another bench's lines nor the collector's word to a bench.
TEST_F(PublishMode, TheManualsBrokerRulesKeepEachBenchToItsTopics)
{
    // The manual's acl_file example, for the prefix "lab".
    const QString man = QString::fromUtf8(readAll(QStringLiteral(TQRX4_MAN_PAGE)));
    // The markers are roff comments in the page around the example. Renaming or moving them there
    // breaks this test.
    const qsizetype begin = man.indexOf(QStringLiteral(".\\\" acl_file example: begin"));
    const qsizetype end = man.indexOf(QStringLiteral(".\\\" acl_file example: end"));
    ASSERT_GE(begin, 0);
    ASSERT_GT(end, begin);
    QString acl;
    for (const QString& line : man.mid(begin, end - begin).split(QLatin1Char('\n'))) {
        // Lines with a leading dot are roff requests, the begin marker among them, and do not
        // belong to the rules. In the others "\-" becomes a plain hyphen and the prefix is
        // changed, so "tqrx4/a" ends as "lab/a".
        if (!line.startsWith(QLatin1Char('.')))
            acl += QString(line)
                       .replace(QStringLiteral("\\-"), QStringLiteral("-"))
                       .replace(QStringLiteral("tqrx4/"), QStringLiteral("lab/")) +
                   QLatin1Char('\n');
    }
    // Makes sure that rules were really found between the markers before a broker is started with
    // them.
    ASSERT_TRUE(acl.contains(QStringLiteral("user collector"))) << acl.toStdString();
    const QString aclFile = dir.filePath(QStringLiteral("acl"));
    {
        QFile f(aclFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(acl.toUtf8());
    }
    QDir().mkpath(dir.filePath(QStringLiteral("broker")));
    MosquittoBroker::Options options;
    // Each entry is a name and a password with a colon between them; the names have to be those
    // the manual's rules speak of.
    options.users = {QStringLiteral("collector:c"), QStringLiteral("bench-a:a"),
                     QStringLiteral("bench-b:b")};
    options.aclFile = aclFile;
    MosquittoBroker broker(dir.filePath(QStringLiteral("broker")), options);
    ASSERT_TRUE(broker.start());

    // Used for two collectors, one after the other. Both log in as the same user and write to the
    // same folder, so the second goes on with the files of the first.
    core::Collector::Config cc;
    cc.login.address = *core::parseBrokerAddress(broker.url());
    cc.login.credentials = core::Credentials{QStringLiteral("collector"), QStringLiteral("c")};
    cc.prefix = QStringLiteral("lab");
    cc.folder = dir.filePath(QStringLiteral("lab"));
    cc.firstRetryMs = 50;
    cc.lastRetryMs = 400;
    cc.flushMs = 100;
    // Gives 0 for a bench the collector has not heard of yet, so a poll can begin before the first
    // line arrives. The type is spelled out because both returns of the lambda must have the same
    // one.
    auto linesOf = [](const core::Collector& c, const QString& bench) {
        for (const auto& b : c.counts())
            if (b.bench == bench)
                return b.lines;
        return qint64(0);
    };
    core::Publisher::Config pc = publisherConfig(broker.url(), QStringLiteral("bench-b"));
    pc.login.credentials = core::Credentials{QStringLiteral("bench-b"), QStringLiteral("b")};
    core::Publisher b(pc);
    const QByteArray header = core::payloadHeader(core::publishedColumns(columns()));
    auto add = [&](int from, int to) {
        for (int i = from; i <= to; ++i)
            b.add(header, QString::fromLocal8Bit(benchLines(i, i)));
    };
    {
        core::Collector collector(cc);
        ASSERT_TRUE(collector.start(nullptr));
        ASSERT_TRUE(waitPolling([&] { return collector.connected(); }));
        ASSERT_TRUE(b.start(nullptr));
        add(1, 10);
        ASSERT_TRUE(
            waitPolling([&] { return linesOf(collector, QStringLiteral("bench-b")) == 10; }));
        // The collector may tell the bench.
        ASSERT_TRUE(waitPolling([&] { return b.status().spooled == 0; }));
    }
    add(11, 20);
    ASSERT_TRUE(waitPolling([&] { return b.status().spooled == 10; }));
    {
        // Logs in as bench-a and publishes to three topics that are not its own, then to its own.
        // A publish() that returns true does not tell whether the broker passed the message on;
        // the checks below do.
        RawClient forger(broker.port(), "forger", "bench-a", "a");
        ASSERT_TRUE(forger.ok());
        const QByteArray run = testing_support::runNow();
        ASSERT_TRUE(forger.publish("lab/bench-b/measurements", header + benchLines(21, 21), run));
        // The genuine word ends with " 10" at this point. This one claims 999999, and a bench that
        // believed it would drop its ten waiting lines.
        ASSERT_TRUE(
            forger.publish("lab/bench-b/collected", "99999999T235959999-ffff 999999", {}, true));
        ASSERT_TRUE(forger.publish("lab/_collector/online", "1", {}, true));
        ASSERT_TRUE(forger.publish("lab/bench-a/measurements", header + benchLines(1, 1), run));
    }
    // What bench-b reads as the collector's word is still the collector's.
    RawClient reader(broker.port(), "reader", "bench-b", "b");
    ASSERT_TRUE(reader.ok());
    ASSERT_TRUE(reader.subscribe("lab/bench-b/collected"));
    // The reader subscribes long after the word was sent and still gets it, so what arrives is
    // what the broker has kept for this topic: a forged word that got through would have taken its
    // place.
    ASSERT_TRUE(waitPolling([&] { return !reader.received().isEmpty(); }));
    EXPECT_TRUE(reader.received().constFirst().endsWith(" 10"))
        << reader.received().constFirst().constData();
    // Still all ten: the forged word has not released any of them.
    EXPECT_EQ(b.status().spooled, 10);
    core::Collector collector(cc);
    ASSERT_TRUE(collector.start(nullptr));
    // The forger's own topic must work, which shows that the rules keep a bench to its topics and
    // do not simply shut it out.
    EXPECT_TRUE(waitPolling([&] { return linesOf(collector, QStringLiteral("bench-a")) == 1; }));
    EXPECT_TRUE(waitPolling([&] { return b.status().spooled == 0; }));
    b.stop(1000);
    // Stopped before the files are read, so that lines still held back by the collector are
    // written.
    collector.stop();
    EXPECT_EQ(collected(QStringLiteral("bench-b")), benchLines(1, 20));
    EXPECT_EQ(collected(QStringLiteral("bench-a")), benchLines(1, 1));
}

// --record --publish: the recording is whole whatever becomes of the
// publishing, and the exit status tells a script when lines were not
// published (they wait in the spool, or a full disk kept them from it).
TEST_F(PublishMode, UnpublishedLinesHaveAnExitStatusOfTheirOwn)
{
    QDir().mkpath(dir.filePath(QStringLiteral("broker")));
    MosquittoBroker::Options withUser;
    withUser.users = {QStringLiteral("bench:right")};
    MosquittoBroker broker(dir.filePath(QStringLiteral("broker")), withUser);
    ASSERT_TRUE(broker.start());
    MosquittoBroker absent(dir.filePath(QStringLiteral("absent")), {}); // a port nobody listens on
    QTcpServer silent; // takes the connection and never answers
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    const QString silentUrl = QStringLiteral("mqtt://127.0.0.1:%1").arg(silent.serverPort());
    // Writes a credentials file named after its password and returns the config.ini entry for it.
    // It is called while the table of cases is built, so both files are there before the first
    // run.
    auto login = [&](const QByteArray& password) {
        const QString credentials =
            dir.filePath(QStringLiteral("login-") + QString::fromLatin1(password));
        QFile f(credentials);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write("bench\n" + password + "\n");
        f.close();
        // Only the owner may read it; the test of refused collectors shows that a login file
        // others may read is turned down.
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return "MqttCredentials=" + credentials.toUtf8() + "\r\n";
    };
    // The spool's files cannot grow past a few KB, as on a full disk (a write
    // crossing the limit fails as it would with no space left, not by a signal).
    const QString fullDisk = dir.filePath(QStringLiteral("full-disk.sh"));
    {
        QFile f(fullDisk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // An ignored signal stays ignored through exec, so a write over the limit returns an error
        // to the program instead of ending it. The recording goes to standard output, which is a
        // pipe here, and the limit on file sizes does not touch it.
        f.write("ulimit -f 4\ntrap '' XFSZ\nexec \"$@\"\n");
    }
    struct Case {
        const char* name;
        QString url;
        QByteArray options;
        bool fullDisk;
        int status;
        const char* said;
    };
    const Case cases[] = {
        {"the broker takes them", broker.url(), login("right"), false, 0, "left in the spool"},
        {"wrong password", broker.url(), login("wrong"), false, 6, "refused by the broker"},
        {"nothing listens", absent.url(), QByteArray(), false, 6, "spooling"},
        {"the broker never answers", silentUrl, QByteArray(), false, 6, "spooling"},
#ifdef Q_OS_UNIX
        {"the spool's disk is full", absent.url(), QByteArray(), true, 6,
         "cannot keep lines on the disk"},
#endif
    };
    // Gives the cases the bench names b1, b2 and so on, so that no two runs publish under the same
    // one.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewritten for each case, so a case with empty options does not inherit the credentials
        // of the one before.
        writeOptions(c.options);
        QString err;
        QByteArray out;
        const int status =
            run({QStringLiteral("--simulate"), QStringLiteral("--record"), QStringLiteral("-"),
                 QStringLiteral("--duration"), QStringLiteral("2"), QStringLiteral("--publish"),
                 c.url, QStringLiteral("--bench"), QStringLiteral("b%1").arg(++n)},
                &err, &out,
                c.fullDisk ? QStringList{QStringLiteral("/bin/sh"), fullDisk} : QStringList());
        // -1 stands for a crash or a timeout; the test stops here, since neither the status nor
        // the texts would say anything about publishing.
        ASSERT_NE(status, -1) << err.toStdString();
        EXPECT_EQ(status, c.status) << err.toStdString();
        EXPECT_TRUE(err.contains(QLatin1String(c.said))) << err.toStdString();
        // With "-" as the file the recording itself is on standard output. Two seconds must give
        // more than 100 lines in each case, whether or not they were published.
        EXPECT_GT(out.count('\n'), 100) << "every line recorded all the same";
    }
}

// tqrx4-pc --record ... --publish and tqrx4-pc --collect, as separate
// programs through Debian's mosquitto on a port of the test's own.
#include "support/mosquitto_broker.h"
#include "support/program_run.h"
#include "support/wait.h"

#include <QDate>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using testing_support::MosquittoBroker;

namespace
{

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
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
        QFile(program).setPermissions(QFile::permissions(program) | QFileDevice::ExeOwner);
        QFile ini(dir.filePath(QStringLiteral("config.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write("[Options]\r\nMqttPrefix=lab\r\nMqttKeepUntilCollected=1\r\n");
    }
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
        QProcess p;
        p.setProcessEnvironment(environment());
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

    void writeOptions(const QByteArray& entries)
    {
        QFile ini(dir.filePath(QStringLiteral("config.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ini.write("[Options]\r\nMqttPrefix=lab\r\n" + entries);
    }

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
    const Case cases[] = {{"with-no", "date,time,no,torque,speed", true}, {"without-no", "date,torque", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bench);
        const QString csv = dir.filePath(QString::fromLatin1(c.bench) + QStringLiteral(".csv"));
        QString err;
        ASSERT_EQ(run({QStringLiteral("--simulate"), QStringLiteral("--record"), csv, QStringLiteral("--columns"),
                       QString::fromLatin1(c.columns), QStringLiteral("--duration"), QStringLiteral("2"),
                       QStringLiteral("--publish"), broker.url(), QStringLiteral("--bench"),
                       QString::fromLatin1(c.bench)},
                      &err),
                  0)
            << err.toStdString();
        EXPECT_TRUE(err.contains(QStringLiteral("left in the spool"))) << err.toStdString();
        const QByteArray recorded = readAll(csv);
        ASSERT_GT(recorded.count('\n'), 100);
        // Each day of the recording has its file (a run across midnight has two).
        const QString folder = dir.filePath(QStringLiteral("lab/") + QString::fromLatin1(c.bench));
        auto collected = [&] {
            QByteArray all;
            const QStringList files = QDir(folder).entryList({QStringLiteral("*.csv")}, QDir::Files, QDir::Name);
            for (const QString& f : files)
                all += readAll(QDir(folder).filePath(f));
            return all;
        };
        QByteArray expected = recorded;
        if (!c.number) {
            // Date;No.;Torque; from Date;Torque;, numbered from 1.
            QList<QByteArray> lines = recorded.split('\n');
            lines.removeLast();
            expected.clear();
            int no = 0;
            for (const QByteArray& l : lines) {
                const qsizetype semi = l.indexOf(';');
                expected += l.left(semi + 1) + QByteArray::number(++no) + l.mid(semi) + '\n';
            }
        }
        EXPECT_TRUE(testing_support::waitPolling([&] { return collected().size() >= expected.size(); }, 15000));
        EXPECT_EQ(collected(), expected);
    }
    collector.terminate();
    ASSERT_TRUE(collector.waitForFinished(10000));
    EXPECT_EQ(collector.exitCode(), 0);
    const QString summary = QString::fromLocal8Bit(collector.readAllStandardError());
    EXPECT_TRUE(summary.contains(QStringLiteral("Bench with-no: "))) << summary.toStdString();
    EXPECT_TRUE(summary.contains(QStringLiteral(" 0 missing, 0 repeated"))) << summary.toStdString();
}

TEST_F(PublishMode, WrongUseIsAUsageError)
{
    const QStringList cases[] = {
        {QStringLiteral("--collect"), QStringLiteral("mqtt://127.0.0.1:1")},                      // no --folder
        {QStringLiteral("--folder"), dir.path()},                                                // no --collect
        {QStringLiteral("--bench"), QStringLiteral("b1")},                                       // no --publish
        {QStringLiteral("--record"), QStringLiteral("-"), QStringLiteral("--publish"),
         QStringLiteral("http://broker")},                                                       // not mqtt
        {QStringLiteral("--record"), QStringLiteral("-"), QStringLiteral("--publish"),
         QStringLiteral("mqtt://user:pw@broker")},                                               // password in sight
        {QStringLiteral("--record"), QStringLiteral("-"), QStringLiteral("--publish"),
         QStringLiteral("mqtt://broker"), QStringLiteral("--bench"), QStringLiteral("a/b")},      // two levels
        {QStringLiteral("--collect"), QStringLiteral("mqtt://broker"), QStringLiteral("--folder"), dir.path(),
         QStringLiteral("--publish"), QStringLiteral("mqtt://broker")},
    };
    for (const QStringList& args : cases) {
        QString err;
        EXPECT_EQ(run(QStringList{QStringLiteral("--simulate")} + args, &err), 2) << args.join(' ').toStdString();
        EXPECT_FALSE(err.isEmpty());
    }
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
    auto login = [&](const QByteArray& password) {
        const QString credentials = dir.filePath(QStringLiteral("login-") + QString::fromLatin1(password));
        QFile f(credentials);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write("bench\n" + password + "\n");
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return "MqttCredentials=" + credentials.toUtf8() + "\r\n";
    };
    // The spool's files cannot grow past a few KB, as on a full disk (a write
    // crossing the limit fails as it would with no space left, not by a signal).
    const QString fullDisk = dir.filePath(QStringLiteral("full-disk.sh"));
    {
        QFile f(fullDisk);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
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
        {"the spool's disk is full", absent.url(), QByteArray(), true, 6, "cannot keep lines on the disk"},
#endif
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeOptions(c.options);
        QString err;
        QByteArray out;
        const int status = run({QStringLiteral("--simulate"), QStringLiteral("--record"), QStringLiteral("-"),
                                QStringLiteral("--duration"), QStringLiteral("2"), QStringLiteral("--publish"), c.url,
                                QStringLiteral("--bench"), QStringLiteral("b%1").arg(++n)},
                               &err, &out, c.fullDisk ? QStringList{QStringLiteral("/bin/sh"), fullDisk} : QStringList());
        ASSERT_NE(status, -1) << err.toStdString();
        EXPECT_EQ(status, c.status) << err.toStdString();
        EXPECT_TRUE(err.contains(QLatin1String(c.said))) << err.toStdString();
        EXPECT_GT(out.count('\n'), 100) << "every line recorded all the same";
    }
}

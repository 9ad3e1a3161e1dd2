// The log file: each message one line with its time, level and category;
// the level and Qt's rules choose what it keeps; it stays bounded; lines
// from several threads stay whole; and no password reaches it.
#include "core/files/measurement_file.h"
#include "core/log/log.h"
#include "core/log/log_file.h"
#include "core/publish/publisher.h"
#include "core/update/update_transfer.h"

#include "support/env_scope.h"
#include "support/wait.h"
#ifndef _WIN32
#include "support/mosquitto_broker.h"
#endif

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace
{

using testing_support::EnvScope;

const char* levelWord(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "debug";
    case QtInfoMsg:
        return "info";
    case QtWarningMsg:
        return "warning";
    case QtCriticalMsg:
        return "critical";
    case QtFatalMsg:
        return "fatal";
    }
    return "?";
}

// What the handler before the log file's (standard error) was passed.
QStringList passedOn;
void keepPassedOn(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    passedOn << QStringLiteral("%1 %2: %3")
                    .arg(QLatin1String(levelWord(type)), QLatin1String(context.category), text);
}

// A log file in a folder of the test's own (TQRX4_LOG_DIR), standard
// error's handler replaced by one that keeps what it is passed.
class Log : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        passedOn.clear();
        previous = qInstallMessageHandler(&keepPassedOn);
    }
    void TearDown() override
    {
        file.reset();
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
    }

    void open(core::LogFile::Options options = {})
    {
        file = std::make_unique<core::LogFile>(options);
    }
    QString text(const QString& suffix = {}) const
    {
        QFile f(core::logFilePath() + suffix);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    QStringList lines(const QString& suffix = {}) const
    {
        QStringList l = text(suffix).split(QLatin1Char('\n'));
        l.removeLast(); // after the last line end
        return l;
    }
    // Each line without its time: "level category: text".
    QStringList untimed(const QString& suffix = {}) const
    {
        QStringList out;
        for (const QString& l : lines(suffix))
            out << l.section(QLatin1Char(' '), 1);
        return out;
    }

    QTemporaryDir dir;
    EnvScope logFolder{"TQRX4_LOG_DIR", QFile::encodeName(dir.path())};
    QtMessageHandler previous = nullptr;
    std::unique_ptr<core::LogFile> file;
};

TEST_F(Log, EachMessageIsOneLineWithTimeLevelAndCategory)
{
    open();
    EXPECT_EQ(file->path(), QDir(dir.path()).filePath(QStringLiteral("tqrx4-pc.log")));
    EXPECT_EQ(core::LogFile::installedPath(), file->path());
    qCInfo(core::lcHid, "TQ-KVAR bound at %s", "/dev/hidraw3");
    qCWarning(core::lcFiles, "Cannot write %s", "a\nb\x1b[2J.csv");
    qCDebug(core::lcMeter, "only when asked for");

    const QStringList l = lines();
    ASSERT_EQ(l.size(), 2) << text().toStdString();
    for (const QString& line : l) {
        static const QRegularExpression stamp(QStringLiteral(
            "^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}(Z|[+-]\\d\\d:\\d\\d) "));
        EXPECT_TRUE(stamp.match(line).hasMatch()) << line.toStdString();
        const QDateTime at =
            QDateTime::fromString(line.section(QLatin1Char(' '), 0, 0), Qt::ISODateWithMs);
        EXPECT_LT(std::abs(at.secsTo(QDateTime::currentDateTime())), 3600) << line.toStdString();
    }
    const QString escaped = QStringLiteral("warning tqrx4.files: Cannot write a\\x0ab\\x1b[2J.csv");
    EXPECT_EQ(
        untimed(),
        (QStringList{QStringLiteral("info tqrx4.hid: TQ-KVAR bound at /dev/hidraw3"), escaped}));
    // Standard error gets the warning alone, as Qt's default setting shows it.
    EXPECT_EQ(passedOn, QStringList{escaped});

    file.reset();
    EXPECT_TRUE(core::LogFile::installedPath().isEmpty());
    qCWarning(core::lcFiles, "after");
    EXPECT_EQ(lines().size(), 2) << "written after the file was closed";
    EXPECT_EQ(passedOn.size(), 2) << "the handler before it was not put back";
}

// A file made while another is installed (a test's, in a program that logs)
// takes the lines until it goes; then the first again, then standard error
// alone, each warning passed on once.
TEST_F(Log, AFileMadeMeanwhileTakesOverAndGivesBack)
{
    open();
    core::LogFile::Options inner;
    inner.path = dir.filePath(QStringLiteral("inner.log"));
    qCWarning(core::lcHid, "one");
    {
        const core::LogFile second(inner);
        EXPECT_EQ(core::LogFile::installedPath(), inner.path);
        qCWarning(core::lcHid, "two");
    }
    qCWarning(core::lcHid, "three");
    file.reset();
    qCWarning(core::lcHid, "four");

    EXPECT_EQ(untimed(), (QStringList{QStringLiteral("warning tqrx4.hid: one"),
                                      QStringLiteral("warning tqrx4.hid: three")}));
    QFile f(inner.path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().endsWith(" warning tqrx4.hid: two\n"));
    EXPECT_EQ(passedOn, (QStringList{QStringLiteral("warning tqrx4.hid: one"),
                                     QStringLiteral("warning tqrx4.hid: two"),
                                     QStringLiteral("warning tqrx4.hid: three"),
                                     QStringLiteral("warning tqrx4.hid: four")}));
}

TEST_F(Log, LevelChoosesWhatTheFileAndStandardErrorGet)
{
    const struct {
        const char* name;
        QtMsgType level;
        QtMsgType stderrLevel;
        QStringList file;
        QStringList stderrLevels;
    } cases[] = {
        {"debug, asked for on standard error too",
         QtDebugMsg,
         QtDebugMsg,
         {"debug", "info", "warning", "critical"},
         {"debug", "info", "warning", "critical"}},
        {"info, the default",
         QtInfoMsg,
         QtWarningMsg,
         {"info", "warning", "critical"},
         {"warning", "critical"}},
        {"warning", QtWarningMsg, QtWarningMsg, {"warning", "critical"}, {"warning", "critical"}},
        {"critical", QtCriticalMsg, QtWarningMsg, {"critical"}, {"critical"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        passedOn.clear();
        QFile::remove(core::logFilePath());
        core::LogFile::Options options;
        options.stderrLevel = c.stderrLevel;
        open(options);
        core::setLogLevel(c.level);
        qCDebug(core::lcReview, "m");
        qCInfo(core::lcReview, "m");
        qCWarning(core::lcReview, "m");
        qCCritical(core::lcReview, "m");
        file.reset();
        QStringList inFile, onStderr;
        for (const QString& l : untimed())
            inFile << l.section(QLatin1Char(' '), 0, 0);
        for (const QString& l : passedOn)
            onStderr << l.section(QLatin1Char(' '), 0, 0);
        EXPECT_EQ(inFile, c.file);
        EXPECT_EQ(onStderr, c.stderrLevels);
    }
    EXPECT_FALSE(core::logLevelNamed(QStringLiteral("loud")));
    EXPECT_FALSE(core::logLevelNamed(QStringLiteral("fatal")));
    EXPECT_EQ(core::logLevelNamed(QStringLiteral("warning")), QtWarningMsg);
}

// Past its bound the file moves to .1 (and .1 to .2 ...): three old files
// kept, none beyond its bound by more than a line, the newest lines all
// there in order.
TEST_F(Log, RotationKeepsThreeOldFilesEachBounded)
{
    core::LogFile::Options options;
    options.maxBytes = 4096;
    options.keep = 3;
    open(options);
    const int count = 1000;
    for (int i = 1; i <= count; ++i)
        qCInfo(core::lcFiles, "line %d of a long enough run", i);
    file.reset();

    QStringList all;
    for (const char* suffix : {".3", ".2", ".1", ""}) {
        const QFileInfo info(core::logFilePath() + QLatin1String(suffix));
        ASSERT_TRUE(info.exists()) << suffix;
        EXPECT_LT(info.size(), options.maxBytes + 100) << suffix;
        all += untimed(QLatin1String(suffix));
    }
    EXPECT_FALSE(QFileInfo::exists(core::logFilePath() + QStringLiteral(".4")));
    ASSERT_GT(all.size(), 100);
    for (int i = 0; i < all.size(); ++i)
        ASSERT_EQ(all[i], QStringLiteral("info tqrx4.files: line %1 of a long enough run")
                              .arg(count - all.size() + 1 + i));
}

// Reports arrive on reader threads: lines of several threads at once stay
// whole, each once.
TEST_F(Log, LinesOfManyThreadsStayWhole)
{
    open();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 250; ++i)
                qCInfo(core::lcHid, "thread %d message %d", t, i);
        });
    for (std::thread& t : threads)
        t.join();
    file.reset();
    const QStringList l = untimed();
    EXPECT_EQ(l.size(), 1000);
    const QSet<QString> distinct(l.begin(), l.end());
    EXPECT_EQ(distinct.size(), 1000);
    static const QRegularExpression whole(
        QStringLiteral("^info tqrx4.hid: thread [0-3] message \\d{1,3}$"));
    for (const QString& line : l)
        ASSERT_TRUE(whole.match(line).hasMatch()) << line.toStdString();
}

TEST_F(Log, FileThatCannotBeMadeLeavesMessagesGoingOn)
{
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EnvScope into("TQRX4_LOG_DIR", QFile::encodeName(blocker.fileName() + QStringLiteral("/logs")));
    open();
    qCWarning(core::lcFiles, "first");
    qCWarning(core::lcFiles, "second");
    EXPECT_EQ(passedOn, (QStringList{QStringLiteral("warning tqrx4.files: first"),
                                     QStringLiteral("warning tqrx4.files: second")}));
    EXPECT_FALSE(QFileInfo::exists(file->path()));
}

TEST(LogText, AddressesLoseTheirUserAndPassword)
{
    const struct {
        const char* text;
        const char* logged;
    } cases[] = {
        {"mqtt://user:secret@broker:1883", "mqtt://broker:1883"},
        {"\"mqtts://user:two words@broker\": no user name or password in the address",
         "\"mqtts://broker\": no user name or password in the address"},
        {"mqtt://user:p@ss/w@rd@broker", "mqtt://broker"},
        {"to mqtt://a@one and mqtt://b:c@two", "to mqtt://one and mqtt://two"},
        {"mqtt://broker:1883", "mqtt://broker:1883"},
        {"write to me@example.org", "write to me@example.org"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(core::withoutUserInfo(QString::fromUtf8(c.text)), QString::fromUtf8(c.logged))
            << c.text;
}

// Publishing logs its setup, its link and why it is down; the credentials
// file's content never, nor a password given in the address.
TEST_F(Log, PublishingNeverLogsThePassword)
{
    const QString user = QStringLiteral("lab-user");
    const QString password = QStringLiteral("Pa55-w0rd@secret/x");
    const QString credentials = dir.filePath(QStringLiteral("credentials"));
    {
        QFile f(credentials);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write((user + QLatin1Char('\n') + password + QLatin1Char('\n')).toUtf8());
    }
    QFile::setPermissions(credentials, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    core::PublishSettings settings;
    settings.prefix = QStringLiteral("lab");
    settings.credentialsFile = credentials;
    settings.spoolBytes = 1024 * 1024;

    // A broker that knows the user with another password refuses the login
    // with a reason of its own; without one nobody answers.
    QString url = QStringLiteral("mqtt://127.0.0.1:1");
    const QString refusedOrLost = QStringLiteral("warning tqrx4.publish: (Refused by|Lost) ");
#ifndef _WIN32
    std::unique_ptr<testing_support::MosquittoBroker> broker;
    if (testing_support::MosquittoBroker::available()) {
        QDir().mkpath(dir.filePath(QStringLiteral("broker")));
        testing_support::MosquittoBroker::Options options;
        options.users = {user + QStringLiteral(":other")};
        broker = std::make_unique<testing_support::MosquittoBroker>(
            dir.filePath(QStringLiteral("broker")), options);
        if (broker->start())
            url = broker->url();
    }
#endif
    open();
    QString error;
    EXPECT_FALSE(core::publisherConfig(
        settings, QStringLiteral("mqtt://%1:%2@127.0.0.1:1").arg(user, password),
        QStringLiteral("b1"), dir.path(), &error));
    const std::optional<core::Publisher::Config> config =
        core::publisherConfig(settings, url, QStringLiteral("b1"), dir.path(), &error);
    ASSERT_TRUE(config) << error.toStdString();
    {
        core::Publisher publisher(*config);
        ASSERT_TRUE(publisher.start(&error)) << error.toStdString();
        ASSERT_TRUE(testing_support::waitPolling([&] {
            const core::Publisher::Link link = publisher.status().link;
            return link == core::Publisher::Link::Refused || link == core::Publisher::Link::Away;
        }));
        publisher.stop(0);
    }
#ifndef _WIN32
    // One the others may read is refused, named, not quoted.
    QFile::setPermissions(credentials, QFile::permissions(credentials) | QFileDevice::ReadOther);
    EXPECT_FALSE(core::publisherConfig(settings, url, QStringLiteral("b1"), dir.path(), &error));
#endif
    file.reset();

    const QString logged = text();
    EXPECT_TRUE(logged.contains(QStringLiteral("warning tqrx4.publish: Publishing not set up: ")))
        << logged.toStdString();
    EXPECT_TRUE(logged.contains(QStringLiteral("info tqrx4.publish: Publishing to %1 as lab/b1")
                                    .arg(config->login.address.text())))
        << logged.toStdString();
    EXPECT_TRUE(logged.contains(QRegularExpression(refusedOrLost))) << logged.toStdString();
    for (const QString& secret : {password, QStringLiteral("Pa55-w0rd"), user}) {
        EXPECT_FALSE(logged.contains(secret)) << logged.toStdString();
        EXPECT_FALSE(passedOn.join(QLatin1Char('\n')).contains(secret))
            << passedOn.join(QLatin1Char('\n')).toStdString();
    }
}

// A recording into a file says where it starts, a refusing disk once per
// spell and when it takes lines again, lines given up, and how many lines
// the file got at the end.
TEST_F(Log, RecordingSaysItsStartRefusalsAndEnd)
{
    open();
    const QString name = dir.filePath(QStringLiteral("rec.csv"));
    bool refusing = false;
    core::MeasurementFile recording;
    recording.setWriteFunction([&](QFile& f, const char* data, qint64 size) {
        return refusing ? qint64(-1) : f.write(data, size);
    });
    auto line = [](int i) { return QStringLiteral("%1;\r\n").arg(i); };
    for (int i = 1; i <= 5; ++i)
        ASSERT_TRUE(recording.append(name, line(i)));
    EXPECT_TRUE(recording.close());
    refusing = true;
    for (int i = 6; i <= 10; ++i) {
        (void)recording.append(name, line(i)); // buffered, or held: the flush tells
        EXPECT_FALSE(recording.flush());
    }
    refusing = false;
    EXPECT_TRUE(recording.append(name, line(11))); // and the held ones
    EXPECT_TRUE(recording.flush());
    refusing = true;
    (void)recording.append(name, line(12)); // given up below, and logged so
    recording.closeOrGiveUp();
    file.reset();

    const QString n = QDir::toNativeSeparators(name);
    QStringList files;
    for (const QString& l : untimed())
        if (l.contains(QLatin1String(" tqrx4.files: ")))
            files << l;
    ASSERT_EQ(files.size(), 6) << files.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(files[0], QStringLiteral("info tqrx4.files: Recording into ") + n);
    EXPECT_TRUE(
        files[1].startsWith(QStringLiteral("warning tqrx4.files: Cannot write %1: ").arg(n)));
    EXPECT_TRUE(files[1].endsWith(QLatin1String("; its lines are held and tried again")));
    EXPECT_EQ(files[2], QStringLiteral("info tqrx4.files: %1 takes lines again").arg(n));
    EXPECT_EQ(files[3], files[1]);
    EXPECT_TRUE(files[4].startsWith(
        QStringLiteral("warning tqrx4.files: Lines for %1 given up: 1 (").arg(n)))
        << files[4].toStdString();
    EXPECT_EQ(files[5],
              QStringLiteral("info tqrx4.files: Recording into %1 ended: 11 lines written, 1 lost")
                  .arg(n));
    QFile written(name);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll().count('\n'), 11);
}

// An update's steps and verdict: a transfer the bootloader completes, one it
// fails and one given up.
TEST_F(Log, UpdateSaysItsStepsAndVerdict)
{
    open();
    const uint8_t accepted0[] = {core::BlockAccepted, 0, 0};
    const uint8_t accepted1[] = {core::BlockAccepted, 0, 1};
    const uint8_t completed[] = {core::UpdateCompleted};
    const uint8_t failed[] = {core::UpdateFailed, 1};
    core::UpdateTransfer transfer;
    transfer.start(2);
    transfer.onInput(accepted0, sizeof accepted0);
    transfer.onInput(accepted1, sizeof accepted1);
    transfer.onInput(completed, sizeof completed);
    transfer.start(2);
    transfer.onInput(accepted0, sizeof accepted0);
    transfer.onInput(failed, sizeof failed);
    transfer.start(2);
    transfer.abort();
    file.reset();
    EXPECT_EQ(untimed(),
              (QStringList{
                  QStringLiteral("info tqrx4.update: Transfer of 2 blocks started"),
                  QStringLiteral("info tqrx4.update: Every block accepted; ending the transfer"),
                  QStringLiteral("info tqrx4.update: The bootloader reports the update completed"),
                  QStringLiteral("info tqrx4.update: Transfer of 2 blocks started"),
                  QStringLiteral("warning tqrx4.update: The bootloader reports the update failed "
                                 "at block 1 of 2: status 1 (Check sum error)"),
                  QStringLiteral("info tqrx4.update: Transfer of 2 blocks started"),
                  QStringLiteral("warning tqrx4.update: Transfer abandoned at block 0 of 2")}));
}

} // namespace

#include "recording_session.h"

#include "core/files/path_text.h"
#include "core/files/printable.h"

#include "hid/sim_bus.h"
#include "sim/meter.h"
#include "support/wait.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtMessageHandler>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/sysmacros.h>
#endif

#include <functional>

namespace
{

using testing_support::waitFor;

// A recording on the simulated bus, its event lines collected.
struct SimRecording {
    explicit SimRecording(int waitMs = 20000, QString file = {}, int standardOutput = 1)
    {
        request.file = file.isEmpty() ? dir.filePath(QStringLiteral("rec.csv")) : file;
        request.waitMs = waitMs;
        choice.columns.number = true;
        choice.columns.position = true;
        hid = hid::createSimController(bus);
        this->standardOutput = standardOutput;
        renew();
    }
    // A session for the request and choice as they are now.
    void renew()
    {
        recording = std::make_unique<RecordingSession>(*hid, request, choice, standardOutput);
        recording->setMessageSink([this](const QString& m) {
            if (m.startsWith(QLatin1String("Meter connected")))
                sinceConnected.start();
            messages << m;
        });
    }
    ~SimRecording()
    {
        recording.reset();
        meter.stop();
    }

    bool said(const QString& text) const { return !messages.filter(text).isEmpty(); }
    // Waits until `n` more lines were recorded.
    bool recordMore(int n)
    {
        const qint64 target = recording->output().linesRecorded() + n;
        return waitFor([&] { return recording->output().linesRecorded() >= target; });
    }
    void startMeter()
    {
        meter.plug();
        meter.start();
        ASSERT_TRUE(recording->start());
        ASSERT_TRUE(waitFor([&] { return said(QStringLiteral("Meter connected")); }));
    }
    static QStringList linesOf(const QByteArray& all)
    {
        QStringList out = QString::fromLatin1(all).split(QStringLiteral("\r\n"));
        out.removeLast();
        return out;
    }
    QStringList lines() const
    {
        QFile f(request.file);
        return f.open(QIODevice::ReadOnly) ? linesOf(f.readAll()) : QStringList();
    }
    // Line i (from 0) is numbered i + 1: no line missing or doubled.
    static void expectNumbered(const QStringList& lines)
    {
        for (int i = 0; i < lines.size(); ++i)
            ASSERT_EQ(lines[i].section(QLatin1Char(';'), 0, 0), QString::number(i + 1));
    }
    QString writtenLine(qint64 n) const
    {
        return QStringLiteral("%1 lines written to %2")
            .arg(n)
            .arg(core::RecordOutput::isStandardOutput(request.file)
                     ? QStringLiteral("standard output")
                     : QDir::toNativeSeparators(request.file));
    }

    QTemporaryDir dir;
    hid::SimBus bus;
    sim::Meter meter{bus};
    std::unique_ptr<hid::HidController> hid;
    RecordRequest request;
    core::RecordingChoice choice;
    std::unique_ptr<RecordingSession> recording;
    QStringList messages;
    QElapsedTimer sinceConnected;
    int standardOutput = 1;
};

TEST(RecordingSession, MeterLostAndBackGoesOnCountingWithoutAGap)
{
    SimRecording r;
    r.startMeter();
    ASSERT_TRUE(r.recordMore(20));

    r.meter.unplug();
    ASSERT_TRUE(waitFor([&] { return r.said(QStringLiteral("Meter lost")); }));
    r.meter.plug();
    ASSERT_TRUE(waitFor([&] { return r.said(QStringLiteral("Meter back")); }));
    ASSERT_TRUE(r.recordMore(20));
    r.recording->stop();

    EXPECT_TRUE(r.recording->finished());
    EXPECT_EQ(r.recording->status(), 0);
    const QStringList lines = r.lines();
    ASSERT_GE(lines.size(), 40);
    SimRecording::expectNumbered(lines);
    EXPECT_EQ(r.messages.last(), r.writtenLine(lines.size()));
    EXPECT_EQ(r.messages.filter(QStringLiteral("Meter connected")).size(), 1);
}

// A meter unplugged (or silent) for a while during the recording: the end
// says how long the recording went without lines and when, across the
// reconnection, before the count of lines.
TEST(RecordingSession, GapWithoutLinesIsSaidAtTheEnd)
{
    SimRecording r;
    r.startMeter();
    ASSERT_TRUE(r.recordMore(20));
    r.meter.unplug();
    ASSERT_TRUE(waitFor([&] { return r.said(QStringLiteral("Meter lost")); }));
    QElapsedTimer unplugged;
    unplugged.start();
    ASSERT_TRUE(waitFor([&] { return unplugged.elapsed() >= 1500; }));
    EXPECT_TRUE(r.recording->gaps().running());
    r.meter.plug();
    ASSERT_TRUE(waitFor([&] { return r.said(QStringLiteral("Meter back")); }));
    ASSERT_TRUE(r.recordMore(20));
    r.recording->stop();

    EXPECT_EQ(r.recording->status(), 0);
    const core::RecordingGaps& gaps = r.recording->gaps();
    EXPECT_FALSE(gaps.running());
    // The unplugged stretch at least; a loaded machine may add a stall.
    ASSERT_GE(gaps.count(0), 1);
    EXPECT_GE(gaps.totalMs(0), 1500);
    const QString said = r.messages[r.messages.size() - 2];
    EXPECT_TRUE(said.contains(
        QRegularExpression(QStringLiteral("^\\d+ gaps? without lines, \\d+\\.\\d s in all.* at "
                                          "\\d\\d:\\d\\d:\\d\\d for \\d+\\.\\d s"))))
        << said.toStdString();
    EXPECT_EQ(said, [&] {
        QString text = gaps.summary(0, QLocale::c());
        text[0] = text[0].toUpper();
        return text;
    }());
    EXPECT_EQ(r.messages.last(), r.writtenLine(r.lines().size()));
    SimRecording::expectNumbered(r.lines());

    // A recording without gaps says so.
    SimRecording quiet;
    quiet.startMeter();
    ASSERT_TRUE(quiet.recordMore(20));
    quiet.recording->stop();
    if (quiet.recording->gaps().count(0) == 0) { // none on a loaded machine's stall
        EXPECT_TRUE(quiet.said(QStringLiteral("No gap without lines")));
    }
}

// A disk (a block device) named as the file ends the run at its start with
// status 4, naming it; nothing is written to it.
TEST(RecordingSession, BlockDeviceIsRefused)
{
#ifdef _WIN32
    GTEST_SKIP() << "no device nodes in a Windows folder";
#else
    QTemporaryDir dir;
    const QString disk = dir.filePath(QStringLiteral("sdb"));
    if (::mknod(QFile::encodeName(disk).constData(), S_IFBLK | 0600, makedev(7, 250)) != 0)
        GTEST_SKIP() << "making a device node needs root";
    SimRecording r(20000, disk);
    EXPECT_FALSE(r.recording->start());
    ASSERT_EQ(r.messages.size(), 1);
    EXPECT_TRUE(
        r.messages[0].startsWith(QStringLiteral("Cannot write %1: it is a block device").arg(disk)))
        << r.messages[0].toStdString();
#endif
}

// A name that is not UTF-8 is recorded into by its own bytes and shown
// escaped (\xNN) in the messages.
TEST(RecordingSession, NameThatIsNotUtf8)
{
#ifdef _WIN32
    GTEST_SKIP() << "Windows names are UTF-16";
#else
    QTemporaryDir dir;
    const QByteArray raw = QFile::encodeName(dir.path()) + "/rec\xe9.csv";
    SimRecording r(20000, core::pathFromBytes(raw));
    r.startMeter();
    ASSERT_TRUE(r.recordMore(10));
    r.recording->stop();
    EXPECT_EQ(r.recording->status(), 0);
    const QString shown = dir.path() + QStringLiteral("/rec\\xe9.csv");
    EXPECT_EQ(core::printableText(r.messages.last()), QStringLiteral("%1 lines written to %2")
                                                          .arg(r.recording->output().linesWritten())
                                                          .arg(shown));
    QFile f;
    const int fd = ::open(raw.constData(), O_RDONLY);
    ASSERT_GE(fd, 0) << "the file has the name's own bytes";
    ASSERT_TRUE(f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle));
    const QStringList lines = SimRecording::linesOf(f.readAll());
    EXPECT_EQ(lines.size(), r.recording->output().linesWritten());
    SimRecording::expectNumbered(lines);
    ::unlink(raw.constData()); // QTemporaryDir removes by Qt's names
#endif
}

// Whatever changes on the bus, the meter in use is kept while it is there and
// given up when its device is gone, even if a device is listed at its node.
TEST(RecordingSession, DeviceChangesWhileRecording)
{
    struct Case {
        const char* name;
        std::function<void(SimRecording&)> change;
        bool lost;
    };
    const Case cases[] = {
        {"another HID device plugged",
         [](SimRecording& r) {
             hid::SimDeviceDesc other;
             other.product = QStringLiteral("Keyboard");
             r.bus.plug(other, nullptr);
         },
         false},
        {"a notice that changes nothing", [](SimRecording& r) { r.bus.notifyChange(); }, false},
        {"a fast re-plug at the same node",
         [](SimRecording& r) {
             const QString node = QStringLiteral("/dev/hidraw3");
             r.meter.unplug();
             r.meter.plug(node);
             // Rescans until the old device's reader has found it gone.
             ASSERT_TRUE(waitFor([&] {
                 emit r.hid->deviceChange();
                 return r.said(QStringLiteral("Meter back"));
             }));
         },
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimRecording r;
        if (c.lost)
            r.meter.plug(QStringLiteral("/dev/hidraw3"));
        else
            r.meter.plug();
        r.meter.start();
        ASSERT_TRUE(r.recording->start());
        ASSERT_TRUE(waitFor([&] { return r.said(QStringLiteral("Meter connected")); }));
        ASSERT_TRUE(r.recordMore(10));
        c.change(r);
        ASSERT_TRUE(r.recordMore(30));
        r.recording->stop();
        EXPECT_EQ(r.said(QStringLiteral("Meter lost")), c.lost)
            << r.messages.join('|').toStdString();
        EXPECT_EQ(r.recording->status(), 0);
        SimRecording::expectNumbered(r.lines());
    }
}

// The end never comes before the duration, however long it is (one timer
// waits at most 24.8 days, so it is re-armed; here every 40 ms).
TEST(RecordingSession, RecordsNoLessThanTheDuration)
{
    for (int longestWait : {INT_MAX, 40, INT_MAX, 40}) {
        SimRecording r;
        r.request.durationMs = 300;
        r.renew();
        r.recording->setLongestWait(longestWait);
        r.startMeter();
        ASSERT_TRUE(waitFor([&] { return r.recording->finished(); }));
        EXPECT_GE(r.sinceConnected.elapsed(), 300) << "longest wait " << longestWait;
        EXPECT_EQ(r.recording->status(), 0);
    }
}

// --duration 0 records nothing: the run ends as soon as the meter has
// answered, showing that it answers and the file can be written, and leaves
// no file it made.
TEST(RecordingSession, DurationZeroEndsOnceTheMeterAnswers)
{
    SimRecording r;
    r.request.durationMs = 0;
    r.renew();
    r.startMeter();
    ASSERT_TRUE(waitFor([&] { return r.recording->finished(); }));
    EXPECT_EQ(r.recording->status(), 0);
    EXPECT_EQ(r.recording->output().linesRecorded(), 0);
    EXPECT_EQ(r.messages.last(), r.writtenLine(0));
    EXPECT_FALSE(QFile::exists(r.request.file));
}

// A second recording into the file another one records into ends at its
// start with status 4 and the file named; the first loses nothing.
TEST(RecordingSession, SecondRecordingIntoTheSameFileIsRefused)
{
    SimRecording first;
    first.startMeter();
    ASSERT_TRUE(first.recordMore(300)); // past a flush: the file closed and reopened meanwhile

    SimRecording second(20000, first.request.file);
    EXPECT_FALSE(second.recording->start());
    EXPECT_EQ(second.messages,
              QStringList{QStringLiteral("Cannot write %1: another recording is writing into it")
                              .arg(QDir::toNativeSeparators(first.request.file))});
    second.recording.reset();

    ASSERT_TRUE(first.recordMore(20));
    first.recording->stop();
    EXPECT_EQ(first.recording->status(), 0);
    const QStringList lines = first.lines();
    EXPECT_EQ(lines.size(), first.recording->output().linesRecorded());
    SimRecording::expectNumbered(lines);
}

// A pipe named as the file with no program reading it: the wait is said,
// a signal ends it with status 4 and nothing recorded; a reader that comes
// gets the lines.
TEST(RecordingSession, NamedPipeWaitsForAReader)
{
#ifdef _WIN32
    GTEST_SKIP() << "a named pipe in a folder is a POSIX thing (mkfifo)";
#else
    for (const bool readerComes : {false, true}) {
        SCOPED_TRACE(readerComes ? "a reader comes" : "a signal first");
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("lines"));
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        SimRecording r(20000, fifo);
        r.meter.plug();
        r.meter.start();
        ASSERT_TRUE(r.recording->start());
        const QString waiting =
            QStringLiteral("Waiting for a program to read %1 (SIGINT or SIGTERM ends the wait)")
                .arg(fifo);
        EXPECT_EQ(r.messages, QStringList{waiting});
        waitFor([] { return false; }, 300);
        EXPECT_FALSE(r.said(QStringLiteral("Meter connected"))) << "the meter waits for the reader";
        if (!readerComes) {
            r.recording->stop();
            ASSERT_TRUE(r.recording->finished());
            EXPECT_EQ(r.recording->status(), kCannotWriteStatus);
            EXPECT_EQ(r.messages,
                      (QStringList{waiting,
                                   QStringLiteral("No program read %1; nothing recorded").arg(fifo),
                                   r.writtenLine(0)}));
            continue;
        }
        const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        QByteArray got;
        const auto readNow = [&] {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(reader, buffer, sizeof buffer)) > 0)
                got.append(buffer, n);
        };
        ASSERT_TRUE(waitFor([&] {
            readNow();
            return got.count('\n') >= 20;
        }));
        r.recording->stop();
        ASSERT_TRUE(waitFor([&] {
            readNow();
            return r.recording->finished();
        }));
        readNow();
        ::close(reader);
        EXPECT_EQ(r.recording->status(), 0) << r.messages.join('|').toStdString();
        const QStringList lines = SimRecording::linesOf(got);
        EXPECT_EQ(lines.size(), r.recording->output().linesRecorded());
        SimRecording::expectNumbered(lines);
    }
#endif
}

// Ended before any meter answered: status 3 whatever ended it, with what
// was found said.
TEST(RecordingSession, NoUsableMeterInTimeIsStatusThree)
{
    struct Case {
        const char* name;
        std::function<void(SimRecording&)> plug;
        bool bySignal;
        QStringList said;
    };
    const auto meterDesc = [](bool readWrite) {
        hid::SimDeviceDesc desc = sim::Meter::deviceDesc();
        desc.readWrite = readWrite;
        return desc;
    };
    const QString noMeter = QStringLiteral("No meter within 0.3 s");
    const Case cases[] = {
        {"nothing on the bus", [](SimRecording&) {}, false, {noMeter}},
        {"a meter that cannot be written",
         [&](SimRecording& r) { r.bus.plug(meterDesc(false), nullptr); },
         false,
         {QStringLiteral("cannot be opened for reading and writing"), noMeter}},
        {"a meter that does not answer",
         [&](SimRecording& r) { r.bus.plug(meterDesc(true), nullptr); },
         false,
         {QStringLiteral("Meter at sim:1 did not answer its settings request within 0.3 s")}},
        {"a signal during the wait", [](SimRecording&) {}, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimRecording r(c.bySignal ? 20000 : 300);
        c.plug(r);
        ASSERT_TRUE(r.recording->start());
        if (c.bySignal)
            r.recording->stop();
        ASSERT_TRUE(waitFor([&] { return r.recording->finished(); }));
        EXPECT_EQ(r.recording->status(), kNoMeterStatus);
        QStringList expected = c.said;
        expected << r.writtenLine(0);
        for (const QString& text : expected)
            EXPECT_TRUE(r.said(text)) << text.toStdString();
        EXPECT_EQ(r.messages.size(), expected.size()) << r.messages.join('|').toStdString();
        EXPECT_FALSE(QFile::exists(r.request.file));
    }
}

QStringList qtWarnings;
QStringList logged; // the program's own log lines, which say a refusal on purpose
void keepWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (context.category && QByteArray(context.category).startsWith("tqrx4."))
        logged << text;
    else if (type != QtDebugMsg && type != QtInfoMsg)
        qtWarnings << text;
}

// A disk that refuses for a moment does not end the recording: its lines are
// held and written once it takes them again. A target that is a device and
// refuses ends it at once, with the count of what was lost.
TEST(RecordingSession, RefusedWrites)
{
    struct Case {
        const char* name;
        QString target; // empty: a file in the test folder
        int status;
    };
    const Case cases[] = {
        {"disk full for a moment", {}, 0},
#ifndef Q_OS_WIN
        // Linux's /dev/full; Windows has no such device.
        {"a device that takes nothing", QStringLiteral("/dev/full"), kCannotWriteStatus},
#endif
    };
    const QtMessageHandler previous = qInstallMessageHandler(&keepWarnings);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qtWarnings.clear();
        logged.clear();
        SimRecording r(20000, c.target);
        bool refusing = true;
        if (c.target.isEmpty())
            r.recording->output().setWriteFunction([&](QFile& f, const char* data, qint64 n) {
                return refusing ? qint64(-1) : f.write(data, n);
            });
        r.startMeter();
        if (c.status == 0) {
            ASSERT_TRUE(waitFor([&] { return r.said(QStringLiteral("Cannot write")); }));
            // Still recording while the disk refuses.
            ASSERT_TRUE(r.recordMore(30));
            EXPECT_FALSE(r.recording->finished());
            refusing = false;
            ASSERT_TRUE(r.recordMore(10));
            r.recording->stop();
        }
        ASSERT_TRUE(waitFor([&] { return r.recording->finished(); }));
        EXPECT_EQ(r.recording->status(), c.status) << r.messages.join('|').toStdString();
        EXPECT_EQ(r.messages.filter(QStringLiteral("Cannot write")).size(), 1);
        const qint64 recorded = r.recording->output().linesRecorded();
        if (c.status == 0) {
            const QStringList lines = r.lines();
            EXPECT_EQ(lines.size(), recorded);
            SimRecording::expectNumbered(lines);
            EXPECT_EQ(r.messages.last(), r.writtenLine(recorded));
        } else {
            EXPECT_TRUE(r.said(r.writtenLine(0)));
            EXPECT_EQ(r.messages.last(),
                      QStringLiteral("%1 recorded lines were not written to /dev/full (%2)")
                          .arg(recorded)
                          .arg(QString::fromLocal8Bit(std::strerror(ENOSPC))));
        }
        EXPECT_TRUE(qtWarnings.isEmpty()) << qtWarnings.join('|').toStdString();
        // A disk refusing for a while is logged once, and its return.
        if (c.status == 0) {
            EXPECT_EQ(logged.filter(QStringLiteral("Cannot write")).size(), 1)
                << logged.join('|').toStdString();
            EXPECT_EQ(logged.filter(QStringLiteral("takes lines again")).size(), 1)
                << logged.join('|').toStdString();
        }
    }
    qInstallMessageHandler(previous);
}

// Standard output never holds up the reports: a reader that stalls gets
// every line once it reads, or the end says how many it did not get.
TEST(RecordingSession, StandardOutputReaderThatStalls)
{
#ifdef _WIN32
    GTEST_SKIP() << "a Windows pipe cannot be made non-blocking or resized (fcntl)";
#else
    enum class Then { Reads, SecondSignal, GoesAway };
    struct Case {
        const char* name;
        Then then;
        int status;
    };
    const Case cases[] = {
        {"reads after the end", Then::Reads, 0},
        {"a second signal while waiting", Then::SecondSignal, kCannotWriteStatus},
        {"goes away", Then::GoesAway, kCannotWriteStatus},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        ::fcntl(fds[0], F_SETFL, ::fcntl(fds[0], F_GETFL) | O_NONBLOCK);
        ::fcntl(fds[0], F_SETPIPE_SZ, 4096); // full after a few dozen lines
        QByteArray got;
        const auto readAll = [&] {
            char buffer[4096];
            ssize_t n;
            while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0)
                got.append(buffer, n);
        };
        {
            SimRecording r(20000, QStringLiteral("-"), fds[1]);
            r.choice.columns.torque = r.choice.columns.speed = true;
            r.renew();
            r.startMeter();
            ASSERT_TRUE(r.recordMore(300)); // far more than the pipe holds
            if (c.then == Then::GoesAway) {
                ::close(fds[0]);
                fds[0] = -1;
                ASSERT_TRUE(r.recordMore(1) || r.recording->finished());
            } else {
                r.recording->stop();
                EXPECT_FALSE(r.recording->finished()); // waits for the reader
            }
            if (c.then == Then::Reads) {
                ASSERT_TRUE(waitFor([&] {
                    readAll();
                    return r.recording->finished();
                }));
            }
            if (c.then == Then::SecondSignal)
                r.recording->stop();
            ASSERT_TRUE(waitFor([&] { return r.recording->finished(); }));
            readAll();
            EXPECT_EQ(r.recording->status(), c.status) << r.messages.join('|').toStdString();
            const qint64 recorded = r.recording->output().linesRecorded();
            const qint64 written = r.recording->output().linesWritten();
            EXPECT_TRUE(r.said(r.writtenLine(written)));
            if (c.status == 0) {
                EXPECT_EQ(written, recorded);
            } else {
                EXPECT_TRUE(r.said(QStringLiteral("%1 recorded lines were not written to "
                                                  "standard output")
                                       .arg(recorded - written)))
                    << r.messages.join('|').toStdString();
            }
            if (c.then != Then::GoesAway) {
                const QStringList lines = SimRecording::linesOf(got);
                EXPECT_EQ(lines.size(), written);
                SimRecording::expectNumbered(lines);
            }
        }
        if (fds[0] >= 0)
            ::close(fds[0]);
        ::close(fds[1]);
    }
#endif
}

} // namespace

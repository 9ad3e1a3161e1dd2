/*
 * Drives a Recording against a simulated meter on a simulated bus and checks its messages, its
 * status and the file it leaves. The fixture wires bus, controller and recording together; a test
 * then plugs or unplugs the meter and waits for the matching message before its next step. Waiting
 * on messages and report counts keeps the tests free of fixed sleeps.
 */
#include "recording.h"

#include "hid/sim_bus.h"
#include "sim/meter.h"
#include "support/wait.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace
{

using testing_support::waitFor;

// A recording on the simulated bus, its event lines collected.
struct SimRecording {
    explicit SimRecording(int waitMs = 20000)
    {
        request.file = dir.filePath(QStringLiteral("rec.csv"));
        request.waitMs = waitMs;
        choice.columns.number = true;
        choice.columns.position = true;
        hid = hid::createSimController(bus);
        recording = std::make_unique<Recording>(*hid, request, choice);
        recording->setMessageSink([this](const QString& m) { messages << m; });
    }
    ~SimRecording()
    {
        // The recording goes first: it uses the controller, and its message sink writes to
        // messages, which as the last member would otherwise be destroyed before it.
        recording.reset();
        meter.stop();
    }

    // Messages are never cleared, so this stays true once a text has been seen. Waiting for a
    // second event needs a text of its own, as with "Meter back" after "Meter connected".
    bool said(const QString& text) const { return !messages.filter(text).isEmpty(); }
    QStringList lines() const
    {
        QFile f(request.file);
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QStringList out = QString::fromLatin1(f.readAll()).split(QStringLiteral("\r\n"));
        // The text ends with a line end, so split leaves an empty last piece; an empty file gives
        // just that piece and so no lines.
        out.removeLast();
        return out;
    }

    QTemporaryDir dir;
    hid::SimBus bus;
    sim::Meter meter{bus};
    std::unique_ptr<hid::HidController> hid;
    RecordRequest request;
    core::RecordingChoice choice;
    std::unique_ptr<Recording> recording;
    QStringList messages;
};

TEST(Recording, MeterLostAndBackGoesOnCountingWithoutAGap)
{
    SimRecording r;
    r.meter.plug();
    r.meter.start();
    ASSERT_TRUE(r.recording->start());
    ASSERT_TRUE(waitFor([&] { return r.said(QStringLiteral("Meter connected")); }));
    // More than 20 reports are awaited before the loss and again after the return, which is where
    // the bound of 40 lines below comes from.
    const uint64_t before = r.meter.reportsSent();
    ASSERT_TRUE(waitFor([&] { return r.meter.reportsSent() > before + 20; }));

    r.meter.unplug();
    ASSERT_TRUE(waitFor([&] { return r.said(QStringLiteral("Meter lost")); }));
    r.meter.plug();
    ASSERT_TRUE(waitFor([&] { return r.said(QStringLiteral("Meter back")); }));
    const uint64_t back = r.meter.reportsSent();
    ASSERT_TRUE(waitFor([&] { return r.meter.reportsSent() > back + 20; }));
    r.recording->finish(0);

    EXPECT_TRUE(r.recording->finished());
    EXPECT_EQ(r.recording->status(), 0);
    const QStringList lines = r.lines();
    ASSERT_GT(lines.size(), 40);
    // The first column must run 1, 2, 3 and so on across the loss, so neither a restart at 1 nor a
    // skipped number gets through.
    for (int i = 0; i < lines.size(); ++i)
        ASSERT_EQ(lines[i].section(QLatin1Char(';'), 0, 0), QString::number(i + 1));
    EXPECT_EQ(r.messages.last(), QStringLiteral("%1 lines written to %2")
                                     .arg(lines.size())
                                     .arg(QDir::toNativeSeparators(r.request.file)));
    // The return is announced only as "Meter back", not as a second connection.
    EXPECT_EQ(r.messages.filter(QStringLiteral("Meter connected")).size(), 1);
}

TEST(Recording, NoUsableMeterInTimeIsStatusThree)
{
    // Nothing on the bus; then a meter that cannot be opened for writing.
    for (bool readOnlyMeter : {false, true}) {
        // A wait of 300 ms keeps the test short and appears in the message as 0.3 s.
        SimRecording r(300);
        if (readOnlyMeter) {
            hid::SimDeviceDesc desc = sim::Meter::deviceDesc();
            desc.readWrite = false;
            r.bus.plug(desc, nullptr);
        }
        ASSERT_TRUE(r.recording->start());
        // The recording has to end by itself here; finish() is not called.
        ASSERT_TRUE(waitFor([&] { return r.recording->finished(); }));
        EXPECT_EQ(r.recording->status(), kNoMeterStatus);
        EXPECT_TRUE(r.said(QStringLiteral("No meter within 0.3 s")))
            << r.messages.join('|').toStdString();
        // The reason must appear when a meter is present but read-only, and must not appear when
        // the bus is empty.
        EXPECT_EQ(r.said(QStringLiteral("cannot be opened for reading and writing")),
                  readOnlyMeter);
        EXPECT_FALSE(QFile::exists(r.request.file));
    }
}

} // namespace

/*
 * Pins down how the simulated bus and the controller and reader on top of it behave, so that other
 * tests can rely on them like real hardware. A pushed report enters the device's bounded queue, a
 * reader thread takes it from there and hands it to the GUI thread, and the handler runs when that
 * thread serves events. Claims go through indexes from the latest enumeration. Many tests depend
 * on when events are served: waitFor and pause let deliveries run, while a plain sleep or yield on
 * the GUI thread holds them back.
 */
#include "hid/reader_thread.h"
#include "hid/sim_bus.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

namespace
{

using testing_support::waitFor;

// Runs an event loop instead of sleeping, so that queued deliveries and timers go on during the
// wait.
void pause(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

hid::SimDeviceDesc desc(const QString& product, uint16_t pid = 1, bool readWrite = true)
{
    hid::SimDeviceDesc d;
    d.product = product;
    d.vendorId = 0x1234;
    d.productId = pid;
    d.readWrite = readWrite;
    return d;
}

void push(hid::SimBus& bus, int handle, uint8_t seq)
{
    // Byte 0 is the report ID. A handler sees the two bytes after it, with the sequence number
    // first, which is what recorder() checks.
    const uint8_t report[3] = {1, seq, 0xAA};
    bus.pushInput(handle, report, sizeof report);
}

// Records the sequence byte of every report and that it came on the GUI thread.
hid::HidDevice::DataHandler recorder(std::vector<int>& seen)
{
    // Keeps a reference to the caller's vector. No lock is needed, since the handler is expected
    // on the GUI thread, where the tests also read the vector.
    return [&seen](hid::HidDevice&, uint8_t reportId, const uint8_t* data, uint16_t size) {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        EXPECT_EQ(reportId, 1);
        EXPECT_EQ(size, 2);
        seen.push_back(data[0]);
    };
}

// Both ends are included: range(0, 63) has 64 values.
std::vector<int> range(int first, int last)
{
    std::vector<int> v;
    for (int i = first; i <= last; ++i)
        v.push_back(i);
    return v;
}

struct Endpoint : hid::SimEndpoint {
    std::vector<std::vector<uint8_t>> reports;
    void onOutputReport(const uint8_t* report, std::size_t length) override
    {
        // Copies the bytes, so a test may reuse its buffer after the write.
        reports.emplace_back(report, report + length);
    }
};

class SimBusTest : public ::testing::Test
{
  protected:
    std::vector<hid::DeviceInfo> enumerateAll()
    {
        std::vector<hid::DeviceInfo> list;
        // Returning true keeps the enumeration going. The index has to count up from 0 without
        // gaps, because it is what checkOutByIndex() takes.
        controller->enumerate([&list](const hid::DeviceInfo& info, int index) {
            EXPECT_EQ(index, int(list.size()));
            list.push_back(info);
            return true;
        });
        return list;
    }
    std::unique_ptr<hid::HidDevice> claimOnly(int handle)
    {
        // An unknown handle leaves -1, for which checkOutByIndex() gives null. Every call
        // enumerates anew, so the index found is current.
        int index = -1;
        int i = 0;
        for (const auto& info : enumerateAll()) {
            if (info.path == QStringLiteral("sim:%1").arg(handle))
                index = i;
            ++i;
        }
        return controller->checkOutByIndex(index);
    }

    // Declared before the controller, so it is built first and destroyed last: the controller
    // works on this bus for its whole life.
    hid::SimBus bus;
    std::unique_ptr<hid::HidController> controller = hid::createSimController(bus);
};

TEST_F(SimBusTest, EnumeratesInPlugOrderAndClaimsOncePerObject)
{
    bus.plug(desc("Alpha", 1), nullptr);
    const int b = bus.plug(desc("", 2), nullptr);
    bus.plug(desc("Gamma", 3), nullptr);

    auto list = enumerateAll();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].product, "Alpha");
    EXPECT_EQ(list[1].product, "");
    EXPECT_EQ(list[1].vendorId, 0x1234);
    EXPECT_EQ(list[1].productId, 2);
    EXPECT_EQ(list[2].product, "Gamma");

    auto first = controller->checkOutByIndex(1);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->info().productId, 2);
    // The first object still holds the claim, so the same index gives null, as do indexes past
    // either end.
    EXPECT_EQ(controller->checkOutByIndex(1), nullptr);
    EXPECT_EQ(controller->checkOutByIndex(3), nullptr);
    EXPECT_EQ(controller->checkOutByIndex(-1), nullptr);

    // Released and enumerated again: claimable under a fresh object.
    first.reset();
    enumerateAll();
    auto again = controller->checkOutByIndex(1);
    EXPECT_NE(again, nullptr);
    again.reset();

    // Gone since the enumeration: nothing to claim, and not listed after.
    bus.unplug(b);
    // The index still stands for the device seen in the last enumeration. It does not slide on to
    // Gamma, which would hand out the wrong device.
    EXPECT_EQ(controller->checkOutByIndex(1), nullptr);
    list = enumerateAll();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].product, "Gamma");

    // A replugged device comes last, as a new device.
    bus.plug(desc("", 2), nullptr);
    list = enumerateAll();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[2].productId, 2);

    // Each controller keeps its own claims, as each window has its own.
    auto other = hid::createSimController(bus);
    // Indexes belong to a controller's own enumeration, so the new one has to enumerate before it
    // can claim.
    other->enumerate([](const hid::DeviceInfo&, int) { return true; });
    auto mine = controller->checkOutByIndex(0);
    auto theirs = other->checkOutByIndex(0);
    EXPECT_NE(mine, nullptr);
    EXPECT_NE(theirs, nullptr);
}

TEST_F(SimBusTest, ReadOnlyDeviceGetsNoReaderAndNoWrites)
{
    Endpoint endpoint;
    const int h = bus.plug(desc("Locked", 1, false), &endpoint);
    auto device = claimOnly(h);
    ASSERT_NE(device, nullptr);
    // A read-only device can still be claimed and queried; it is the handler and the writes that
    // are refused. setDataEvent() reports no error, so a caller has to ask hasDataEvent().
    EXPECT_FALSE(device->isReadWrite());
    std::vector<int> seen;
    device->setDataEvent(recorder(seen));
    EXPECT_FALSE(device->hasDataEvent());
    const std::vector<uint8_t> report(65, 0);
    EXPECT_FALSE(device->writeReport(report.data(), report.size()));
    EXPECT_TRUE(endpoint.reports.empty());
}

TEST_F(SimBusTest, WritesReachTheEndpointOnlyWhenTheDeviceTakesThem)
{
    Endpoint endpoint;
    const int h = bus.plug(desc("Meter"), &endpoint);
    auto device = claimOnly(h);
    ASSERT_NE(device, nullptr);
    ASSERT_EQ(device->outputReportLength(), 65);

    // 65 bytes are the report ID and 64 bytes of data. The length passed to writeReport() counts
    // the ID too, and so does the copy the endpoint gets.
    std::vector<uint8_t> report(65, 0);
    report[0] = 1;
    report[1] = 50;
    EXPECT_TRUE(device->writeReport(report.data(), report.size()));
    ASSERT_EQ(endpoint.reports.size(), 1u);
    EXPECT_EQ(endpoint.reports[0], report);

    // A driver takes whole reports only.
    EXPECT_FALSE(device->writeReport(report.data(), 64));
    EXPECT_FALSE(device->writeReport(nullptr, 65));

    bus.setWriteFails(h, true);
    EXPECT_FALSE(device->writeReport(report.data(), report.size()));
    bus.setWriteFails(h, false);
    EXPECT_TRUE(device->writeReport(report.data(), report.size()));

    // -1 stands for a length that cannot be read, be it a failed query or, further down, an
    // unplugged device.
    bus.setCapsFails(h, true);
    EXPECT_EQ(device->outputReportLength(), -1);
    bus.setCapsFails(h, false);

    bus.unplug(h);
    EXPECT_FALSE(device->writeReport(report.data(), report.size()));
    EXPECT_EQ(device->outputReportLength(), -1);
    // Of six writes two got through: the first, and the one after the write failure was lifted.
    // Refused writes never reach the endpoint.
    EXPECT_EQ(endpoint.reports.size(), 2u);
}

TEST_F(SimBusTest, ReportsFromAnotherThreadArriveInOrderOnTheGuiThread)
{
    const int h = bus.plug(desc("Meter"), nullptr);
    auto device = claimOnly(h);
    std::vector<int> seen;
    device->setDataEvent(recorder(seen));
    ASSERT_TRUE(device->hasDataEvent());

    // Fewer than the queue holds, so none may be dropped however slow we are.
    std::thread pusher([&] {
        for (int i = 0; i < 60; ++i)
            push(bus, h, uint8_t(i));
    });
    // Joined before any event is served, so all 60 reports are under way before the first one can
    // be handled.
    pusher.join();
    ASSERT_TRUE(waitFor([&] { return seen.size() == 60; }));
    EXPECT_EQ(seen, range(0, 59));
}

TEST_F(SimBusTest, InputQueueKeepsTheOldest64AndNothingFromBeforeOpening)
{
    const int h = bus.plug(desc("Meter"), nullptr);
    push(bus, h, 200); // nobody has the device open: lost
    auto device = claimOnly(h);
    for (int i = 0; i < 100; ++i)
        push(bus, h, uint8_t(i));
    // No handler is set yet, so no reader drains the queue: of the reports 0 to 99 it keeps 0 to
    // 63 and drops the other 36.
    EXPECT_EQ(bus.queuedReports(h), hid::SimBus::kInputQueueDepth);

    std::vector<int> seen;
    device->setDataEvent(recorder(seen));
    ASSERT_TRUE(waitFor([&] { return seen.size() == 64; }));
    // Leaves time for a surplus report to show up; without it the check could pass just because it
    // came too soon.
    pause(20);
    // A full queue drops what comes next, as hidraw does: the gap is after
    // the kept reports.
    EXPECT_EQ(seen, range(0, 63));
}

// A handler that opens a modal box holds its own device's next report while
// the GUI thread serves timers and other devices; the queue keeps the oldest.
TEST_F(SimBusTest, NestedLoopInAHandlerHoldsOnlyThatDevice)
{
    const int ha = bus.plug(desc("A", 1), nullptr);
    const int hb = bus.plug(desc("B", 2), nullptr);
    enumerateAll();
    auto a = controller->checkOutByIndex(0);
    auto b = controller->checkOutByIndex(1);
    std::vector<int> seenA;
    std::vector<int> seenB;
    b->setDataEvent(recorder(seenB));

    int ticks = 0;
    std::size_t seenAInsideBox = 0;
    bool boxFinished = false;
    a->setDataEvent([&](hid::HidDevice&, uint8_t, const uint8_t* data, uint16_t) {
        seenA.push_back(data[0]);
        // The box opens for report 0 alone. Later calls record their byte and return.
        if (seenA.size() != 1)
            return;
        // The reader takes report 1 and waits to hand it over; only then
        // the rest, so no report it takes later makes room for a newer one.
        push(bus, ha, 1);
        // The time limit keeps a reader that never takes the report from hanging the test here.
        QDeadlineTimer taken(10000);
        while (bus.queuedReports(ha) != 0 && !taken.hasExpired())
            std::this_thread::yield();
        for (int i = 2; i <= 100; ++i)
            push(bus, ha, uint8_t(i));
        for (int i = 0; i < 10; ++i)
            push(bus, hb, uint8_t(i));
        QEventLoop box;
        QTimer timer;
        // The box closes once the timer has ticked three times and all ten reports of B are in,
        // which proves that the nested loop serves both. The single shot below ends it after 10 s
        // if that never happens.
        QObject::connect(&timer, &QTimer::timeout, &box, [&] {
            ++ticks;
            if (ticks >= 3 && seenB.size() == 10)
                box.quit();
        });
        timer.start(5);
        QTimer::singleShot(10000, &box, &QEventLoop::quit);
        box.exec();
        // Read before the handler returns: it must still be 1, since A's next report waits until
        // this call is over.
        seenAInsideBox = seenA.size();
        boxFinished = true;
    });
    push(bus, ha, 0);

    ASSERT_TRUE(waitFor([&] { return boxFinished; }));
    EXPECT_GE(ticks, 3);
    EXPECT_EQ(seenB, range(0, 9));
    EXPECT_EQ(seenAInsideBox, 1u);

    // Afterwards: the one the reader had taken, then the 64 the device's
    // queue kept, in order and with no gap; the newer ones were dropped.
    const std::size_t kept = 1 + hid::ReaderThread::kReportsHeld + hid::SimBus::kInputQueueDepth;
    ASSERT_TRUE(waitFor([&] { return seenA.size() >= kept; }));
    pause(20);
    EXPECT_EQ(seenA.size(), kept);
    EXPECT_EQ(seenA, range(0, int(seenA.size()) - 1));
}

// Releasing a device from inside its own handler, while a box is up and
// reports keep streaming, must neither deadlock nor deliver anything after.
TEST_F(SimBusTest, ReleasingFromInsideItsOwnHandlerWhileReportsStream)
{
    enum class Release { Destroy, Unbind };
    for (Release how : {Release::Destroy, Release::Unbind}) {
        SCOPED_TRACE(how == Release::Destroy ? "destroy" : "unbind");
        const int ha = bus.plug(desc("A", 1), nullptr);
        const int hb = bus.plug(desc("B", 2), nullptr);
        std::unique_ptr<hid::HidDevice> a = claimOnly(ha);
        std::unique_ptr<hid::HidDevice> b = claimOnly(hb);
        ASSERT_TRUE(a && b);

        // Atomic because the GUI thread clears it while the pusher reads it.
        std::atomic<bool> streaming{true};
        std::thread pusher([&] {
            uint8_t seq = 0;
            while (streaming) {
                push(bus, ha, seq);
                push(bus, hb, seq);
                ++seq;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });

        std::vector<int> seenB;
        b->setDataEvent(recorder(seenB));
        int callsA = 0;
        bool released = false;
        a->setDataEvent([&](hid::HidDevice& self, uint8_t, const uint8_t*, uint16_t) {
            ++callsA;
            if (callsA != 1)
                return;
            QEventLoop box;
            // Fires inside the nested loop, while A's handler is still on the call stack. One
            // round destroys the object there; the other keeps it and takes the handler away.
            QTimer::singleShot(20, &box, [&] {
                if (how == Release::Destroy)
                    a.reset();
                else
                    self.setDataEvent({});
                released = true;
            });
            QTimer poll;
            // Waiting for B as well keeps the box open past the release, so A's reports go on
            // streaming while its handler has yet to return.
            QObject::connect(&poll, &QTimer::timeout, &box, [&] {
                if (released && seenB.size() >= 20)
                    box.quit();
            });
            poll.start(2);
            QTimer::singleShot(10000, &box, &QEventLoop::quit);
            box.exec();
        });

        ASSERT_TRUE(waitFor([&] { return released; }));
        // Thirty more reports from B prove that the stream went on and events were served, so a
        // stray call for A would have had its chance to run.
        const std::size_t bAtRelease = seenB.size();
        ASSERT_TRUE(waitFor([&] { return seenB.size() >= bAtRelease + 30; }));
        EXPECT_EQ(callsA, 1);
        // Null in the destroy round, so this applies to the unbind round alone.
        if (a) {
            EXPECT_FALSE(a->hasDataEvent());
        }

        // The pusher uses the bus and both handles, so it is stopped and joined before they go.
        // Unplugging then leaves an empty bus for the next round.
        streaming = false;
        pusher.join();
        a.reset();
        b.reset();
        bus.unplug(ha);
        bus.unplug(hb);
    }
}

TEST_F(SimBusTest, AReportHandedOverBeforeReleaseIsDropped)
{
    const int h = bus.plug(desc("Meter"), nullptr);
    int calls = 0;
    // Repeated because the outcome depends on the timing between two threads; a single round could
    // miss a late delivery.
    for (int round = 0; round < 20; ++round) {
        auto device = claimOnly(h);
        device->setDataEvent(
            [&calls](hid::HidDevice&, uint8_t, const uint8_t*, uint16_t) { ++calls; });
        push(bus, h, uint8_t(round));
        // Without serving events: the reader takes the report and hands it
        // over, then the device goes before the hand-over runs.
        while (bus.queuedReports(h) != 0)
            std::this_thread::yield();
        // An empty queue shows that the reader has the report, not that it has handed it over. The
        // short sleep gives it time for that, and serves no events, so the handler cannot run yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        device.reset();
        // Events are served again here: a hand-over that outlived its device would now run and
        // raise the count.
        pause(5);
    }
    EXPECT_EQ(calls, 0);
}

TEST_F(SimBusTest, UnplugEndsTheReaderQuietly)
{
    const int h = bus.plug(desc("Meter"), nullptr);
    auto device = claimOnly(h);
    std::vector<int> seen;
    device->setDataEvent(recorder(seen));
    push(bus, h, 7);
    ASSERT_TRUE(waitFor([&] { return seen.size() == 1; }));
    bus.unplug(h);
    // A push to an unplugged device must have no effect, and the release below must return
    // although the reader has already ended.
    push(bus, h, 8);
    pause(20);
    device.reset();
    EXPECT_EQ(seen, std::vector<int>{7});
}

TEST_F(SimBusTest, DeviceChangeOnceAtStartAndOncePerBurst)
{
    // A bus of its own, so that the fixture's controller plays no part in the count.
    hid::SimBus quiet;
    auto watched = hid::createSimController(quiet);
    int changes = 0;
    QObject::connect(watched.get(), &hid::HidController::deviceChange, [&] {
        EXPECT_EQ(QThread::currentThread(), QCoreApplication::instance()->thread());
        ++changes;
    });
    ASSERT_TRUE(waitFor([&] { return changes == 1; }));

    // Three notices without events served in between count as one burst and give one signal.
    const int x = quiet.plug(desc("X"), nullptr);
    quiet.plug(desc("Y"), nullptr);
    quiet.unplug(x);
    ASSERT_TRUE(waitFor([&] { return changes == 2; }));

    // The notice comes from another thread, yet the handler must still run on the GUI thread, as
    // the check inside it verifies.
    std::thread([&] { quiet.plug(desc("Z"), nullptr); }).join();
    ASSERT_TRUE(waitFor([&] { return changes == 3; }));
    pause(150);
    EXPECT_EQ(changes, 3);
}

TEST_F(SimBusTest, DeviceChangeNeverReentersItsHandler)
{
    hid::SimBus quiet;
    auto watched = hid::createSimController(quiet);
    int changes = 0;
    int depth = 0;
    int maxDepth = 0;
    // The first signal is the one at the start. Its handler plugs a device and serves events for
    // 150 ms, so a nested signal would raise the depth to 2. The second change has to be held back
    // until the handler returns, and must not be lost either.
    QObject::connect(watched.get(), &hid::HidController::deviceChange, [&] {
        ++changes;
        ++depth;
        maxDepth = std::max(maxDepth, depth);
        if (changes == 1) {
            // A rescan held up in a nested loop while a device arrives.
            quiet.plug(desc("X"), nullptr);
            pause(150);
        }
        --depth;
    });
    ASSERT_TRUE(waitFor([&] { return changes == 2; }));
    EXPECT_EQ(maxDepth, 1);
}

} // namespace

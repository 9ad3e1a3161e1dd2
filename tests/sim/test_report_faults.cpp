/*
 * Checks the faults a simulated meter can be told to show, how a firmware update reaches the
 * version it reports, and how fault lines in a scenario text are parsed. The fault test ticks the
 * meter by hand and compares what it sent with what came through the link. The firmware test uses
 * no link: it hands reports straight to the bootloader, whose callback passes the new version to
 * the meter. Parsing is tested on text alone.
 */
#include "core/meter/codec.h"
#include "core/update/firmware_image.h"
#include "core/update/update_transfer.h"
#include "hid/sim_bus.h"
#include "sim/bootloader.h"
#include "sim/meter.h"
#include "sim/scenario.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

#include "support/sim_meter.h"

#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace
{

using Message = std::vector<uint8_t>;

// The meter opened through a sim controller; its generator thread is not
// started: the test ticks it.
class MeterFaults : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        controller = hid::createSimController(bus);
        meter.plug();
        device = testing_support::claimMeter(*controller);
        ASSERT_TRUE(device);
        device->setDataEvent([this](hid::HidDevice&, uint8_t, const uint8_t* data, uint16_t size) {
            received.emplace_back(data, data + size);
        });
    }
    // The callback writes to a vector that is destroyed before the device, so the device is closed
    // first.
    void TearDown() override { device.reset(); }

    // Ticks the meter `n` times and collects what arrives; the time stamp
    // byte is the report's tick, so the order shows.
    std::vector<uint64_t> ticks(int n)
    {
        const uint64_t before = meter.reportsSent();
        for (int i = 0; i < n; ++i)
            meter.emitTick();
        // The meter's own count sets how many to wait for, so dropped or held reports cost no
        // waiting. Anything else still on its way would upset the sum, so it must be drained
        // beforehand.
        const std::size_t want = received.size() + std::size_t(meter.reportsSent() - before);
        QDeadlineTimer deadline(10000);
        while (received.size() < want && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        std::vector<uint64_t> positions;
        for (const Message& m : received) {
            core::LiveMeasurement l;
            EXPECT_TRUE(core::decodeMeasurement(m.data(), m.size(), l));
            // The order is read from Position, cut to a whole number, so it tells reports apart
            // only where a scenario has numbered them.
            positions.push_back(uint64_t(l.Position));
        }
        received.clear();
        return positions;
    }

    hid::SimBus bus;
    sim::Meter meter{bus};
    std::unique_ptr<hid::HidController> controller;
    std::unique_ptr<hid::HidDevice> device;
    std::vector<Message> received;
};

TEST_F(MeterFaults, DropDelayAndStallShapeTheReports)
{
    EXPECT_EQ(ticks(10).size(), 10u) << "no fault: every report";

    using Kind = sim::ReportFault::Kind;
    const uint64_t dropBefore = meter.reportsSent();
    meter.setReportFault({Kind::Drop, 3, 10});
    // Two rounds of ten with seven sent in each give 14. The call also drains the link and empties
    // the vector, which the wait for the settings answer below needs.
    ticks(20);
    EXPECT_EQ(meter.reportsSent() - dropBefore, 14u) << "the last 3 of every 10 lost";

    // Held reports go out in order, together with the next one.
    sim::Scenario numbered;
    // Ten reports match the fault's round of ten, so a report's number is also its place in the
    // round; the eleventh tick starts again at 0.
    for (uint8_t i = 0; i < 10; ++i) {
        core::LiveMeasurement m;
        m.Position = float(i);
        const auto bytes = core::encodeMeasurement(m);
        numbered.reports.emplace_back(bytes.begin(), bytes.end());
    }
    meter.setScenario(numbered);
    const uint8_t request = core::SettingsRequest;
    uint8_t report[65] = {1, request};
    // A scenario's reports start only after a settings request. The answer is not a measurement,
    // so it is collected and cleared before ticks() would try to decode it.
    meter.onOutputReport(report, sizeof report);
    QDeadlineTimer deadline(10000);
    while (received.empty() && !deadline.hasExpired()) // the settings answer
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_EQ(received.size(), 1u);
    received.clear();
    meter.setReportFault({Kind::Delay, 4, 10});
    const uint64_t delayBefore = meter.reportsSent();
    std::vector<uint64_t> order;
    // One tick per call shows that each of the first six reports leaves on its own tick.
    for (int i = 0; i < 6; ++i) {
        const auto got = ticks(1);
        order.insert(order.end(), got.begin(), got.end());
    }
    EXPECT_EQ(order, (std::vector<uint64_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_TRUE(ticks(3).empty()) << "held back";
    // Reports 6 to 9 were held and leave with the next round's report 0: five here and six before
    // make the 11 counted below.
    EXPECT_EQ(ticks(2), (std::vector<uint64_t>{6, 7, 8, 9, 0})) << "sent late, none lost";
    EXPECT_EQ(meter.reportsSent() - delayBefore, 11u);

    meter.setReportFault({Kind::Stall, 0, 0});
    EXPECT_TRUE(ticks(50).empty());
    meter.setReportFault({});
    // Exactly five arrive, so reports stalled earlier are not sent afterwards.
    EXPECT_EQ(ticks(5).size(), 5u);
}

TEST(MeterFirmware, CompletedUpdateSetsTheVersionTheMeterReports)
{
    hid::SimBus bus;
    sim::Meter meter(bus);
    sim::Bootloader boot(bus);
    std::optional<uint8_t> installed;
    // The bootloader and the meter are joined only by this callback; without it an update would
    // not change the meter here.
    boot.setOnInstalled([&](uint8_t v) {
        installed = v;
        meter.setFirmware(v);
    });
    boot.plug();

    // A 64-byte image of version 2.05 (big-endian float 0x40033333).
    std::vector<uint8_t> image(64, 0x5A);
    image[0] = core::kImageIdByte;
    // The stored float is slightly below 2.05, so the 205 expected later needs rounding: cutting
    // off the exact product would give 204.
    const uint8_t version[] = {0x40, 0x03, 0x33, 0x33};
    std::memcpy(image.data() + core::kImageVersionOffset, version, 4);
    image[core::kImageNameLengthOffset] = 6;
    std::memcpy(image.data() + core::kImageNameOffset, "TQ-RX4", 6);
    auto update = [&] {
        // 64 bytes make two blocks of 32. The reports are handled within the call, so the results
        // can be checked without running the event loop.
        for (uint16_t n = 0; n < 2; ++n) {
            const auto msg = core::buildWriteBlock(image.data(), image.size(), n);
            std::array<uint8_t, core::kBootloaderReportBuffer> r{};
            ASSERT_TRUE(
                core::buildBootloaderReport(core::WriteBlock, msg.data(), msg.size(), 65, r));
            boot.onOutputReport(r.data(), 65);
        }
        const uint8_t end[65] = {1, core::WriteEnd};
        boot.onOutputReport(end, sizeof end);
    };

    // The same valid image is sent both times, so this switch alone decides whether the callback
    // runs.
    boot.setKeepOldFirmware(true);
    update();
    EXPECT_FALSE(installed.has_value()) << "a spoiled update leaves the old firmware";
    EXPECT_EQ(meter.settingsReport()[1], sim::Meter::kFirmwareHundredths);

    boot.setKeepOldFirmware(false);
    update();
    EXPECT_EQ(installed, uint8_t(205));
    EXPECT_EQ(meter.settingsReport()[1], 205);

    // A scenario's own settings bytes carry the new version too.
    sim::Scenario scenario;
    scenario.settings.assign(core::kSettingsReportLength, 0);
    scenario.settings[0] = core::SettingsReport;
    scenario.settings[1] = 101;
    meter.setScenario(scenario);
    // The version is set after the scenario is loaded and replaces the 101 in its bytes.
    meter.setFirmware(150);
    EXPECT_EQ(meter.settingsReport()[1], 150);
}

TEST(ScenarioFaults, DropAndDelayLines)
{
    const auto ok = sim::parseScenario(QStringLiteral("drop 5 every 10\n"), QStringLiteral("s"));
    ASSERT_TRUE(ok.ok());
    // The period is written in seconds and stored in ticks of 10 ms, so 10 becomes 1000 and 0.5
    // becomes 50; the number of reports is kept as written.
    EXPECT_EQ(ok.scenario.fault, (sim::ReportFault{sim::ReportFault::Kind::Drop, 5, 1000}));
    const auto delay = sim::parseScenario(QStringLiteral("delay 30 every 0.5 # half a second\n"),
                                          QStringLiteral("s"));
    ASSERT_TRUE(delay.ok());
    EXPECT_EQ(delay.scenario.fault, (sim::ReportFault{sim::ReportFault::Kind::Delay, 30, 50}));

    // Besides wrong wording, these cover a zero count, a zero period, 200 reports held in a period
    // of only 100, and two faults in one scenario.
    for (const char* bad :
         {"drop 5", "drop five every 10", "drop 0 every 10", "drop 5 each 10", "delay 200 every 1",
          "drop 5 every 0", "drop 1 every 1\ndelay 1 every 1"}) {
        const auto r = sim::parseScenario(QString::fromLatin1(bad), QStringLiteral("s"));
        EXPECT_FALSE(r.ok()) << bad;
    }
}

} // namespace

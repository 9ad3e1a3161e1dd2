#include "core/meter/codec.h"
#include "core/meter/protocol.h"
#include "hid/sim_bus.h"
#include "sim/meter.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include "support/sim_meter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace
{

using Message = std::vector<uint8_t>;

core::LiveMeasurement decode(const Message& m)
{
    core::LiveMeasurement out;
    EXPECT_TRUE(core::decodeMeasurement(m.data(), m.size(), out));
    return out;
}

// The meter as the windows see it: plugged into a bus, opened through a sim
// controller, every input report collected on the GUI thread.
class MeterLink : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        controller = hid::createSimController(bus);
        meter.plug();
        device = testing_support::claimMeter(*controller);
        ASSERT_TRUE(device);
        ASSERT_EQ(device->outputReportLength(), 65);
        device->setDataEvent([this](hid::HidDevice&, uint8_t, const uint8_t* data, uint16_t size) {
            received.emplace_back(data, data + size);
        });
    }
    void TearDown() override
    {
        meter.stop();
        device.reset();
    }

    void send(const uint8_t* message, std::size_t length)
    {
        std::vector<uint8_t> report(65, 0);
        report[0] = 1;
        std::copy(message, message + length, report.begin() + 1);
        ASSERT_TRUE(device->writeReport(report.data(), report.size()));
    }
    void send(std::initializer_list<uint8_t> message) { send(message.begin(), message.size()); }

    // Pumps events until `count` more reports have arrived (or a generous guard
    // expires, which the callers' expectations then catch).
    void waitFor(std::size_t count, qint64 guardMs = 5000)
    {
        QElapsedTimer guard;
        guard.start();
        while (received.size() < count && guard.elapsed() < guardMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    Message request(std::initializer_list<uint8_t> message)
    {
        const std::size_t before = received.size();
        send(message);
        waitFor(before + 1);
        return received.size() > before ? received[before] : Message{};
    }

    hid::SimBus bus;
    sim::Meter meter{bus};
    std::unique_ptr<hid::HidController> controller;
    std::unique_ptr<hid::HidDevice> device;
    std::vector<Message> received;
};

TEST_F(MeterLink, AnswersRequestsWithTheirLayouts)
{
    const Message settings = request({core::SettingsRequest});
    ASSERT_GE(settings.size(), core::kSettingsReportLength);
    EXPECT_EQ(settings[0], core::SettingsReport);
    EXPECT_EQ(settings[1], 105);
    core::DeviceSettings s;
    float version = 0;
    ASSERT_TRUE(core::decodeSettingsReport(settings.data(), settings.size(), s, version));
    EXPECT_EQ(s.AdcDecimalPoint, 2);
    EXPECT_EQ(s.EncDecimalPoint, 1);
    EXPECT_EQ(s.TorqueUnit, 0);
    EXPECT_EQ(s.SpeedUnit, 1);
    EXPECT_EQ(s.ModbusAddress, 1);
    EXPECT_EQ(s.ModbusBaud, 0);
    EXPECT_EQ(s.TriggerSource, 0);

    const Message filter = request({core::FilterLengthRequest});
    ASSERT_GE(filter.size(), core::kFilterLengthReportLength);
    EXPECT_EQ(filter[0], core::FilterLengthReport);
    EXPECT_EQ(core::ReadInt32Le(&filter[1]), sim::Meter::kFactoryFilterSamples);

    EXPECT_EQ(request({core::AdcCalibrateZero}).at(0), core::AdcCalibrateZero);
    EXPECT_EQ(request({core::CounterReset}).at(0), core::CounterReset);

    // Commands without an answer, and the page-change flag in both forms: the
    // next report to arrive must be the answer to the request sent after them.
    for (uint8_t code : {uint8_t(core::ResetMinMax), uint8_t(core::FactoryReset),
                         uint8_t(core::Tare), uint8_t(0), uint8_t(1)})
        send({code});
    send({51, 0});
    EXPECT_EQ(request({core::FilterLengthRequest}).at(0), core::FilterLengthReport);
    // Every input report is a full 64-byte message.
    for (const Message& m : received)
        EXPECT_EQ(m.size(), 64u);
}

TEST_F(MeterLink, SettingsWrittenAreReadBack)
{
    core::AdcConfigValues adc{1.5f, 12.25f, -0.125f, 3, 1, 4};
    core::EncoderConfigValues enc{2.0f, 0.36f, -4096, 4, 2, true, 2, 1};
    core::TriggerConfigValues trig{-1.5f, 7.75f, 6, 3, true};
    core::PkConfigValues pk1{0, 100.0f, 90.0f};
    core::PkConfigValues pk2{1, -3.0f, -4.0f};
    core::GlobalConfigValues global{246, 3, 5};

    const auto a = core::buildAdcConfig(adc);
    const auto e = core::buildEncoderConfig(enc);
    const auto t = core::buildTriggerConfig(trig);
    const auto p1 = core::buildPkConfig(core::Pk1Config, pk1);
    const auto p2 = core::buildPkConfig(core::Pk2Config, pk2);
    const auto g = core::buildGlobalConfig(global);
    const std::vector<std::pair<const uint8_t*, std::size_t>> writes = {
        {a.data(), a.size()},   {e.data(), e.size()},   {t.data(), t.size()},
        {p1.data(), p1.size()}, {p2.data(), p2.size()}, {g.data(), g.size()}};
    for (const auto& [msg, len] : writes) {
        const std::size_t before = received.size();
        send(msg, len);
        waitFor(before + 1);
        ASSERT_GT(received.size(), before);
        EXPECT_EQ(received[before].at(0), msg[0]) << "confirmation of " << int(msg[0]);
    }

    const Message report = request({core::SettingsRequest});
    core::DeviceSettings s;
    float version = 0;
    ASSERT_TRUE(core::decodeSettingsReport(report.data(), report.size(), s, version));
    EXPECT_FLOAT_EQ(s.AdcOffset, 1.5f);
    EXPECT_FLOAT_EQ(s.AdcCoef, 12.25f);
    EXPECT_FLOAT_EQ(s.AdcCalibOffset, -0.125f);
    EXPECT_EQ(s.AdcDecimalPoint, 3);
    EXPECT_EQ(s.TorqueUnit, 1);
    EXPECT_FLOAT_EQ(s.EncOffset, 2.0f);
    EXPECT_FLOAT_EQ(s.EncCoef, 0.36f);
    EXPECT_EQ(s.CountsPerRevol, -4096);
    EXPECT_EQ(s.EncDecimalPoint, 4);
    EXPECT_EQ(s.SpeedUnit, 2);
    EXPECT_EQ(s.PosAutoReset, 1);
    EXPECT_EQ(s.PositionUnit, 2);
    EXPECT_EQ(s.EncInputMode, 1);
    EXPECT_FLOAT_EQ(s.TriggerStart, -1.5f);
    EXPECT_FLOAT_EQ(s.TriggerStop, 7.75f);
    EXPECT_EQ(s.TriggerPeriod, 6);
    EXPECT_EQ(s.TriggerSource, 3);
    EXPECT_EQ(s.TriggerSaveToSD, 1);
    EXPECT_EQ(s.Pk1Source, 0);
    EXPECT_FLOAT_EQ(s.Pk1On, 100.0f);
    EXPECT_FLOAT_EQ(s.Pk1Off, 90.0f);
    EXPECT_EQ(s.Pk2Source, 1);
    EXPECT_FLOAT_EQ(s.Pk2On, -3.0f);
    EXPECT_FLOAT_EQ(s.Pk2Off, -4.0f);
    EXPECT_EQ(s.ModbusAddress, 247);
    EXPECT_EQ(s.ModbusBaud, 3);
    EXPECT_EQ(s.DefaultDisplay, 5);

    const Message filter = request({core::FilterLengthRequest});
    EXPECT_EQ(core::ReadInt32Le(&filter.at(1)), 20); // index 4, "200 ms"

    // Factory settings undo all of it, the filter length included.
    send({core::FactoryReset});
    const Message restored = request({core::SettingsRequest});
    ASSERT_TRUE(core::decodeSettingsReport(restored.data(), restored.size(), s, version));
    EXPECT_EQ(s.AdcDecimalPoint, 2);
    EXPECT_EQ(s.ModbusAddress, 1);
    EXPECT_EQ(core::ReadInt32Le(&request({core::FilterLengthRequest}).at(1)),
              sim::Meter::kFactoryFilterSamples);
}

// Every report the meter sends arrives, in the order sent: the meter replays
// reports whose torque counts up, so the reader's side shows exactly which
// arrived. Counted by what the meter sent, not by a clock.
TEST_F(MeterLink, SendsOneHundredReportsPerSecondAndAllArrive)
{
    sim::Scenario counting;
    for (int i = 1; i <= 1000; ++i) {
        core::LiveMeasurement m;
        m.Torque = float(i);
        const auto bytes = core::encodeMeasurement(m);
        counting.reports.emplace_back(bytes.begin(), bytes.end());
    }
    meter.setScenario(counting);
    // A scenario's reports start once the settings were asked for.
    ASSERT_EQ(request({core::SettingsRequest}).at(0), core::SettingsReport);
    received.clear();
    const uint64_t answers = meter.reportsSent();
    meter.start();
    // Three seconds of reports at the meter's pace, however long they take here.
    QElapsedTimer guard;
    guard.start();
    while (meter.reportsSent() < answers + 300 && guard.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    meter.stop();
    const std::size_t sent = std::size_t(meter.reportsSent() - answers);
    ASSERT_GE(sent, 300u);
    // A loaded machine may deliver them late, never fewer: a report missing
    // here was dropped by the link, as a reader more than 64 reports behind
    // loses them.
    waitFor(sent, 60000);
    ASSERT_EQ(received.size(), sent);
    for (std::size_t i = 0; i < received.size(); ++i) {
        ASSERT_EQ(received[i].at(0), core::MeasurementReport) << "report " << i;
        ASSERT_EQ(decode(received[i]).Torque, float(i + 1)) << "report " << i;
    }
}

// The meter's pace is one report every 10 ms from its start, made good
// however its thread is held up: a backlog is caught up three reports a tick
// at most, and only one of more than a second (a suspend) is given up. Run on
// the tick numbers at which the thread wakes, so no clock is involved.
TEST(MeterPace, MakesGoodEveryTickDueUnlessHeldUpPastASecond)
{
    static_assert(sim::Meter::kTickMs == 10, "100 reports a second");
    struct Case {
        const char* what;
        std::vector<uint64_t> wakeUps; // ticks due at each wake-up
        uint64_t sentAtEnd;
    };
    std::vector<uint64_t> steady, held, suspended;
    for (uint64_t due = 1; due <= 300; ++due) {
        steady.push_back(due);
        if (due <= 100 || due > 150)
            held.push_back(due); // held up for half a second
        if (due <= 100 || due > 250)
            suspended.push_back(due); // held up for a second and a half
    }
    const Case cases[] = {
        {"on time", steady, 300},
        {"held up half a second", held, 300},
        {"suspended", suspended, 300 - 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        uint64_t sent = 0, emitted = 0, most = 0;
        for (const uint64_t due : c.wakeUps) {
            const uint64_t burst = sim::Meter::ticksToSend(due, sent);
            emitted += burst;
            most = std::max(most, burst);
            EXPECT_LE(sent, due) << "none sent before it is due";
        }
        EXPECT_EQ(emitted, c.sentAtEnd);
        EXPECT_EQ(sent, 300u) << "caught up by the end";
        EXPECT_LE(most, sim::Meter::kMaxBurst);
    }
}

TEST_F(MeterLink, UnpluggedMeterSendsNothing)
{
    meter.unplug();
    EXPECT_FALSE(meter.plugged());
    const uint64_t before = meter.reportsSent();
    meter.onOutputReport(std::vector<uint8_t>{1, core::SettingsRequest}.data(), 2);
    EXPECT_EQ(meter.reportsSent(), before);
}

// The physics, stepped directly without the generator thread.
class MeterPhysics : public ::testing::Test
{
  protected:
    core::LiveMeasurement step() { return decode(meter.tick()); }
    std::vector<core::LiveMeasurement> run(int ticks)
    {
        std::vector<core::LiveMeasurement> out;
        for (int i = 0; i < ticks; ++i)
            out.push_back(step());
        return out;
    }
    void command(uint8_t code)
    {
        const uint8_t report[2] = {1, code};
        meter.onOutputReport(report, 2);
    }
    void configure(const std::function<void(core::DeviceSettings&)>& change)
    {
        core::DeviceSettings s = meter.settings();
        change(s);
        meter.setSettings(s);
    }

    hid::SimBus bus;
    sim::Meter meter{bus};
};

TEST_F(MeterPhysics, MinMaxFollowTorqueUntilReset)
{
    auto reports = run(800);
    float lo = reports.front().Torque, hi = lo;
    for (const auto& m : reports) {
        lo = std::min(lo, m.Torque);
        hi = std::max(hi, m.Torque);
        ASSERT_FLOAT_EQ(m.TorqueMin, lo);
        ASSERT_FLOAT_EQ(m.TorqueMax, hi);
    }
    EXPECT_GT(hi - lo, 20.0f); // the torque actually moves
    command(core::ResetMinMax);
    const auto m = step();
    EXPECT_FLOAT_EQ(m.TorqueMin, m.Torque);
    EXPECT_FLOAT_EQ(m.TorqueMax, m.Torque);
}

TEST_F(MeterPhysics, RawReadingAgreesWithTorqueAndTareMovesTheZero)
{
    configure([](core::DeviceSettings& s) { s.AdcFilterLength = 0; });
    run(123);
    auto torqueFromRaw = [](const core::LiveMeasurement& m) {
        return float(m.AdcRaw - m.AdcRawZero) * 10.0f / 16384.0f * 20.0f;
    };
    auto m = step();
    EXPECT_EQ(m.AdcRawZero, 8192);
    EXPECT_NEAR(torqueFromRaw(m), m.Torque, 0.05f);
    EXPECT_GT(std::fabs(m.Torque), 1.0f);

    command(core::Tare);
    m = step();
    EXPECT_NEAR(m.Torque, 0.0f, 1.0f);
    EXPECT_NE(m.AdcRawZero, 8192);
    EXPECT_NEAR(torqueFromRaw(m), m.Torque, 0.05f);
    EXPECT_NE(meter.settings().AdcOffset, 0.0f); // the device keeps the tare in its offset
}

TEST_F(MeterPhysics, EncoderCountsResetsAndWraps)
{
    // A quarter period in, the shaft has turned well forward.
    auto m = run(600).back();
    EXPECT_GT(m.Position, 5.0f);
    EXPECT_NEAR(m.Speed / 60.0f, 2.5f * std::sin(2 * 3.14159265f * 5.99f / 24.0f), 0.05f);

    command(core::CounterReset);
    EXPECT_LT(std::fabs(step().Position), 0.1f);

    configure([](core::DeviceSettings& s) {
        s.PosAutoReset = 1;
        s.CountsPerRevol = 300;
        s.EncCoef = 1.0f;
    });
    float highest = 0;
    for (const auto& r : run(1000)) {
        ASSERT_GE(r.Position, 0.0f);
        ASSERT_LT(r.Position, 300.0f);
        highest = std::max(highest, r.Position);
    }
    EXPECT_GT(highest, 250.0f);
}

TEST_F(MeterPhysics, SpeedFollowsTheConfiguredTimeUnit)
{
    hid::SimBus otherBus;
    sim::Meter perSecond{otherBus};
    core::DeviceSettings s = perSecond.settings();
    for (uint8_t unit : {0, 2}) {
        s.SpeedUnit = unit;
        perSecond.setSettings(s);
        configure([](core::DeviceSettings& own) { own.SpeedUnit = 1; });
        for (int i = 0; i < 50; ++i) {
            const float perMinute = step().Speed;
            const float other = decode(perSecond.tick()).Speed;
            ASSERT_NEAR(perMinute, other * (unit == 0 ? 60.0f : 1.0f / 60.0f),
                        std::fabs(perMinute) * 1e-5f + 1e-4f);
        }
    }
}

TEST_F(MeterPhysics, OutputsSwitchWithHysteresis)
{
    configure([](core::DeviceSettings& s) {
        s.Pk1Source = 1; // torque
        s.Pk1On = 20.0f;
        s.Pk1Off = 10.0f;
        s.Pk2Source = 0; // position
        s.Pk2On = 2.0f;  // on below 2, off above 6
        s.Pk2Off = 6.0f;
    });
    bool out1 = false, out2 = false;
    int switches1 = 0, switches2 = 0;
    for (const auto& m : run(3000)) {
        const bool now1 = m.Out1Active != 0, now2 = m.Out2Active != 0;
        if (now1 != out1) {
            ++switches1;
            ASSERT_TRUE(now1 ? m.Torque >= 20.0f : m.Torque <= 10.0f) << m.Torque;
        }
        if (now2 != out2) {
            ++switches2;
            ASSERT_TRUE(now2 ? m.Position <= 2.0f : m.Position >= 6.0f) << m.Position;
        }
        if (m.Torque > 20.0f) {
            ASSERT_TRUE(now1);
        }
        if (m.Torque < 10.0f) {
            ASSERT_FALSE(now1);
        }
        out1 = now1;
        out2 = now2;
    }
    EXPECT_GE(switches1, 2);
    EXPECT_GE(switches2, 2);
}

TEST_F(MeterPhysics, TriggerFollowsItsSourceAndPeriod)
{
    struct Case {
        uint8_t source;
        uint8_t period;
        std::function<bool(const core::LiveMeasurement&)> condition;
    };
    const std::vector<Case> cases = {
        {0, 0, [](const auto&) { return true; }},
        {1, 0, [](const auto& m) { return m.In1Active && !m.In2Active; }},
        {2, 0, [](const auto& m) { return m.In1Active != 0; }},
        {3, 0, [](const auto& m) { return m.Torque >= -5.0f && m.Torque <= 15.0f; }},
        {4, 0, [](const auto& m) { return m.Position >= -5.0f && m.Position <= 15.0f; }},
    };
    for (const Case& c : cases) {
        configure([&](core::DeviceSettings& s) {
            s.TriggerSource = c.source;
            s.TriggerPeriod = c.period;
            s.TriggerStart = 15.0f; // levels in either order
            s.TriggerStop = -5.0f;
        });
        int active = 0, inactive = 0;
        for (const auto& m : run(2500)) {
            ASSERT_EQ(m.TriggerActive != 0, c.condition(m)) << "source " << int(c.source);
            (m.TriggerActive ? active : inactive)++;
        }
        EXPECT_GT(active, 0) << "source " << int(c.source);
        if (c.source != 0) {
            EXPECT_GT(inactive, 0) << "source " << int(c.source);
        }
    }

    // Continuous with a 100 ms period fires on every tenth report.
    configure([](core::DeviceSettings& s) {
        s.TriggerSource = 0;
        s.TriggerPeriod = 2;
    });
    const auto reports = run(1000);
    int fired = 0;
    for (const auto& m : reports)
        fired += m.TriggerActive ? 1 : 0;
    EXPECT_EQ(fired, 100);
}

TEST(MeterScenario, ReplaysReportsInALoopOnceAsked)
{
    hid::SimBus bus;
    sim::Meter meter{bus};
    sim::Scenario scenario;
    scenario.reports = {{20, 1}, {20, 2}, {99}};
    std::vector<uint8_t> settings(63, 0);
    settings[0] = 50;
    settings[1] = 120;
    settings[14] = 3;
    settings[37] = 0xCF; // bits the encoder would drop must go out as held
    scenario.settings = settings;
    scenario.filterSamples = 75;
    meter.setScenario(scenario);

    EXPECT_TRUE(meter.tick().empty()); // nothing before the first SettingsRequest
    const uint8_t request[2] = {1, core::SettingsRequest};
    meter.onOutputReport(request, 2);

    std::vector<std::vector<uint8_t>> sent;
    for (int i = 0; i < 4; ++i)
        sent.push_back(meter.tick());
    EXPECT_EQ(sent, (std::vector<std::vector<uint8_t>>{{20, 1}, {20, 2}, {99}, {20, 1}}));

    const auto held = meter.settingsReport();
    EXPECT_TRUE(std::equal(held.begin(), held.end(), settings.begin()));
    EXPECT_EQ(meter.filterLength(), 75);

    // A write changes the held settings; the firmware byte stays.
    const auto global = core::buildGlobalConfig({9, 1, 2});
    std::vector<uint8_t> report(65, 0);
    report[0] = 1;
    std::copy(global.begin(), global.end(), report.begin() + 1);
    meter.onOutputReport(report.data(), report.size());
    const auto changed = meter.settingsReport();
    EXPECT_EQ(changed[1], 120);
    EXPECT_EQ(changed[14], 3);
    EXPECT_EQ(changed[58], 10);
}

} // namespace

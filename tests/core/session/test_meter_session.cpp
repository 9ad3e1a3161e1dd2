#include "core/meter/protocol.h"
#include "core/session/meter_session.h"

#include <QDateTime>

#include <gtest/gtest.h>

#include <vector>

namespace
{

const QDate kDate(2024, 3, 5);
const QTime kTime(14, 7, 9, 45);

std::vector<uint8_t> settingsReport(uint8_t adcDecimals, uint8_t encDecimals)
{
    core::DeviceSettings s;
    s.AdcDecimalPoint = adcDecimals;
    s.EncDecimalPoint = encDecimals;
    const auto msg = core::encodeSettingsReport(s, 105);
    return {msg.begin(), msg.end()};
}

std::vector<uint8_t> measurement(float torque, float position, float speed, uint8_t trigger = 0)
{
    core::LiveMeasurement m;
    m.Torque = torque;
    m.Position = position;
    m.Speed = speed;
    m.TriggerActive = trigger;
    const auto msg = core::encodeMeasurement(m);
    return {msg.begin(), msg.end()};
}

// The lines of a recording without a window, as its output takes them.
struct Lines : core::LineSink {
    bool writeLine(const QString& l) override
    {
        line = l;
        ++count;
        return true;
    }
    QString line;
    int count = 0;
};

// A session as --record runs it: every line into `sink`, the decimals from
// the meter's settings.
void recordInto(core::MeterSession& session, Lines& sink, const core::AcquisitionSetup& setup)
{
    session.setClock([] { return QDateTime(kDate, kTime); });
    session.setDecimalSeparator(u'.');
    session.setAcquisition(setup);
    session.setLineSink(&sink);
    session.setLinesWaitForSettings(true);
}

// The lines are the window's: the builder with the decimals of the latest settings.
TEST(MeterSession, LinesFollowSettingsAndPeriod)
{
    core::AcquisitionSetup setup;
    setup.active = true;
    setup.columns = {false, false, true, true, true, false};
    setup.periodIndex = 1; // "50 / sec": every second report
    core::MeterSession session;
    Lines sink;
    recordInto(session, sink, setup);

    core::ReportOutcome out;
    auto feed = [&](const std::vector<uint8_t>& msg) {
        out = session.handleReport(msg.data(), msg.size());
        return out;
    };

    // Before the settings the decimals are unknown: nothing is recorded.
    EXPECT_EQ(feed(measurement(1.5f, 2, 3)).code, core::MeasurementReport);
    EXPECT_TRUE(out.decoded);
    EXPECT_FALSE(out.lineDue);

    EXPECT_EQ(feed(settingsReport(2, 1)).code, core::SettingsReport);
    EXPECT_TRUE(out.decoded);
    EXPECT_FLOAT_EQ(session.firmwareVersion(), 1.05f);
    feed(measurement(1.234f, 10.06f, 0));
    EXPECT_FALSE(out.lineDue);
    feed(measurement(12.3456f, 1500.04f, 0));
    ASSERT_TRUE(out.lineDue);
    EXPECT_TRUE(out.lineWritten);
    EXPECT_EQ(sink.line, core::buildMeasurementLine(setup.columns, QDateTime(kDate, kTime), 1,
                                                    12.3456f, 1500.04f, 0, 2, 1, u'.'));
    EXPECT_EQ(sink.line, QStringLiteral("1;12.35;1500.0;\r\n"));

    // New settings (the meter came back reconfigured) change the decimals, not the count.
    feed(settingsReport(0, 3));
    feed(measurement(7.6f, 1.5f, 0));
    feed(measurement(7.6f, 1.5f, 0));
    ASSERT_TRUE(out.lineDue);
    EXPECT_EQ(sink.line, QStringLiteral("2;8;1.500;\r\n"));

    // Short and unknown messages are ignored whole.
    const uint8_t shortReport[] = {core::MeasurementReport, 1, 2};
    out = session.handleReport(shortReport, sizeof shortReport);
    EXPECT_FALSE(out.decoded);
    EXPECT_FALSE(out.lineDue);
    EXPECT_EQ(session.recordNumber(), 2);
    EXPECT_EQ(sink.count, 2);
}

TEST(MeterSession, TriggerModeRecordsTriggeredReports)
{
    core::AcquisitionSetup setup;
    setup.active = true;
    setup.columns.number = true;
    setup.pcMode = false;
    setup.periodIndex = 5; // plays no part
    core::MeterSession session;
    Lines sink;
    recordInto(session, sink, setup);
    const auto settings = settingsReport(0, 0);
    session.handleReport(settings.data(), settings.size());
    int lines = 0;
    for (uint8_t trigger : {0, 1, 1, 0, 2}) {
        const auto m = measurement(0, 0, 0, trigger);
        const core::ReportOutcome out = session.handleReport(m.data(), m.size());
        EXPECT_EQ(out.lineDue, trigger != 0);
        lines += out.lineDue;
    }
    EXPECT_EQ(lines, 3);
    EXPECT_EQ(sink.line, QStringLiteral("3;\r\n"));
}

} // namespace

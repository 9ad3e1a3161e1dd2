#include "core/files/options_file.h"
#include "core/files/recorder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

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

TEST(RecorderChoice, PeriodAndColumnNames)
{
    struct Case {
        const char* text;
        bool ok;
        bool pcMode;
        int index;
    };
    const Case periods[] = {
        {"100 / sec", true, true, 0}, {"50/sec", true, true, 1},   {" 10 / sec ", true, true, 2},
        {"1 / sec", true, true, 3},   {"10 / min", true, true, 4}, {"1/min", true, true, 5},
        {"trigger", true, false, 7},  {"TRIGGER", true, false, 7}, {"2 / sec", false, true, 7},
        {"", false, true, 7},         {"100", false, true, 7},
    };
    for (const Case& c : periods) {
        core::RecordingChoice choice;
        choice.periodIndex = 7; // untouched unless a PC period is named
        EXPECT_EQ(core::parsePeriod(QString::fromLatin1(c.text), choice), c.ok) << c.text;
        EXPECT_EQ(choice.pcMode, c.pcMode) << c.text;
        EXPECT_EQ(choice.periodIndex, c.index) << c.text;
    }

    core::MeasurementColumns columns;
    ASSERT_TRUE(core::parseColumns(QStringLiteral("Speed, no,date"), columns));
    EXPECT_TRUE(columns.speed && columns.number && columns.date);
    EXPECT_FALSE(columns.time || columns.torque || columns.position);
    ASSERT_TRUE(core::parseColumns(QStringLiteral("none"), columns));
    EXPECT_FALSE(columns.date || columns.number || columns.speed);

    QString bad;
    columns.torque = true;
    EXPECT_FALSE(core::parseColumns(QStringLiteral("torque,pressure"), columns, &bad));
    EXPECT_EQ(bad, QStringLiteral("pressure"));
    EXPECT_TRUE(columns.torque) << "a refused list changes nothing";
}

TEST(RecorderChoice, OptionsFileAsTheAcquisitionPageReadsIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("config.ini"));

    // No file: the page's first-start choices.
    core::RecordingChoice c = core::readRecordingChoice(core::IniFile(path));
    EXPECT_TRUE(c.pcMode);
    EXPECT_EQ(c.periodIndex, 0);
    EXPECT_TRUE(c.columns.date && c.columns.time && c.columns.number && c.columns.position);
    EXPECT_FALSE(c.columns.torque || c.columns.speed);

    core::IniFile ini(path);
    ASSERT_TRUE(
        ini.writeInteger(QStringLiteral("Options"), QStringLiteral("DataAcquistionSpeed"), 3));
    ASSERT_TRUE(ini.writeBool(QStringLiteral("Options"), QStringLiteral("SaveDate"), false));
    ASSERT_TRUE(ini.writeBool(QStringLiteral("Options"), QStringLiteral("SaveDataSens2"), true));
    c = core::readRecordingChoice(ini);
    EXPECT_EQ(c.periodIndex, 3);
    EXPECT_FALSE(c.columns.date);
    EXPECT_TRUE(c.columns.speed);

    // An index the list does not have: no selection, which records every report.
    ASSERT_TRUE(
        ini.writeInteger(QStringLiteral("Options"), QStringLiteral("DataAcquistionSpeed"), 9));
    EXPECT_EQ(core::readRecordingChoice(ini).periodIndex, -1);
}

// The lines are the window's: the builder with the decimals of the latest settings.
TEST(ReportRecorder, LinesFollowSettingsAndPeriod)
{
    core::RecordingChoice choice;
    choice.columns = {false, false, true, true, true, false};
    choice.periodIndex = 1; // "50 / sec": every second report
    core::ReportRecorder recorder(choice);

    QString line;
    bool due = true;
    auto feed = [&](const std::vector<uint8_t>& msg) {
        return recorder.handle(msg.data(), msg.size(), kDate, kTime, u'.', line, due);
    };

    // Before the settings the decimals are unknown: nothing is recorded.
    EXPECT_EQ(feed(measurement(1.5f, 2, 3)), core::ReportRecorder::Report::Measurement);
    EXPECT_FALSE(due);

    EXPECT_EQ(feed(settingsReport(2, 1)), core::ReportRecorder::Report::Settings);
    EXPECT_FLOAT_EQ(recorder.firmwareVersion(), 1.05f);
    feed(measurement(1.234f, 10.06f, 0));
    EXPECT_FALSE(due);
    feed(measurement(12.3456f, 1500.04f, 0));
    ASSERT_TRUE(due);
    EXPECT_EQ(line, core::buildMeasurementLine(choice.columns, QDateTime(kDate, kTime), 1, 12.3456f,
                                               1500.04f, 0, 2, 1, u'.'));
    EXPECT_EQ(line, QStringLiteral("1;12.35;1500.0;\r\n"));

    // New settings (the meter came back reconfigured) change the decimals, not the count.
    feed(settingsReport(0, 3));
    feed(measurement(7.6f, 1.5f, 0));
    feed(measurement(7.6f, 1.5f, 0));
    ASSERT_TRUE(due);
    EXPECT_EQ(line, QStringLiteral("2;8;1.500;\r\n"));

    // Short and unknown messages are ignored whole.
    const uint8_t shortReport[] = {core::MeasurementReport, 1, 2};
    EXPECT_EQ(recorder.handle(shortReport, sizeof shortReport, kDate, kTime, u'.', line, due),
              core::ReportRecorder::Report::Other);
    EXPECT_FALSE(due);
    EXPECT_EQ(recorder.recordNumber(), 2);
}

TEST(ReportRecorder, TriggerModeRecordsTriggeredReports)
{
    core::RecordingChoice choice;
    choice.columns.number = true;
    choice.pcMode = false;
    choice.periodIndex = 5; // plays no part
    core::ReportRecorder recorder(choice);
    QString line;
    bool due = false;
    const auto settings = settingsReport(0, 0);
    recorder.handle(settings.data(), settings.size(), kDate, kTime, u'.', line, due);
    int lines = 0;
    for (uint8_t trigger : {0, 1, 1, 0, 2}) {
        const auto m = measurement(0, 0, 0, trigger);
        recorder.handle(m.data(), m.size(), kDate, kTime, u'.', line, due);
        EXPECT_EQ(due, trigger != 0);
        lines += due;
    }
    EXPECT_EQ(lines, 3);
    EXPECT_EQ(line, QStringLiteral("3;\r\n"));
}

} // namespace

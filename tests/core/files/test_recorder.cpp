/*
 * Checks the two ways a recording choice comes about: parsed from text, and read from an INI file.
 * The text cases feed parsePeriod and parseColumns directly and look at both the return value and
 * the fields left behind. The file case reads one path before it exists, then writes keys through
 * an IniFile and reads the choice again.
 */
#include "core/files/options_file.h"
#include "core/files/recorder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

namespace
{

TEST(RecorderChoice, PeriodAndColumnNames)
{
    struct Case {
        const char* text;
        bool ok;
        bool pcMode;
        int index;
    };
    // Spaces and letter case do not matter, but the rate must be a listed one: "50/sec" gives
    // index 1, while "2 / sec" and a bare "100" are refused. "trigger" is accepted yet names no PC
    // period, so it turns pcMode off and the preset 7 stays.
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
    // The same columns object is passed again, so "none" has to clear the flags set by the list
    // before it.
    ASSERT_TRUE(core::parseColumns(QStringLiteral("none"), columns));
    EXPECT_FALSE(columns.date || columns.number || columns.speed);

    QString bad;
    columns.torque = true;
    // One unknown name refuses the whole list, even after a valid one, and is handed back through
    // the last argument.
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
    // The speed column is stored under this key; it is off by default, so a true here shows that
    // the key was read.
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

} // namespace

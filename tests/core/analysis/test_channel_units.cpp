#include "core/analysis/channel_units.h"
#include "core/files/options_file.h"
#include "support/file_bytes.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

namespace
{

using core::ChannelUnits;
using core::PositionUnit;
using core::PowerUnit;
using core::SpeedBase;
using core::TorqueUnit;

// A review starts in the units of the meter last connected for the file
// this program records into, and in the units last chosen for any other
// file or while the meter's are not known. The power unit is always the
// last chosen: the meter has none.
TEST(ReviewStartUnits, TheMetersForTheFileRecordedHereElseTheLastChosen)
{
    QTemporaryDir dir;
    const QString recorded = dir.filePath(QStringLiteral("run.csv"));
    const QString other = dir.filePath(QStringLiteral("other.csv"));
    for (const QString& path : {recorded, other})
        ASSERT_TRUE(testing_support::storeBytes(path, QByteArray()));
#ifndef Q_OS_WIN
    const QString link = dir.filePath(QStringLiteral("link.csv"));
    ASSERT_TRUE(QFile::link(recorded, link));
#endif
    const ChannelUnits chosen{TorqueUnit::Nm, PositionUnit::Deg, SpeedBase::PerSec, 360,
                              PowerUnit::KW};
    const ChannelUnits kept{TorqueUnit::Ncm, PositionUnit::Revol, SpeedBase::PerMin, 4096,
                            PowerUnit::W};
    const ChannelUnits live{TorqueUnit::Nm, PositionUnit::Revol, SpeedBase::PerHour, 0,
                            PowerUnit::W};
    const ChannelUnits keptOverChosen{TorqueUnit::Ncm, PositionUnit::Revol, SpeedBase::PerMin, 4096,
                                      PowerUnit::KW};
    // Counts per revolution the meter does not give stay the chosen ones.
    const ChannelUnits liveOverChosen{TorqueUnit::Nm, PositionUnit::Revol, SpeedBase::PerHour, 360,
                                      PowerUnit::KW};
    const struct {
        const char* name;
        std::optional<QString> fileName; // the acquisition page's file; none: the default
        bool meterKept;                  // the units of a meter kept from an earlier run
        std::optional<ChannelUnits> meter;
        QString reviewed;
        ChannelUnits expected;
    } cases[] = {
        {"the file recorded here", recorded, true, std::nullopt, recorded, keptOverChosen},
#ifndef Q_OS_WIN
        // Symbolic links (a "link" Qt makes on Windows is a shortcut file, another file).
        {"the same file through a link", recorded, true, std::nullopt, link, keptOverChosen},
        {"the link named as the file recorded", link, true, std::nullopt, recorded, keptOverChosen},
#endif
        {"another file", recorded, true, std::nullopt, other, chosen},
        {"no meter known yet", recorded, false, std::nullopt, recorded, chosen},
        {"the meter of this run", recorded, true, live, recorded, liveOverChosen},
        {"the meter of this run, another file", recorded, true, live, other, chosen},
        {"no file chosen for recording", std::nullopt, true, live, recorded, chosen},
        {"an empty file name", QString(), true, live, recorded, chosen},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const QString config = dir.filePath(QStringLiteral("config.ini"));
        QFile::remove(config);
        core::IniFile ini(config);
        ASSERT_TRUE(core::writeChannelUnits(ini, chosen));
        if (k.meterKept) {
            ASSERT_TRUE(ini.writeValues(QStringLiteral("Options"), core::meterUnitsValues(kept)));
        }
        if (k.fileName) {
            ASSERT_TRUE(ini.writeString(QStringLiteral("Options"), QStringLiteral("FileName"),
                                        *k.fileName));
        }
        const ChannelUnits u = core::reviewStartUnits(ini, k.reviewed, k.meter);
        EXPECT_EQ(u.torque, k.expected.torque);
        EXPECT_EQ(u.position, k.expected.position);
        EXPECT_EQ(u.speed, k.expected.speed);
        EXPECT_EQ(u.countsPerRevol, k.expected.countsPerRevol);
        EXPECT_EQ(u.power, k.expected.power);
    }
}

} // namespace

// The outline drawn while a file loads: each stretch's extremes, only once
// the load has run a while, and no lane it cannot draw truthfully.
#include "core/analysis/channel_units.h"
#include "core/analysis/recording.h"
#include "ui/review/file_load.h"
#include "ui/review/review_lanes.h"

#include "support/file_bytes.h"
#include "support/wait.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <optional>

namespace
{

using testing_support::waitFor;

// Torque 0 and 100 by turns, speed -5 and 5: every stretch of lines holds both.
QString alternatingFile(const QTemporaryDir& dir)
{
    QByteArray text;
    for (int i = 1; i <= 20000; ++i)
        text += QByteArray::number(i) + (i % 2 ? ";0;-5;\r\n" : ";100;5;\r\n");
    const QString path = dir.filePath(QStringLiteral("alternating.csv"));
    EXPECT_TRUE(testing_support::storeBytes(path, text));
    return path;
}

// Units in which power could be drawn, were it drawn from extremes.
const core::ChannelUnits kUnits{core::TorqueUnit::Nm, core::PositionUnit::Deg,
                                core::SpeedBase::PerSec, 0, core::PowerUnit::W};

struct Frame {
    float torque[2], speed[2]; // smallest and largest drawn
    QStringList lanes;
};

// Loads the file, noting the first outline frame drawn, if any.
std::optional<Frame> loadNotingTheOutline(const QString& path, int outlineAfterMs)
{
    core::MeasurementColumns c;
    c.number = c.torque = c.speed = true;
    ui::FileLoad load;
    load.setOutlineAfter(outlineAfterMs);
    std::optional<Frame> frame;
    QObject::connect(&load, &ui::FileLoad::outlineDrawn, [&] {
        if (frame)
            return;
        const core::Recording* outline = load.outline();
        const auto* lanes = load.findChild<ui::ReviewLanes*>(QStringLiteral("Review_Outline"));
        ASSERT_TRUE(outline && lanes);
        const core::ChartStore::Range t = outline->range(0, 0, outline->size());
        const core::ChartStore::Range s = outline->range(2, 0, outline->size());
        frame = Frame{{t.min, t.max}, {s.min, s.max}, lanes->laneTitles()};
    });
    bool done = false;
    load.start(
        path, c, [&](core::LoadResult) { done = true; }, kUnits);
    EXPECT_TRUE(waitFor([&] { return done; }));
    return frame;
}

TEST(FileLoad, OutlineDrawsEachStretchsExtremesOnceTheLoadRunsAWhile)
{
    QTemporaryDir dir;
    const QString path = alternatingFile(dir);
    // A load that ends before the outline is due draws none.
    EXPECT_FALSE(loadNotingTheOutline(path, 3600 * 1000));
    const std::optional<Frame> frame = loadNotingTheOutline(path, 0);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->torque[0], 0.0f);
    EXPECT_EQ(frame->torque[1], 100.0f);
    EXPECT_EQ(frame->speed[0], -5.0f);
    EXPECT_EQ(frame->speed[1], 5.0f);
    // Power from each stretch's extremes would be made up.
    EXPECT_EQ(frame->lanes,
              QStringList({core::channelTitle(0, kUnits), core::channelTitle(2, kUnits)}));
}

} // namespace

// The meter's units the main window hands on: to a review of the file it
// records into, and to the options file for a review in a later run.
#include "core/analysis/channel_units.h"
#include "core/files/options_file.h"
#include "ui/main/form1.h"
#include "ui/review/review_window.h"

#include "support/fakes.h"
#include "support/file_bytes.h"

#include <QComboBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace
{

// Connected, but no meter has sent its settings yet: the units kept from an
// earlier run stand. Neither the review of the recorded file nor the saved
// options may take the settings' zeros (Nm, counts, per second) for the
// meter's.
TEST(MeterUnits, KeptFromAnEarlierRunUntilAMeterAnswers)
{
    QTemporaryDir dir;
    const QString recorded = dir.filePath(QStringLiteral("run.csv"));
    ASSERT_TRUE(testing_support::storeBytes(recorded, "1;2;3;\r\n2;3;4;\r\n"));
    const QString config = dir.filePath(QStringLiteral("config.ini"));
    core::ChannelUnits earlier;
    earlier.torque = core::TorqueUnit::Ncm;
    earlier.position = core::PositionUnit::Deg;
    earlier.speed = core::SpeedBase::PerMin;
    earlier.countsPerRevol = 500;
    {
        core::IniFile ini(config);
        auto values = core::meterUnitsValues(earlier);
        values.append({QStringLiteral("FileName"), recorded});
        ASSERT_TRUE(ini.writeValues(QStringLiteral("Options"), values));
    }

    testing_fakes::FakeDialogs dialogs;
    ui::AppContext ctx;
    ctx.dialogs = &dialogs;
    ctx.configPath = config;
    auto form = std::make_unique<TForm1>(ctx);
    form->IsConnected = 255;

    dialogs.openAnswers.push_back(recorded);
    form->Btn_OpenRecording->click();
    std::unique_ptr<ui::ReviewWindow> review(form->findChild<ui::ReviewWindow*>());
    ASSERT_NE(review, nullptr);
    review->setAttribute(Qt::WA_DeleteOnClose, false);
    auto unit = [&](const char* box) {
        return review->findChild<QComboBox*>(QString::fromLatin1(box))->currentText().toStdString();
    };
    EXPECT_EQ(unit("Review_PositionUnit"), "deg");
    EXPECT_EQ(unit("Review_SpeedUnit"), "min");
    review.reset();

    ASSERT_TRUE(form->saveOptions(nullptr));
    const std::optional<core::ChannelUnits> kept = core::readMeterUnits(core::IniFile(config));
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(core::unitText(kept->torque), QStringLiteral("Ncm"));
    EXPECT_EQ(core::unitText(kept->position), QStringLiteral("deg"));
    EXPECT_EQ(core::unitText(kept->speed), QStringLiteral("min"));
    EXPECT_EQ(kept->countsPerRevol, 500);
}

} // namespace

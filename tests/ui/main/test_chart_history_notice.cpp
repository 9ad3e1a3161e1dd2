#include "support/env_scope.h"
#include "ui/main/form1.h"
#include "ui/widgets/chart_view.h"

#include "support/fakes.h"

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

namespace
{

// The chart history cannot make its file (the cache folder and the
// temporary folder are paths through a regular file), so once more than its
// newest blocks are held, old detail goes and the page says so until Clear.
TEST(ChartHistoryNotice, ShownWhenOldDetailWasDroppedUntilClear)
{
#ifdef Q_OS_WIN
    GTEST_SKIP() << "the spill file is made to fail through XDG_CACHE_HOME and TMPDIR, which "
                    "Windows does not read";
#else
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile blocker(dir.filePath(QStringLiteral("cache")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const QByteArray nowhere = (blocker.fileName() + QStringLiteral("/sub")).toLocal8Bit();
    const testing_support::EnvScope cache("XDG_CACHE_HOME", nowhere), temp("TMPDIR", nowhere);

    testing_fakes::FakeDialogs dialogs;
    ui::AppContext ctx;
    ctx.dialogs = &dialogs;
    ctx.configPath = dir.filePath(QStringLiteral("config.ini"));
    auto form = std::make_unique<TForm1>(ctx);
    form->IsConnected = 255;
    auto* notice = form->findChild<QLabel*>(QStringLiteral("Label_ChartDetailDropped"));
    ASSERT_NE(notice, nullptr);

    // Weeks in a few moments: straight into the chart, then the feeder.
    const float v[ui::ChartView::kSeriesCount] = {1, 2, 3};
    const int64_t reports = 33 * 65536 + 1;
    for (int64_t i = 0; i < reports; ++i)
        form->Chart1->appendPoint(i, v);
    EXPECT_TRUE(notice->isHidden()) << "said by the feeder, not before";
    ASSERT_GT(form->Chart1->store().droppedPoints(), 0u);
    form->ChartTicks = uint64_t(reports);
    form->Btn_ChartStartClick();
    for (uint32_t i = 0; i < form->ChartDivider; ++i)
        form->ChartThread();
    EXPECT_EQ(form->Chart1->store().size(), std::size_t(reports) + 1);
    EXPECT_FALSE(notice->isHidden());
    EXPECT_FALSE(notice->text().isEmpty());

    form->Btn_ChartResetClick();
    EXPECT_TRUE(notice->isHidden());
    EXPECT_EQ(form->Chart1->store().droppedPoints(), 0u);

#endif
}

} // namespace

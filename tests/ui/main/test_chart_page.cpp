/*
 * Drives the main window's chart page through its button and list handlers and checks what arrives
 * in the store, on the axes, in the plot and in saved or printed output. ChartPage builds the form
 * on fake dialogs and a temporary config file. Its feed() fills LiveMeasurement and calls
 * ChartThread once per report; while the chart runs, a point is taken every ChartDivider reports
 * and moves ChartTime on by 0.01 s per report. The chart starts paused, so a test clicks Start
 * before feeding. Checks that need pixels or drawn points call showChart() first.
 */
#include "core/meter/protocol.h"
#include "hid/null_device.h"
#include "ui/main/form1.h"
#include "ui/main/link_health_indicator.h"
#include "ui/widgets/chart_view.h"
#include "ui/widgets/led.h"

#include "support/fakes.h"
#include "support/wait.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QLocale>
#include <QMouseEvent>
#include <QPrinter>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolTip>
#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <cmath>
#include <memory>

namespace
{

using testing_fakes::FakeDialogs;

// Compared in full with the message the form shows, so a change of wording there has to be made
// here too.
const QString kHighRateWarning = QStringLiteral(
    "The highest sampling rate (especially when all data are selected) may not work properly on "
    "slower computers.");

// The main window with its chart page, a connected device and, optionally,
// an options file written before start-up. Without one the chart starts at
// "20/sec" (5 reports per point) with the "10 sec" window and only torque shown.
struct ChartPage {
    // Members are destroyed in reverse order: the form goes first, while the dialogs it was given
    // by pointer and the folder with its config file still exist.
    QTemporaryDir dir;
    FakeDialogs dialogs;
    std::unique_ptr<TForm1> form;

    // The options are lines such as "Sampling=0\r\n" for the [Options] section. They have to be on
    // disk before the form is constructed, because the start-up selections are read from them.
    explicit ChartPage(const QByteArray& options = QByteArray())
    {
        ui::AppContext ctx;
        ctx.dialogs = &dialogs;
        ctx.configPath = dir.filePath(QStringLiteral("config.ini"));
        if (!options.isEmpty()) {
            // The file object ends with this block, which closes and flushes it before the form is
            // created.
            QFile f(ctx.configPath);
            f.open(QIODevice::WriteOnly);
            f.write("[Options]\r\n" + options);
        }
        form = std::make_unique<TForm1>(ctx);
        // The feeder pauses itself when a point falls due and this is 0, so without this line no
        // test would collect points.
        form->IsConnected = 255;
    }
    ui::ChartView& chart() { return *form->Chart1; }
    const core::ChartStore& store() { return form->Chart1->store(); }
    // Setting the index and then calling the handler makes the handler run even when the index was
    // already selected. Index 0 gives 1 report per point, index 3 gives 10 and index 4 gives 100.
    void sampling(int index)
    {
        form->ComboB_ChartSampling->setCurrentIndex(index);
        form->ComboB_ChartSamplingChange();
    }
    // Index 1 is 10 s, 2 is 60 s and 6 is 3200 s. The handler also clears the chart, so call this
    // before feeding points that are to be kept.
    void window(int index)
    {
        form->Cb_ChartTimeWindow->setCurrentIndex(index);
        form->Cb_ChartTimeWindowChange();
    }
    // Counts reports, not points: at the initial divider of 5, feed(12, 1) yields two points and
    // leaves two reports counted towards the third. The same values are used for the whole call.
    void feed(int reports, float torque, float position = 0, float speed = 0)
    {
        form->LiveMeasurement.Torque = torque;
        form->LiveMeasurement.Position = position;
        form->LiveMeasurement.Speed = speed;
        for (int i = 0; i < reports; ++i)
            form->ChartThread();
    }
    // Lays the page out so the plot has its on-screen geometry.
    void showChart()
    {
        form->resize(652, 618);
        form->show();
        form->PageControl1->setCurrentWidget(form->TabSheet_Chart);
        // Layout follows from queued events; without handling them the plot area read afterwards
        // could still have its old size.
        QCoreApplication::processEvents();
        chart().refreshNow();
    }
    // In the plot widget's own pixels, the same coordinates mouse() takes.
    QRect plotArea() { return chart().plot()->axisRect()->rect(); }
    void mouse(QEvent::Type type, Qt::MouseButton button, QPoint pos)
    {
        QWidget* plot = chart().plot();
        // Follows Qt's convention: the held buttons are those after the event, so a release
        // reports none, while a move names no causing button but still lists the held one.
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
        QMouseEvent e(type, QPointF(pos), QPointF(plot->mapToGlobal(pos)),
                      type == QEvent::MouseMove ? Qt::NoButton : button, buttons, Qt::NoModifier);
        // Delivered synchronously, so its effect on ranges and tips can be checked on the next
        // line.
        QCoreApplication::sendEvent(plot, &e);
    }
    void drag(Qt::MouseButton button, QPoint from, QPoint to)
    {
        mouse(QEvent::MouseButtonPress, button, from);
        // The stop halfway gives the plot two moves in one drag, so a pan that added up its steps
        // wrongly would end in the wrong place.
        mouse(QEvent::MouseMove, button, (from + to) / 2);
        mouse(QEvent::MouseMove, button, to);
        mouse(QEvent::MouseButtonRelease, button, to);
    }
};

// A zoom of a running chart lasts until its next point: while it runs, the
// tip of a zoom drag and of the Tips button say to pause first.
TEST(ChartMouse, RunningChartTellsToPauseBeforeZooming)
{
    const QString hint = QStringLiteral("Pause, then drag to zoom");
    ChartPage p;
    p.showChart();
    const QRect area = p.plotArea();
    const QPoint a = area.topLeft() + QPoint(20, 20);
    for (const bool running : {true, false}) {
        SCOPED_TRACE(running ? "running" : "paused");
        QToolTip::hideText();
        // A tip may take a moment to disappear. Without the wait, the one from the running pass
        // could still be up and fail the paused pass.
        ASSERT_TRUE(testing_support::waitFor([] { return !QToolTip::isVisible(); }));
        running ? p.form->Btn_ChartStartClick() : p.form->Btn_ChartPauseClick();
        EXPECT_EQ(p.form->Button1->toolTip(), running ? hint : QString());
        p.mouse(QEvent::MouseButtonPress, Qt::LeftButton, a);
        p.mouse(QEvent::MouseMove, Qt::LeftButton, area.center());
        // A hidden tip counts as empty text, so one comparison covers both passes.
        EXPECT_EQ(QToolTip::isVisible() ? QToolTip::text() : QString(), running ? hint : QString());
        p.mouse(QEvent::MouseButtonRelease, Qt::LeftButton, area.center());
    }
    // Paused by itself for want of a meter, the hint goes too.
    p.form->Btn_ChartStartClick();
    p.form->IsConnected = 0;
    // At the initial divider of 5 the fifth report makes a point due, which is when the missing
    // device is noticed; fewer than five would leave the chart running.
    p.feed(10, 1);
    EXPECT_EQ(p.form->ChartRunning, 0);
    EXPECT_EQ(p.chart().dragHint(), QString());
}

// Of 12 reports, the 5th and the 10th give points at 0 and 0.05 s, and two stay counted. ChartTime
// is the time of the next point, hence 0.1. Those two are forgotten on pausing, so it takes five
// new reports to get the third point, at 0.1 s.
TEST(ChartFeeder, TakesAPointPerDividerReportsOnlyWhileRunning)
{
    ChartPage p;
    ASSERT_EQ(p.form->ChartDivider, 5u);
    p.feed(12, 1);
    EXPECT_EQ(p.store().size(), 0u); // paused at start
    EXPECT_EQ(p.form->ChartReportCount, 0u);

    p.form->Btn_ChartStartClick();
    EXPECT_TRUE(p.form->LED_ChartStatus->isLit());
    p.feed(12, 1);
    ASSERT_EQ(p.store().size(), 2u);
    EXPECT_EQ(p.store().timeAt(0), 0.0);
    EXPECT_EQ(p.store().timeAt(1), 0.05);
    EXPECT_EQ(p.form->ChartTime, 0.1);
    EXPECT_EQ(p.form->ChartReportCount, 2u);

    // Pausing: time stands still and the count starts again.
    p.form->Btn_ChartPauseClick();
    EXPECT_FALSE(p.form->LED_ChartStatus->isLit());
    p.feed(20, 1);
    EXPECT_EQ(p.store().size(), 2u);
    EXPECT_EQ(p.form->ChartReportCount, 0u);
    p.form->Btn_ChartStartClick();
    p.feed(5, 1);
    EXPECT_EQ(p.store().size(), 3u);
    EXPECT_EQ(p.store().timeAt(2), 0.1);
}

// The device is looked at only when a point is due: four reports pass without effect and the fifth
// pauses the chart, storing nothing and leaving the time at 0.
TEST(ChartFeeder, PausesItselfWhenAPointFallsDueWithoutADevice)
{
    ChartPage p;
    p.form->Btn_ChartStartClick();
    p.form->IsConnected = 0;
    p.feed(4, 1); // no point due yet
    EXPECT_EQ(p.form->ChartRunning, 1);
    p.feed(1, 1);
    EXPECT_EQ(p.form->ChartRunning, 0);
    EXPECT_FALSE(p.form->LED_ChartStatus->isLit());
    EXPECT_EQ(p.store().size(), 0u);
    EXPECT_EQ(p.form->ChartTime, 0.0);
}

TEST(ChartFeeder, ValueAxisHoldsZeroWithAMarginOfOneAndOnlyGrows)
{
    // The range always includes zero and adds 1 at each end: values 5 to 10 give 0 - 1 = -1 and 10
    // + 1 = 11, and -8 to -3 give -9 and 0 + 1 = 1.
    const struct {
        float from, to;
        double lower, upper;
    } cases[] = {{5, 10, -1, 11}, {-8, -3, -9, 1}, {-2.5f, 4, -3.5, 5}};
    for (const auto& c : cases) {
        ChartPage p;
        p.sampling(4); // 100 reports per point
        p.form->Btn_ChartStartClick();
        p.feed(100, c.from);
        p.feed(100, c.to);
        // A value between the two earlier ones, 7.5 in the first case, must not shrink the axis.
        p.feed(100, (c.from + c.to) / 2);
        EXPECT_EQ(p.chart().valueLower(), c.lower) << c.from;
        EXPECT_EQ(p.chart().valueUpper(), c.upper) << c.from;
    }

    // A hidden series adds nothing to the range, and hiding one that did
    // leaves the range as it was.
    ChartPage p;
    p.sampling(4);
    p.form->Btn_ChartStartClick();
    // Position 500 and speed -40 are both hidden here, so only torque 2 counts and the upper end
    // is 3. Once speed is shown, -40 takes the lower end to -41.
    p.feed(100, 2, 500, -40);
    EXPECT_EQ(p.chart().valueUpper(), 3.0);
    p.chart().setSeriesActive(2, true);
    p.feed(100, 2, 500, -40);
    EXPECT_EQ(p.chart().valueLower(), -41.0);
    p.chart().setSeriesActive(2, false);
    p.feed(100, 2, 500, 1);
    EXPECT_EQ(p.chart().valueLower(), -41.0);
    EXPECT_EQ(p.chart().valueUpper(), 3.0);
}

// Each point still has a slot for every series, with NaN where the series was hidden. That keeps
// the indexes aligned, so the point at index 1 has torque 4 but no position.
TEST(ChartFeeder, HiddenSeriesGetsNoPointsWhileTheOthersGoOn)
{
    ChartPage p;
    p.sampling(0);
    p.chart().setSeriesActive(1, true);
    p.form->Btn_ChartStartClick();
    p.feed(1, 1, 2, 3);
    p.chart().setSeriesActive(1, false);
    p.feed(1, 4, 5, 6);
    p.chart().setSeriesActive(1, true);
    p.feed(1, 7, 8, 9);
    ASSERT_EQ(p.store().size(), 3u);
    const float torque[] = {1, 4, 7}, position[] = {2, NAN, 8};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(p.store().valueAt(0, i), torque[i]) << i;
        // NaN never compares equal, even to itself, so the gap needs its own check.
        if (std::isnan(position[i]))
            EXPECT_TRUE(std::isnan(p.store().valueAt(1, i))) << i;
        else
            EXPECT_EQ(p.store().valueAt(1, i), position[i]) << i;
        EXPECT_TRUE(std::isnan(p.store().valueAt(2, i))) << i; // speed hidden throughout
    }
}

// Infinity is stored as NaN too. The points still take their place in time, but neither value
// touches ChartMax, so the axis ends at 3 + 1 = 4.
TEST(ChartFeeder, NonFiniteValuesLeaveAGapAndKeepTheAxisUsable)
{
    ChartPage p;
    p.sampling(0);
    p.form->Btn_ChartStartClick();
    p.feed(1, 3);
    p.feed(1, INFINITY);
    p.feed(1, NAN);
    EXPECT_EQ(p.store().size(), 3u);
    EXPECT_TRUE(std::isnan(p.store().valueAt(0, 1)));
    EXPECT_EQ(p.form->ChartMax, 3.0f);
    EXPECT_EQ(p.chart().valueUpper(), 4.0);
}

// Chart time stands still while no point is taken (paused, or the meter
// silent): the points either side of that are one step apart on the chart
// and must not be joined by a line, nor the step drawn as a jump.
TEST(ChartFeeder, NoLineAcrossAPauseOrASilenceOfTheMeter)
{
    for (const bool silence : {false, true}) {
        SCOPED_TRACE(silence ? "the meter fell silent" : "paused and started again");
        ChartPage p;
        int64_t nowMs = 5000;
        // The indicator reads this variable instead of real time, so three seconds of silence cost
        // the test nothing.
        p.form->StatusBar_LinkHealth->setClock([&nowMs] { return nowMs; });
        p.form->StatusBar_LinkHealth->connected();
        hid::NullDevice meter;
        // Sends encoded reports through ShowRead, 10 ms apart, rather than calling ChartThread as
        // feed() does, so that the arrival times count as well.
        auto report = [&](int n, float torque) {
            core::LiveMeasurement m;
            m.Torque = torque;
            const auto bytes = core::encodeMeasurement(m);
            for (int i = 0; i < n; ++i) {
                nowMs += 10;
                p.form->ShowRead(meter, 1, bytes.data(), uint16_t(bytes.size()));
            }
        };
        p.form->Btn_ChartStartClick();
        report(50, 120);
        if (silence) {
            nowMs += 3000;
        } else {
            p.form->Btn_ChartPauseClick();
            // Reports keep arriving during the pause with torque 0; a point taken from them would
            // show up in the count and in the line.
            report(50, 0);
            p.form->Btn_ChartStartClick();
        }
        report(50, -150);
        // Each run of 50 reports gives 10 points at 5 reports per point; nothing is added for the
        // pause or the silence.
        ASSERT_EQ(p.store().size(), 20u);
        p.showChart();

        // The line over the whole run, as it is drawn: 120s, one break, -150s.
        std::vector<double> drawn;
        for (auto it = p.chart().plot()->graph(0)->data()->constBegin();
             it != p.chart().plot()->graph(0)->data()->constEnd(); ++it)
            drawn.push_back(it->value);
        ASSERT_FALSE(drawn.empty());
        int breaks = 0;
        for (std::size_t k = 1; k < drawn.size(); ++k) {
            if (std::isnan(drawn[k])) {
                ++breaks;
                continue;
            }
            // Two neighbours that are both numbers must be equal, so 120 directly followed by -150
            // fails: only a NaN may stand between the two levels.
            if (!std::isnan(drawn[k - 1])) {
                EXPECT_EQ(drawn[k], drawn[k - 1]) << "joined at sample " << k;
            }
        }
        EXPECT_EQ(breaks, 1);
        EXPECT_EQ(drawn.front(), 120);
        EXPECT_EQ(drawn.back(), -150);
    }
}

TEST(ChartFeeder, TimeAxisScrollsOnceTheWindowIsFull)
{
    ChartPage p;
    p.sampling(0);
    p.window(1); // 10 s
    p.form->Btn_ChartStartClick();
    // The first point is at 0, so point 1001 is at 1000 * 0.01 = 10 s and the window is just full.
    p.feed(1001, 1); // the last point is at exactly 10 s
    EXPECT_EQ(p.chart().timeLower(), 0.0);
    EXPECT_EQ(p.chart().timeUpper(), 10.0);
    p.feed(1, 1);
    EXPECT_EQ(p.chart().timeUpper(), 10.01);
    // 10.01 - 10 is not exactly 0.01 in binary floating point, hence the tolerance.
    EXPECT_NEAR(p.chart().timeLower(), 0.01, 1e-12);
}

TEST(ChartFeeder, AnHourAtTheHighestRateKeepsExactTimeAndSmallFrames)
{
    ChartPage p;
    p.sampling(0);
    p.window(6);
    EXPECT_EQ(p.form->ChartWindow, 3200u);
    EXPECT_EQ(p.chart().timeUpper(), 3200.0);
    p.form->Btn_ChartStartClick();
    for (int i = 0; i < 360000; ++i) {
        p.form->LiveMeasurement.Torque = float(std::sin(i * 0.01));
        p.form->ChartThread();
    }
    // Exact equality on purpose: adding 0.01 up 360000 times would drift away from 3600.
    EXPECT_EQ(p.form->ChartTime, 3600.0);
    EXPECT_EQ(p.store().timeAt(359999), 3599.99);
    EXPECT_EQ(p.chart().timeUpper(), 3599.99);
    EXPECT_EQ(p.chart().timeLower(), 3599.99 - 3200);

    p.form->Btn_ChartPauseClick();
    p.showChart();
    const int width = p.plotArea().width();
    EXPECT_GT(p.chart().drawnPointCount(0), width);
    // The 3200 s window spans about 320000 points, yet the plot gets at most four per pixel column
    // and two more, so the cost of a frame depends on the width and not on the length of the
    // recording.
    EXPECT_LE(p.chart().drawnPointCount(0), 4 * width + 2);
    EXPECT_EQ(p.chart().drawnPointCount(1), 0);
}

// Ten points at 0.05 s put the next one at 0.5 s. The new rate applies from there: ten reports
// make the point at 0.5 and move the time on to 0.6, with earlier points unchanged.
TEST(ChartLists, SamplingChangeKeepsThePointsAWindowChangeClearsThem)
{
    ChartPage p;
    p.form->Btn_ChartStartClick();
    p.feed(50, 7); // 10 points at 0.05 s
    p.sampling(3); // 0.1 s from now on
    EXPECT_EQ(p.form->ChartDivider, 10u);
    p.feed(10, 7);
    ASSERT_EQ(p.store().size(), 11u);
    EXPECT_EQ(p.store().timeAt(10), 0.5);
    EXPECT_EQ(p.form->ChartTime, 0.6);

    p.window(2);
    EXPECT_EQ(p.store().size(), 0u);
    EXPECT_EQ(p.form->ChartTime, 0.0);
    EXPECT_EQ(p.form->ChartMax, 0.0f);
    EXPECT_EQ(p.chart().timeUpper(), 60.0);
    EXPECT_EQ(p.chart().valueLower(), -1.0);
    EXPECT_EQ(p.chart().valueUpper(), 1.0);
    EXPECT_EQ(p.form->ChartRunning, 1); // still running
    EXPECT_TRUE(p.form->LED_ChartStatus->isLit());
}

// An index beyond the list leaves nothing selected and a window of 0. Points are still stored, but
// the time axis does not follow them.
TEST(ChartLists, WithoutAWindowTheTimeAxisStaysAtZeroToOne)
{
    ChartPage p("TimeSize=9\r\n");
    EXPECT_EQ(p.form->Cb_ChartTimeWindow->currentIndex(), -1);
    EXPECT_EQ(p.form->ChartWindow, 0u);
    EXPECT_EQ(p.chart().timeLower(), 0.0);
    EXPECT_EQ(p.chart().timeUpper(), 1.0);
    p.sampling(0);
    p.form->Btn_ChartStartClick();
    p.feed(500, 1);
    EXPECT_EQ(p.chart().timeUpper(), 1.0);
    EXPECT_EQ(p.store().size(), 500u);
}

TEST(ChartLists, HighRateWarningNotAtStartUpButOnEveryLaterChoice)
{
    ChartPage p("Sampling=0\r\n");
    EXPECT_EQ(p.form->ChartDivider, 1u);
    EXPECT_TRUE(p.dialogs.messages.empty());

    p.sampling(1);
    EXPECT_TRUE(p.dialogs.messages.empty());
    // The second round selects the index that is already set and must warn again. The exact count
    // also shows that each choice brings one message, not two.
    for (int shown = 1; shown <= 2; ++shown) {
        p.sampling(0);
        ASSERT_EQ(p.dialogs.messages.size(), std::size_t(shown));
        EXPECT_EQ(p.dialogs.last()->caption, QStringLiteral("Info"));
        EXPECT_EQ(p.dialogs.last()->text, kHighRateWarning);
        EXPECT_EQ(p.dialogs.last()->icon, ui::Dialogs::Icon::Information);
        EXPECT_FALSE(p.dialogs.last()->okCancel);
    }
}

// 100 reports a second at 2 reports per point make the 50/sec shown in the list.
TEST(ChartLists, SamplingListWithoutSelectionFallsBackToItsInitialRate)
{
    ChartPage p("Sampling=12\r\n");
    EXPECT_EQ(p.form->ChartDivider, 2u);
    EXPECT_EQ(p.form->ComboB_ChartSampling->currentText(), QStringLiteral("50/sec"));
}

TEST(ChartLegend, CheckBoxesAndCodeSwitchTheSameSeries)
{
    ChartPage p;
    auto* position = p.chart().findChild<QCheckBox*>(QStringLiteral("Series2"));
    ASSERT_NE(position, nullptr);
    EXPECT_FALSE(position->isChecked());

    int signalled = 0;
    // Only the user's click may signal. The later switch from code updates the check box but
    // leaves the count at 1.
    QObject::connect(&p.chart(), &ui::ChartView::seriesActiveChanged, [&](int s, bool on) {
        EXPECT_EQ(s, 1);
        EXPECT_TRUE(on);
        ++signalled;
    });
    position->click();
    EXPECT_TRUE(p.chart().seriesActive(1));
    EXPECT_EQ(signalled, 1);

    p.chart().setSeriesActive(1, false);
    EXPECT_FALSE(position->isChecked());
    EXPECT_EQ(signalled, 1);
}

TEST(ChartMouse, DragZoomsUnzoomsAndPansUntilTheNextPoint)
{
    ChartPage p;
    p.sampling(0);
    p.form->Btn_ChartStartClick();
    for (int i = 0; i < 300; ++i)
        p.feed(1, float(i % 10));
    p.form->Btn_ChartPauseClick();
    p.showChart();
    const QRect area = p.plotArea();
    // Torque runs from 0 to 9 and the 3 s recorded fit the 10 s window, so home is 0 to 10 s by -1
    // to 10.
    const double homeT0 = p.chart().timeLower(), homeT1 = p.chart().timeUpper();
    const double homeV0 = p.chart().valueLower(), homeV1 = p.chart().valueUpper();

    // Left drag from top left to bottom right: zoom to the rectangle.
    const QPoint a = area.topLeft() + QPoint(20, 20), b = area.center();
    p.drag(Qt::LeftButton, a, b);
    EXPECT_NEAR(p.chart().timeLower(), homeT0 + (homeT1 - homeT0) * 20 / area.width(), 0.05);
    EXPECT_LT(p.chart().timeUpper(), homeT1 * 0.6);
    EXPECT_GT(p.chart().valueLower(), homeV0);
    EXPECT_LT(p.chart().valueUpper(), homeV1);
    // Zoomed while paused, the plot is prepared again from the store.
    p.chart().refreshNow();
    EXPECT_GT(p.chart().drawnPointCount(0), 0);

    // The reverse drag returns to the ranges last set by the chart.
    p.drag(Qt::LeftButton, b, a);
    EXPECT_EQ(p.chart().timeLower(), homeT0);
    EXPECT_EQ(p.chart().timeUpper(), homeT1);
    EXPECT_EQ(p.chart().valueLower(), homeV0);
    EXPECT_EQ(p.chart().valueUpper(), homeV1);

    // Right drag moves both axes by the distance dragged.
    p.drag(Qt::RightButton, area.center(), area.center() + QPoint(area.width() / 4, 0));
    // Dragging right by a quarter of the width shows earlier times: 10 s / 4 puts the lower end at
    // -2.5 s. The span stays the same, and a purely horizontal drag leaves the value axis alone.
    EXPECT_NEAR(p.chart().timeLower(), homeT0 - (homeT1 - homeT0) / 4, 0.05);
    EXPECT_NEAR(p.chart().timeUpper() - p.chart().timeLower(), homeT1 - homeT0, 1e-9);
    EXPECT_DOUBLE_EQ(p.chart().valueLower(), homeV0);

    // Running, the next point sets the value axis again.
    p.drag(Qt::LeftButton, a, b);
    p.form->Btn_ChartStartClick();
    p.feed(1, 5);
    EXPECT_EQ(p.chart().valueLower(), homeV0);
    EXPECT_EQ(p.chart().valueUpper(), homeV1);
}

TEST(ChartTip, ShowsTheValueOfThePointUnderThePointer)
{
    ChartPage p;
    p.sampling(4); // a point a second
    p.form->Btn_ChartStartClick();
    for (float v : {1.0f, 2.5f, -3.0f, 4.0f})
        p.feed(100, v);
    p.form->Btn_ChartPauseClick();
    p.showChart();
    QCustomPlot* plot = p.chart().plot();
    // Points are a second apart starting at 0, so the third value, -3, is at 2 s. The tip
    // tolerates a few pixels' distance but not 40.
    const QPoint onPoint(int(std::lround(plot->xAxis->coordToPixel(2.0))),
                         int(std::lround(plot->yAxis->coordToPixel(-3.0))));
    EXPECT_EQ(p.chart().tipAt(onPoint + QPoint(1, -2)), QLocale().toString(-3.0, 'g', 7));
    EXPECT_TRUE(p.chart().tipAt(onPoint + QPoint(0, -40)).isEmpty());
}

TEST(ChartOutput, SaveAsImageWritesABitmapUnlessAPngIsAskedFor)
{
    const QString bitmap = QStringLiteral("Bitmap (*bmp)");
    const QString png = QStringLiteral("PNG image (*.png)");
    // The chosen name and filter, then the file name expected on disk and its first bytes, which
    // prove the format independently of the extension. An upper-case ".BMP" still gets ".bmp"
    // added.
    const struct {
        const char* chosen;
        const QString& filter;
        const char* written;
        QByteArray magic;
    } cases[] = {
        {"chart", bitmap, "chart.bmp", "BM"},
        {"chart.BMP", bitmap, "chart.BMP.bmp", "BM"},
        // A PNG when the name says so or the user picks it.
        {"chart2.png", bitmap, "chart2.png", "\x89PNG"},
        {"chart3", png, "chart3.png", "\x89PNG"},
    };
    for (const auto& c : cases) {
        ChartPage p;
        p.sampling(0);
        p.form->Btn_ChartStartClick();
        for (int i = 0; i < 200; ++i)
            p.feed(1, float(i % 20));
        p.showChart();
        // Both answers must be queued before the click, since the save dialog is answered from
        // them during the handler.
        p.dialogs.saveAnswers.push_back(p.dir.filePath(QString::fromLatin1(c.chosen)));
        p.dialogs.saveFilterAnswers.push_back(c.filter);
        p.form->Btn_SaveBmpChartClick();
        ASSERT_EQ(p.dialogs.fileCalls.size(), 1u);
        EXPECT_EQ(p.dialogs.fileCalls[0].filter, bitmap + QStringLiteral(";;") + png)
            << "the bitmap first, as the one chosen unless the user picks another";

        const QString path = p.dir.filePath(QString::fromLatin1(c.written));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << c.written;
        EXPECT_EQ(file.read(c.magic.size()), c.magic);
        const QImage image(path);
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), p.chart().size());
        int linePixels = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                linePixels += image.pixelColor(x, y) == ui::ChartView::seriesColour(0) ? 1 : 0;
        EXPECT_GT(linePixels, 50) << "the torque line is in the image";
    }

    // Cancelled: nothing written. Unwritable: nothing said.
    ChartPage p;
    // No answer is queued, which the fake dialog treats as a cancel.
    p.form->Btn_SaveBmpChartClick();
    p.dialogs.saveAnswers.push_back(p.dir.filePath(QStringLiteral("missing/dir/chart")));
    p.form->Btn_SaveBmpChartClick();
    EXPECT_TRUE(p.dialogs.messages.empty());
    EXPECT_TRUE(QDir(p.dir.path()).entryList({QStringLiteral("*.bmp")}).isEmpty());
}

TEST(ChartOutput, PrintAsksFirstAndPrintsOnePage)
{
    ChartPage p;
    p.sampling(0);
    p.form->Btn_ChartStartClick();
    p.feed(300, 4);
    p.showChart();
    p.dialogs.clear();
    const QString pdf = p.dir.filePath(QStringLiteral("chart.pdf"));
    QPrinter& printer = p.chart().printer();
    // Sending the output to a PDF lets the test check for a printout without a real printer, and
    // has to be set before either button is clicked.
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);

    p.form->Btn_CharPrintSettingClick();
    EXPECT_EQ(p.dialogs.printerSetups, 1);

    // The first question is declined and must leave no file; the second is accepted.
    p.dialogs.messageAnswers = {false, true};
    p.form->BtnCharSaveClick();
    ASSERT_EQ(p.dialogs.messages.size(), 1u);
    EXPECT_EQ(p.dialogs.last()->caption, QStringLiteral("Printing"));
    EXPECT_EQ(p.dialogs.last()->text, QStringLiteral("Print the chart?"));
    EXPECT_EQ(p.dialogs.last()->icon, ui::Dialogs::Icon::Question);
    EXPECT_TRUE(p.dialogs.last()->okCancel);
    EXPECT_FALSE(QFile::exists(pdf));

    p.form->BtnCharSaveClick();
    QFile file(pdf);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromLatin1(file.readAll());
    // The word boundary keeps the "/Type /Pages" node of the page tree out of the count, leaving
    // one match per real page. Latin-1 maps each byte to one character, so binary parts of the
    // file do no harm.
    EXPECT_EQ(text.count(QRegularExpression(QStringLiteral("/Type\\s*/Page\\b"))), 1);
}

} // namespace

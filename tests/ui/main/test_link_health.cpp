#include "core/meter/codec.h"
#include "core/meter/display_text.h"
#include "core/meter/protocol.h"
#include "hid/sim_bus.h"
#include "sim/meter.h"
#include "ui/main/form1.h"
#include "ui/main/link_health_indicator.h"
#include "ui/widgets/led.h"

#include <QProgressBar>

#include "support/fakes.h"
#include "support/wait.h"

#include <QFrame>
#include <QLabel>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{

using testing_support::waitFor;
using ui::LinkHealthIndicator;

// A report every 10 ms on a test clock, through the same calls ShowRead makes.
struct Feed {
    LinkHealthIndicator& w;
    int64_t now = 0;
    void reports(int n, int64_t step = 10)
    {
        for (int i = 0; i < n; ++i) {
            now += step;
            const LinkHealthIndicator::Handling h(&w, true);
        }
        w.refresh(true);
    }
};

TEST(LinkHealthIndicator, ShowsRateMissesAndTheLongestGapInPlainWords)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    LinkHealthIndicator w;
    Feed feed{w};
    w.setClock([&feed] { return feed.now; });
    w.refresh(false);
    EXPECT_EQ(w.text(), "") << "nothing before the first connection";

    w.connected();
    EXPECT_EQ(w.text(), "-- reports/s, 0 missed");
    feed.reports(200);
    EXPECT_EQ(w.text(), "100 reports/s, 0 missed");
    EXPECT_FALSE(w.showsError());
    EXPECT_FALSE(w.autoFillBackground());
    EXPECT_TRUE(w.toolTip().contains("No gap so far.")) << w.toolTip().toStdString();

    // 12 reports lost: counted once the shortfall has lasted its span.
    feed.reports(1, 130);
    feed.reports(100);
    EXPECT_EQ(w.text(), "88 reports/s, 0 missed") << "the second with the gap";
    EXPECT_FALSE(w.showsError());
    feed.reports(int(core::LinkHealth::kSpanMs / 10));
    EXPECT_EQ(w.text(), "100 reports/s, 12 missed");
    EXPECT_TRUE(w.showsError());
    EXPECT_TRUE(w.autoFillBackground());
    EXPECT_EQ(w.palette().color(QPalette::Window), QColor(253, 124, 102));
    EXPECT_TRUE(w.toolTip().contains("Longest gap: 0.13 s (12 missed) at "))
        << w.toolTip().toStdString();

    // A clean minute later the colour is back; the count stays.
    feed.reports(6000);
    EXPECT_EQ(w.text(), "100 reports/s, 12 missed");
    EXPECT_FALSE(w.showsError());
    EXPECT_FALSE(w.autoFillBackground());

    // A handler still running (a box left open) holds the reports back: its
    // silence is not counted while it lasts.
    {
        const LinkHealthIndicator::Handling box(&w, false);
        feed.now += 3000;
        w.refresh(true);
        EXPECT_EQ(w.text(), "0 reports/s, 12 missed");
        EXPECT_FALSE(w.showsError());
    }

    // The meter itself stalls: counted while it is silent.
    feed.now += 2000;
    w.refresh(true);
    EXPECT_EQ(w.text(), "0 reports/s, 511 missed");
    EXPECT_TRUE(w.showsError());

    // Unplugged: the figures stay, nothing more is counted.
    w.refresh(false);
    feed.now += 10000;
    w.refresh(false);
    EXPECT_EQ(w.text(), "0 reports/s, 12 missed");
    EXPECT_FALSE(w.showsError());

    w.connected();
    feed.reports(150);
    EXPECT_EQ(w.text(), "100 reports/s, 0 missed");
    EXPECT_TRUE(w.toolTip().contains("No gap so far."));
    QLocale::setDefault(QLocale::system());
}

using Bytes = std::vector<uint8_t>;

Bytes measurement()
{
    core::LiveMeasurement m;
    const auto e = core::encodeMeasurement(m);
    Bytes r(65, 0);
    r[0] = 1;
    std::copy(e.begin(), e.end(), r.begin() + 1);
    return r;
}

// The main window on a simulated bus whose meter reports are pushed by hand,
// each handled before the test clock moves on.
class LinkHealthWindow : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        hid::SimDeviceDesc d;
        d.product = QStringLiteral("TQ-KVAR");
        d.vendorId = 0x04D8;
        d.productId = 0x0042;
        d.readWrite = true;
        d.outputReportLength = 65;
        desc = d;
        handle = bus.plug(desc, nullptr);
        ui::AppContext ctx;
        ctx.mainHid = controller.get();
        ctx.dialogs = &dialogs;
        ctx.configPath = dir.filePath(QStringLiteral("config.ini"));
        form = std::make_unique<TForm1>(ctx);
        QObject::connect(controller.get(), &hid::HidController::deviceChange,
                         [this] { ++rescans; });
        ASSERT_TRUE(waitFor([this] { return rescans == 1; }));
        ASSERT_EQ(form->IsConnected, 255);
        indicator()->setClock([this] { return now; });
    }
    void TearDown() override { form.reset(); }

    LinkHealthIndicator* indicator() { return form->StatusBar_LinkHealth; }
    void replug()
    {
        bus.unplug(handle);
        ASSERT_TRUE(waitFor([this] { return form->IsConnected == 0; }));
        handle = bus.plug(desc, nullptr);
        ASSERT_TRUE(waitFor([this] { return form->IsConnected == 255; }));
    }
    void push(const Bytes& report) { bus.pushInput(handle, report.data(), report.size()); }
    void reports(int n)
    {
        for (int i = 0; i < n; ++i) {
            now += 10;
            const int64_t want = indicator()->health().reports() + 1;
            push(measurement());
            ASSERT_TRUE(waitFor([&] { return indicator()->health().reports() == want; }));
        }
        form->DisplayTimerTimer();
    }

    hid::SimBus bus;
    std::unique_ptr<hid::HidController> controller = hid::createSimController(bus);
    testing_fakes::FakeDialogs dialogs;
    QTemporaryDir dir;
    hid::SimDeviceDesc desc;
    int handle = -1;
    std::unique_ptr<TForm1> form;
    int rescans = 0;
    int64_t now = 0;
};

TEST_F(LinkHealthWindow, SitsInTheStatusBarAndStartsAgainOnEachConnection)
{
    ASSERT_TRUE(indicator());
    EXPECT_EQ(indicator()->parentWidget(), form->Panel7);
    const QRect r = indicator()->geometry();
    EXPECT_GE(r.left(), form->Label_status->geometry().right());
    EXPECT_LE(r.right(), form->Label28->geometry().left());

    replug(); // the test clock is in force from this connection on
    reports(150);
    now += 190;
    reports(50 + int(core::LinkHealth::kSpanMs / 10));
    EXPECT_TRUE(indicator()->text().endsWith(", 19 missed")) << indicator()->text().toStdString();
    EXPECT_TRUE(indicator()->showsError());

    replug();
    form->DisplayTimerTimer();
    EXPECT_EQ(indicator()->text(), "-- reports/s, 0 missed");
    EXPECT_FALSE(indicator()->showsError());
}

TEST_F(LinkHealthWindow, ReportsWaitingBehindAConfirmationBoxAreNotMissed)
{
    replug();
    reports(150);
    // The box stays open 600 ms; the meter's 60 reports of that time wait in
    // the device's queue and arrive in a burst once it is closed.
    QString shown;
    dialogs.onMessage = [&](const testing_fakes::FakeDialogs::Message&) {
        now += 600;
        for (int i = 0; i < 60; ++i)
            push(measurement());
        form->DisplayTimerTimer();
        shown = indicator()->text();
    };
    const int64_t before = indicator()->health().reports();
    Bytes confirmation(65, 0);
    confirmation[0] = 1;
    confirmation[1] = core::AdcConfig;
    push(confirmation);
    ASSERT_TRUE(waitFor([&] { return indicator()->health().reports() == before + 60; }));
    EXPECT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(shown.endsWith(", 0 missed")) << shown.toStdString();
    reports(20);
    EXPECT_EQ(indicator()->health().missed(now, false), 0);
    EXPECT_TRUE(indicator()->text().endsWith(", 0 missed"));
    EXPECT_FALSE(indicator()->showsError());
}

// A meter that stays plugged but stops sending: after a second its readings
// are greyed with a note beside them; both go by themselves once reports
// come again, and an unplug shows dashes, not the note.
TEST_F(LinkHealthWindow, StalledMeterGreysTheReadingsAndSaysSo)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QLabel* const displays[] = {form->Display_Torque, form->Display_TorqueMin,
                                form->Display_TorqueMax, form->Display_Position,
                                form->Display_Speed};
    const auto shown = [&] {
        QStringList texts;
        for (QLabel* d : displays)
            texts << d->text();
        return texts;
    };
    const auto expectLive = [&](bool live) {
        for (QLabel* d : displays)
            EXPECT_EQ(d->palette().color(QPalette::WindowText) == QColor(255, 165, 0), live)
                << d->objectName().toStdString();
        for (QWidget* w :
             std::initializer_list<QWidget*>{form->ProgressBar_Torque, form->Led_IN1, form->Led_IN2,
                                             form->Led_OUT1, form->Led_OUT2})
            EXPECT_EQ(w->isEnabled(), live) << w->objectName().toStdString();
        EXPECT_EQ(form->Label_StaleReadings->isVisibleTo(form.get()), !live);
    };
    form->show();

    replug(); // the test clock is in force from this connection on
    now += core::LinkHealth::kStaleAfterMs - 1;
    form->DisplayTimerTimer();
    expectLive(true);
    now += 1;
    form->DisplayTimerTimer();
    {
        SCOPED_TRACE("silent since the connection");
        expectLive(false);
        EXPECT_TRUE(form->Label_StaleReadings->text().startsWith(
            "No measurements arrive since connecting at "))
            << form->Label_StaleReadings->text().toStdString();
    }

    reports(150);
    {
        SCOPED_TRACE("reports arrive");
        expectLive(true);
    }
    const QStringList last = shown();
    now += core::LinkHealth::kStaleAfterMs;
    form->DisplayTimerTimer();
    {
        SCOPED_TRACE("stalled a second");
        expectLive(false);
        EXPECT_EQ(shown(), last) << "the last values stay readable";
        EXPECT_TRUE(
            form->Label_StaleReadings->text().startsWith("No measurements arrive: last one at "))
            << form->Label_StaleReadings->text().toStdString();
        const QRect note = form->Label_StaleReadings->geometry();
        EXPECT_TRUE(form->Panel1->rect().contains(note));
        EXPECT_LE(QFontMetrics(form->Label_StaleReadings->font())
                      .horizontalAdvance(form->Label_StaleReadings->text()),
                  note.width());
    }

    reports(1);
    {
        SCOPED_TRACE("back by itself");
        expectLive(true);
    }

    now += 5000;
    form->DisplayTimerTimer();
    bus.unplug(handle);
    ASSERT_TRUE(waitFor([this] { return form->IsConnected == 0; }));
    form->DisplayTimerTimer();
    {
        SCOPED_TRACE("unplugged");
        EXPECT_EQ(form->Display_Torque->text(), QString::fromLatin1(core::kTorqueDashes));
        EXPECT_FALSE(form->Label_StaleReadings->isVisibleTo(form.get()));
    }
    QLocale::setDefault(QLocale::system());
}

// The simulated meter at its 100 reports a second, through the real reader
// thread, with a thread spinning beside them: every report arrives, some of
// them late, and none is counted as missed.
TEST(LinkHealthUnderLoad, BusyThreadBesideTheReaderMissesNothing)
{
    hid::SimBus bus;
    std::unique_ptr<hid::HidController> controller = hid::createSimController(bus);
    sim::Meter meter{bus};
    testing_fakes::FakeDialogs dialogs;
    QTemporaryDir dir;
    ui::AppContext ctx;
    ctx.mainHid = controller.get();
    ctx.dialogs = &dialogs;
    ctx.configPath = dir.filePath(QStringLiteral("config.ini"));
    TForm1 form(ctx);
    meter.plug();
    ASSERT_TRUE(waitFor([&] { return form.FirmwareVersion > 0.0f; }));
    const core::LinkHealth& health = form.StatusBar_LinkHealth->health();

    std::atomic<bool> stop{false};
    std::thread busy([&stop] {
        volatile uint64_t spins = 0;
        while (!stop.load(std::memory_order_relaxed))
            spins = spins + 1;
    });
    meter.start();
    const int64_t wanted = (core::LinkHealth::kSpanMs + 1000) / core::LinkHealth::kPeriodMs;
    const bool arrived = waitFor([&] { return health.reports() >= wanted; }, 60000);
    stop = true;
    busy.join();
    meter.stop();
    ASSERT_TRUE(arrived);
    // Everything the meter sent but its two answers is a measurement report.
    const int64_t sent = int64_t(meter.reportsSent()) - 2;
    ASSERT_TRUE(waitFor([&] { return health.reports() == sent; }))
        << health.reports() << " of " << sent;
    // The silence since the meter stopped is left out; what was decided stays.
    EXPECT_EQ(health.missed(0, true), 0);
}

} // namespace

/*
 * Checks how the main window finds, binds and talks to a meter, using simulated devices and a fake
 * dialog service. Tests on the Link fixture plug devices into a simulated bus, call start() to
 * build the form and wait for its first rescan, then change the bus or push input reports and look
 * at the form's widgets and fields. Reports going out are kept by Recorder endpoints and compared
 * whole with what frame() builds. Input and bus changes take effect through the Qt event loop, so
 * expected results are awaited with waitFor() and unwanted ones are given time with pumpFor().
 * FlakyController replaces the bus where enumeration or claiming has to throw.
 */
#include "core/meter/codec.h"
#include "hid/device_listing.h"
#include "hid/sim_bus.h"
#include "ui/main/form1.h"

#include "support/fakes.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

// Exact background colours expected in the connection field: grey whenever no meter is in use,
// also when one is found without access, and green once one is connected.
const QColor kGrey(211, 211, 211);
const QColor kGreen(175, 216, 135);

using testing_support::waitFor;

// The device side of a simulated meter: keeps every output report.
struct Recorder : hid::SimEndpoint {
    // In order of arrival, with the report id as byte 0 of each entry.
    std::vector<Bytes> reports;
    // Copies the bytes, since the pointer is only known to be valid during the call.
    void onOutputReport(const uint8_t* report, std::size_t length) override
    {
        reports.emplace_back(report, report + length);
    }
};

// The window recognises a meter by this exact product name. outputLength counts the report id, so
// 65 means one id byte and 64 bytes for message and padding. readWrite = false gives a device that
// is listed but cannot be opened for writing.
hid::SimDeviceDesc meter(int outputLength = 65, bool readWrite = true)
{
    hid::SimDeviceDesc d;
    d.product = QStringLiteral("TQ-KVAR");
    d.vendorId = 0x04D8;
    d.productId = 0x0042;
    d.readWrite = readWrite;
    d.outputReportLength = outputLength;
    return d;
}

// A device that is not a meter as long as product differs from "TQ-KVAR", be it only in case or by
// a trailing space. An empty product makes the window list it by its ids.
hid::SimDeviceDesc other(const QString& product, uint16_t vid = 0x046D, uint16_t pid = 0xC31C)
{
    hid::SimDeviceDesc d;
    d.product = product;
    d.vendorId = vid;
    d.productId = pid;
    return d;
}

// Builds the output report expected for a message: id 1, the message from byte 1, zeros up to
// length. frame({50}, 65) is 1, 50 and 63 zeros. The message must fit, message.size() + 1 <=
// length, because the copy does not check.
Bytes frame(const Bytes& message, std::size_t length)
{
    Bytes r(length, 0);
    r[0] = 1;
    std::copy(message.begin(), message.end(), r.begin() + 1);
    return r;
}

// An input report as it comes from the bus, id first. Offsets inside the message are one less than
// in the report: the torque is at message offset 9, so it fills report bytes 10 to 13. The other
// values stay zero.
Bytes measurementReport(uint8_t reportId, float torque)
{
    Bytes r(65, 0);
    r[0] = reportId;
    r[1] = core::MeasurementReport;
    core::WriteFloat32Le(&r[1 + 9], torque);
    return r;
}

// Keeps the event loop running for at least ms milliseconds without waiting for a condition. It
// serves checks that something does not happen, where waitFor() would have nothing to wait for.
void pumpFor(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// A main window over a simulated bus. Devices plugged before start() are
// there when the first rescan runs.
class Link : public ::testing::Test
{
  protected:
    // Declaration order matters: the controller is built over the bus, and the form is given
    // pointers to the controller and the dialogs. Members are destroyed in reverse, so the users
    // go before what they use.
    hid::SimBus bus;
    std::unique_ptr<hid::HidController> controller = hid::createSimController(bus);
    testing_fakes::FakeDialogs dialogs;
    QTemporaryDir dir;
    std::unique_ptr<TForm1> form;
    // Has to be 0 when start() is called, because start() waits for exactly 1. Tests that call
    // start() in a loop reset it themselves.
    int rescans = 0;

    // Builds the form and returns once the first rescan is done. That rescan has to come from the
    // event loop, after the constructor: the counter is connected only when the form exists and
    // would miss an earlier one. A failed ASSERT here leaves start() only, and the calling test
    // goes on.
    void start()
    {
        ui::AppContext ctx;
        ctx.mainHid = controller.get();
        ctx.dialogs = &dialogs;
        ctx.configPath = dir.filePath(QStringLiteral("config.ini"));
        form = std::make_unique<TForm1>(ctx);
        // Connected after the window's own handler, so it counts finished rescans.
        QObject::connect(controller.get(), &hid::HidController::deviceChange,
                         [this] { ++rescans; });
        ASSERT_TRUE(waitFor([this] { return rescans == 1; }));
    }
    // Takes the count before the change, so a rescan that runs inside change() is counted too. The
    // change must be one that leads to a rescan, or the wait fails.
    void rescanAfter(const std::function<void()>& change)
    {
        const int before = rescans;
        change();
        ASSERT_TRUE(waitFor([&] { return rescans > before; }));
    }
    // Destroys the form while the controller and dialogs still exist. It does nothing if the test
    // has already reset the form.
    void TearDown() override { form.reset(); }

    QString connectionText() const { return form->EditConnection->text(); }
    QColor connectionColour() const
    {
        return form->EditConnection->palette().color(QPalette::Base);
    }
    QStringList entries() const
    {
        QStringList out;
        for (int i = 0; i < form->ListBox1->count(); ++i)
            out << form->ListBox1->item(i)->text();
        return out;
    }
};

// Runs the first rescan over different sets of devices. The rows separate an empty bus
// ("Disconnected") from one holding only other devices ("No device"), and show that a product name
// must match exactly: "tq-kvar" and "TQ-KVAR " are listed but not connected.
TEST_F(Link, RescanShowsWhatIsPlugged)
{
    struct Case {
        const char* name;
        std::vector<hid::SimDeviceDesc> devices;
        QStringList entries;
        QString text;
        QColor colour;
        // Expected value of IsConnected, which is compared as a byte: 255 when connected, 0 when
        // not.
        uint8_t connected;
    };
    const Case cases[] = {
        {"meter", {meter()}, {"TQ-KVAR"}, "Connected to TQ-KVAR", kGreen, 255},
        {"nothing", {}, {}, "Disconnected", kGrey, 0},
        {"others only",
         {other("USB Keyboard"), other("USB Mouse")},
         {"USB Keyboard", "USB Mouse"},
         "No device",
         kGrey,
         0},
        {"nameless",
         {other("", 0x1234, 0x00AB)},
         {"Device VID=1234 PID=00AB"},
         "No device",
         kGrey,
         0},
        {"read-only meter",
         {meter(65, false)},
         {"TQ-KVAR"},
         "TQ-KVAR found without access",
         kGrey,
         0},
        {"near names",
         {other("tq-kvar"), other("TQ-KVAR ")},
         {"tq-kvar", "TQ-KVAR "},
         "No device",
         kGrey,
         0},
        {"meter then keyboard",
         {meter(), other("USB Keyboard")},
         {"TQ-KVAR", "USB Keyboard"},
         "Connected to TQ-KVAR",
         kGreen,
         255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<Recorder>> ends;
        // A bus for this row alone, so that devices of earlier rows are not listed again. It is
        // declared after ends, so the endpoints outlive the bus that points to them.
        hid::SimBus caseBus;
        auto caseController = hid::createSimController(caseBus);
        for (const auto& d : c.devices) {
            ends.push_back(std::make_unique<Recorder>());
            caseBus.plug(d, ends.back().get());
        }
        controller = std::move(caseController);
        rescans = 0;
        start();

        EXPECT_EQ(entries(), c.entries);
        EXPECT_EQ(connectionText(), c.text);
        EXPECT_EQ(connectionColour(), c.colour);
        EXPECT_EQ(form->IsConnected, c.connected);
        for (std::size_t i = 0; i < ends.size(); ++i) {
            // The name alone is not enough: the read-only meter has it too but is not connected,
            // so it must receive nothing. A connected meter gets exactly one report, the settings
            // request with code 50.
            const bool isMeter = c.devices[i].product == QStringLiteral("TQ-KVAR");
            const std::vector<Bytes> expected =
                isMeter && c.connected ? std::vector<Bytes>{frame({50}, 65)} : std::vector<Bytes>{};
            EXPECT_EQ(ends[i]->reports, expected) << i;
        }
        // Keep this order. The form uses the controller, and the controller works on caseBus,
        // which ends with this iteration.
        form.reset();
        controller.reset();
    }
}

// Only the meter in use is bound and asked for its settings, so two meters'
// reports never mix; the field says how many there are.
TEST_F(Link, TwoMetersOnlyTheLastOneIsBoundAndTheOtherTakesOverWhenItLeaves)
{
    Recorder first, second;
    // Plug order decides here: with two meters present at the first rescan, the one enumerated
    // last is bound.
    const int firstHandle = bus.plug(meter(), &first);
    const int secondHandle = bus.plug(meter(), &second);
    start();
    EXPECT_TRUE(first.reports.empty());
    EXPECT_EQ(second.reports, std::vector<Bytes>{frame({50}, 65)});
    EXPECT_EQ(connectionText(), QStringLiteral("Connected to TQ-KVAR (2 meters)"));
    EXPECT_EQ(form->IsConnected, 255);

    // A page change tells the device whether its settings page is in front.
    form->PageControl1->setCurrentWidget(form->TabSheet_InSettings);
    form->PageControl1->setCurrentWidget(form->TabSheet_Chart);
    EXPECT_TRUE(first.reports.empty());
    ASSERT_EQ(second.reports.size(), 3u);
    // Entry 0 is the settings request from start(), so the page messages are entries 1 and 2.
    // Going to the settings page sent code 0, going to the chart sent code 1.
    EXPECT_EQ(second.reports[1], frame({0}, 65));
    EXPECT_EQ(second.reports[2], frame({1}, 65));

    // The first meter's reports go nowhere; the second's are shown.
    const Bytes fromFirst = measurementReport(1, 11.0f);
    const Bytes fromSecond = measurementReport(1, 22.0f);
    bus.pushInput(firstHandle, fromFirst.data(), fromFirst.size());
    bus.pushInput(secondHandle, fromSecond.data(), fromSecond.size());
    ASSERT_TRUE(waitFor([&] { return form->LiveMeasurement.Torque == 22.0f; }));
    // Gives the first meter's 11 time to arrive late and replace the 22 before the value is
    // checked again.
    pumpFor(50);
    EXPECT_EQ(form->LiveMeasurement.Torque, 22.0f);

    // The version text keeps the count.
    Bytes settings(65, 0);
    settings[0] = 1;
    settings[1] = core::SettingsReport;
    // The only byte after the code that is not zero. A FirmwareVersion other than 0 is then the
    // sign that the report was handled.
    settings[2] = 105;
    bus.pushInput(secondHandle, settings.data(), settings.size());
    ASSERT_TRUE(waitFor([&] { return form->FirmwareVersion != 0.0f; }));
    EXPECT_TRUE(connectionText().startsWith(QStringLiteral("Connected to TQ-RX4 ver.: ")));
    EXPECT_TRUE(connectionText().endsWith(QStringLiteral(" (2 meters)")));
    // The whole text shows, the count included.
    EXPECT_GT(form->EditConnection->width(),
              form->EditConnection->fontMetrics().horizontalAdvance(connectionText()));
    // However wide the field gets for the longer text, it must end left of the update button.
    EXPECT_LT(form->EditConnection->geometry().right(), form->btn_Update->x());

    // The one left takes over, opened afresh: none of the reports it sent
    // while unbound shows, and it is asked for its settings.
    rescanAfter([&] { bus.unplug(secondHandle); });
    EXPECT_EQ(connectionText(), QStringLiteral("Connected to TQ-KVAR"));
    // The width expected with a single meter, whatever longer text the field held before.
    EXPECT_EQ(form->EditConnection->width(), 237);
    EXPECT_EQ(form->IsConnected, 255);
    EXPECT_EQ(first.reports, std::vector<Bytes>{frame({50}, 65)});
    pumpFor(50);
    // The 22 is left over from the meter that went away. Taking over does not clear the last
    // measurement, and the first meter's earlier 11 must not replace it.
    EXPECT_EQ(form->LiveMeasurement.Torque, 22.0f);
    const uint8_t tare = core::Tare;
    // Shows that sending has moved to the meter that took over as well.
    form->SendData(&tare, 1);
    EXPECT_EQ(first.reports.back(), frame({core::Tare}, 65));
}

// A meter plugged while another is in use never takes over.
TEST_F(Link, SecondMeterPluggedLaterStaysUnbound)
{
    Recorder first, second;
    bus.plug(meter(), &first);
    start();
    // The same pointer after the rescan means the open device was kept, not released and opened
    // again. At a first rescan the last meter listed wins, but in later ones the meter in use has
    // priority.
    hid::HidDevice* active = form->ActiveDevice;
    rescanAfter([&] { bus.plug(meter(), &second); });
    EXPECT_EQ(form->ActiveDevice, active);
    // Just the settings request from start(): staying bound does not ask for the settings again.
    EXPECT_EQ(first.reports.size(), 1u);
    EXPECT_TRUE(second.reports.empty());
    EXPECT_EQ(connectionText(), QStringLiteral("Connected to TQ-KVAR (2 meters)"));
}

// Follows one meter through leaving and returning. The keyboard stays plugged at first so that
// both texts appear: "No device" while something else is listed, then "Disconnected" when the bus
// is empty.
TEST_F(Link, UnplugAndReplug)
{
    Recorder end;
    const int keyboard = bus.plug(other("USB Keyboard"), nullptr);
    int handle = bus.plug(meter(), &end);
    start();
    ASSERT_EQ(form->IsConnected, 255);

    rescanAfter([&] { bus.unplug(handle); });
    EXPECT_EQ(connectionText(), QStringLiteral("No device"));
    EXPECT_EQ(form->IsConnected, 0);
    const uint8_t reset = core::ResetMinMax;
    // With no meter bound, both a message and a page change have to be dropped quietly. The
    // endpoint's count, still 1 further down, proves that neither got through.
    form->SendData(&reset, 1);
    form->PageControl1->setCurrentWidget(form->TabSheet_Chart);

    rescanAfter([&] { bus.unplug(keyboard); });
    EXPECT_EQ(connectionText(), QStringLiteral("Disconnected"));
    EXPECT_EQ(connectionColour(), kGrey);
    EXPECT_EQ(end.reports.size(), 1u);

    // The same endpoint under a new handle. The form opens it as a new device, so a second
    // settings request follows the one from start().
    rescanAfter([&] { handle = bus.plug(meter(), &end); });
    EXPECT_EQ(connectionText(), QStringLiteral("Connected to TQ-KVAR"));
    EXPECT_EQ(form->IsConnected, 255);
    ASSERT_EQ(end.reports.size(), 2u);
    EXPECT_EQ(end.reports[1], frame({50}, 65));
}

// A message is sent only if it fits together with the id byte, and it is never shortened. The
// 63-byte message needs 64: length 64 holds it exactly, 65 adds one zero, and at 63 nothing is
// sent. The 4-byte message needs 5, so length 3 is refused. At 300 it would fit, yet nothing goes
// out, because such a report exceeds the scratch area.
TEST_F(Link, SendDataFramesMessagesToTheOutputReportLength)
{
    Bytes adc(63);
    // Different values from 2 to 63 after the code byte, so a shifted, cut or repeated part would
    // show in the comparison.
    for (std::size_t i = 0; i < adc.size(); ++i)
        adc[i] = uint8_t(i + 1);
    adc[0] = core::AdcConfig;
    const Bytes global = {core::GlobalConfig, 3, 0x7F, 2};
    struct Case {
        int reportLength;
        Bytes message;
        bool sent;
    };
    const Case cases[] = {
        {64, global, true}, {65, global, true},   {64, adc, true}, // fills the report exactly
        {65, adc, true},    {63, adc, false},                      // too short to hold it: not cut
        {3, global, false}, {300, global, false},                  // longer than the scratch area
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reportLength);
        Recorder end;
        hid::SimBus caseBus;
        controller = hid::createSimController(caseBus);
        caseBus.plug(meter(c.reportLength), &end);
        rescans = 0;
        start();
        // Expected for lengths 3 and 300 too: the report length plays no part in connecting, only
        // in sending.
        ASSERT_EQ(form->IsConnected, 255);
        // Drops what connecting sent, so that only the message under test is compared.
        end.reports.clear();

        form->SendData(c.message.data(), unsigned(c.message.size()));
        // frame() is called only for messages that are sent, since it needs one that fits the
        // length.
        const std::vector<Bytes> expected =
            c.sent ? std::vector<Bytes>{frame(c.message, std::size_t(c.reportLength))}
                   : std::vector<Bytes>{};
        EXPECT_EQ(end.reports, expected);
        form.reset();
        controller.reset();
    }
}

// Makes the capability query and then the write fail, one at a time. SendData must neither throw
// nor record a report, and must leave IsConnected at 255, so a single failure does not end the
// connection.
TEST_F(Link, SendDataAbsorbsFailuresAndDropsWhileDisconnected)
{
    Recorder end;
    const int handle = bus.plug(meter(), &end);
    start();
    end.reports.clear();
    const uint8_t tare = core::Tare;

    bus.setCapsFails(handle, true);
    form->SendData(&tare, 1);
    bus.setCapsFails(handle, false);
    bus.setWriteFails(handle, true);
    form->SendData(&tare, 1);
    bus.setWriteFails(handle, false);
    EXPECT_TRUE(end.reports.empty());
    EXPECT_EQ(form->IsConnected, 255);

    // Only the flag is cleared here; the device is still bound. This shows that IsConnected alone
    // is enough to stop sending.
    form->IsConnected = 0;
    form->SendData(&tare, 1);
    EXPECT_TRUE(end.reports.empty());

    form->IsConnected = 255;
    // Goes through with the flag restored, so the earlier failures left nothing behind that blocks
    // later messages.
    form->SendData(&tare, 1);
    EXPECT_EQ(end.reports, std::vector<Bytes>{frame({core::Tare}, 65)});
}

// The report carries id 7 instead of the usual 1 and its torque must still be shown: the message
// code in the next byte decides how it is read.
TEST_F(Link, ReportIdIsNotLookedAt)
{
    const int handle = bus.plug(meter(), nullptr);
    start();
    const Bytes r = measurementReport(7, 12.5f);
    bus.pushInput(handle, r.data(), r.size());
    EXPECT_TRUE(waitFor([&] { return form->LiveMeasurement.Torque == 12.5f; }));
}

// Calls ShowRead directly, because a size smaller than the buffer can then be passed. The message
// starts with its code here; the report id is a separate argument.
TEST_F(Link, UnknownCodesAndShortReportsChangeNothing)
{
    Recorder end;
    bus.plug(meter(), &end);
    start();
    end.reports.clear();
    const QString status = form->Label_status->text();
    const QString connection = connectionText();

    struct Case {
        uint8_t code;
        uint16_t size;
    };
    // The first five rows have full length but a code that must have no effect. The others use
    // known codes with a size too small for them, down to 0.
    const Case cases[] = {
        {0, 63},
        {21, 63},
        {140, 63},
        {137, 63},
        {255, 63},
        {core::MeasurementReport, 44},
        {core::SettingsReport, 62},
        {core::FilterLengthReport, 4},
        {core::MeasurementReport, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.code));
        // Filled with a nonzero byte so that a wrongly decoded field cannot stay unnoticed: four
        // bytes of 0x41 read as a float give about 12.08, not the 0 expected below. The buffer
        // keeps its 63 bytes, so size alone marks a report as short.
        Bytes message(63, 0x41);
        message[0] = c.code;
        form->ShowRead(*form->ActiveDevice, 1, message.data(), c.size);
        EXPECT_EQ(form->LiveMeasurement.Torque, 0.0f);
        EXPECT_EQ(form->LiveMeasurement.TriggerActive, 0);
        EXPECT_EQ(form->DeviceSettings.AdcCoef, 0.0f);
        EXPECT_EQ(form->DeviceSettings.AdcFilterLength, 0);
        EXPECT_EQ(form->FirmwareVersion, 0.0f);
        EXPECT_EQ(form->Label_status->text(), status);
        EXPECT_EQ(connectionText(), connection);
        EXPECT_TRUE(dialogs.messages.empty());
        EXPECT_TRUE(end.reports.empty());
    }
}

// A box opened by a report handler holds that device's next report, while
// the display timer goes on ticking.
TEST_F(Link, ConfirmationBoxHoldsTheNextReportButNotTheTimer)
{
    const int handle = bus.plug(meter(), nullptr);
    start();
    int ticks = 0;
    QObject::connect(form->DisplayTimer, &QTimer::timeout, [&ticks] { ++ticks; });

    int ticksInBox = 0;
    // Starts at -1, a value the test does not accept, so a box that never opened cannot pass for a
    // torque of 0.
    float torqueInBox = -1;
    // Stands in for a modal box: it runs a nested event loop inside the report handler, where
    // timers and other events are still delivered.
    dialogs.onMessage = [&](const testing_fakes::FakeDialogs::Message&) {
        const int before = ticks;
        QEventLoop box;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // Closes the box after three more display ticks, which proves that the timer runs
            // while the handler has not returned.
            if (ticks >= before + 3)
                box.quit();
        });
        poll.start(5);
        // An upper limit, so that a stopped display timer makes the tick check fail instead of
        // hanging the test.
        QTimer::singleShot(10000, &box, &QEventLoop::quit);
        box.exec();
        ticksInBox = ticks - before;
        torqueInBox = form->LiveMeasurement.Torque;
    };

    Bytes confirmation(65, 0);
    confirmation[0] = 1;
    confirmation[1] = core::AdcConfig;
    const Bytes measurement = measurementReport(1, 7.5f);
    // Both reports are pushed before the event loop runs again, so the measurement is already
    // waiting when the first one opens the box.
    bus.pushInput(handle, confirmation.data(), confirmation.size());
    bus.pushInput(handle, measurement.data(), measurement.size());

    // The held report is delayed, not lost: its torque appears once the box has closed.
    ASSERT_TRUE(waitFor([&] { return form->LiveMeasurement.Torque == 7.5f; }));
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_GE(ticksInBox, 3);
    EXPECT_EQ(torqueInBox, 0.0f);
}

// A device notice that changes nothing ("udevadm trigger") changes nothing:
// no rescan, and a rescan over the same devices keeps the meter's object,
// its reader, its settings and the user's unsaved edits.
TEST_F(Link, ChangeThatChangesNothingKeepsTheMeterAsItIs)
{
    Recorder end;
    const int handle = bus.plug(meter(), &end);
    bus.plug(other("USB Keyboard"), nullptr);
    start();
    hid::HidDevice* active = form->ActiveDevice;
    Bytes settings(65, 0);
    settings[0] = 1;
    settings[1] = core::SettingsReport;
    settings[2] = 105;
    bus.pushInput(handle, settings.data(), settings.size());
    ASSERT_TRUE(waitFor([&] { return form->FirmwareVersion != 0.0f; }));
    const QString versionText = connectionText();
    // Typed but not sent to the meter. The rescan below has to leave it alone.
    form->Edit_AdcCoef->setText(QStringLiteral("12.5"));
    const std::size_t sent = end.reports.size();

    // Raises a change notice although the devices are the same. The pause gives a rescan time to
    // happen, and the count must still be 1.
    bus.notifyChange();
    pumpFor(150);
    EXPECT_EQ(rescans, 1);

    // Forces a rescan by emitting the signal directly. The handlers run within the emit, so the
    // checks can follow without waiting.
    emit controller->deviceChange();
    EXPECT_EQ(form->ActiveDevice, active);
    EXPECT_EQ(form->IsConnected, 255);
    EXPECT_EQ(connectionText(), versionText);
    EXPECT_EQ(end.reports.size(), sent) << "no second settings request";
    // A new torque value arriving after the rescan shows that the reader is still running.
    const Bytes r = measurementReport(1, 3.5f);
    bus.pushInput(handle, r.data(), r.size());
    ASSERT_TRUE(waitFor([&] { return form->LiveMeasurement.Torque == 3.5f; }));
    EXPECT_EQ(form->Edit_AdcCoef->text(), QStringLiteral("12.5"));
}

// A meter listed but not openable for writing: the field and the status line
// say what is wrong and what to do; access granted later connects it.
TEST_F(Link, MeterWithoutAccessIsDiagnosedAndConnectsOnceAccessIsGranted)
{
    Recorder end;
    bus.plug(other("USB Keyboard"), nullptr);
    const int handle = bus.plug(meter(65, false), &end);
    start();
    EXPECT_EQ(form->IsConnected, 0);
    EXPECT_EQ(connectionText(), QStringLiteral("TQ-KVAR found without access"));
    EXPECT_EQ(connectionColour(), kGrey);
    const QString hint = form->Label_status->text();
    // The path the simulated bus gives a device, made from its handle: handle 2 becomes "sim:2".
    const QString path = QStringLiteral("sim:%1").arg(handle);
    // The status line holds the short text and the tooltip the longer one, both naming the device
    // path.
    EXPECT_EQ(hint, hid::noAccessBrief(path));
    EXPECT_EQ(form->Label_status->toolTip(), hid::noAccessHint(path));
#ifndef Q_OS_WIN
    // Linux names the hidraw node and the udev rule that opens it; Windows
    // has neither and says the meter is in use.
    for (const QString& text : {hint, form->Label_status->toolTip()}) {
        EXPECT_TRUE(text.contains(path)) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("udev rule"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("re-plug"))) << text.toStdString();
    }
#endif
    // Readable without hovering, with a node name as long as they come.
    const QFontMetrics fm(form->Label_status->font());
    EXPECT_LE(fm.horizontalAdvance(hid::noAccessBrief(QStringLiteral("/dev/hidraw15"))),
              form->Label_status->width());
    EXPECT_TRUE(end.reports.empty());

    // The rule installed and applied: the access change alone makes a rescan.
    rescanAfter([&] { bus.setReadWrite(handle, true); });
    EXPECT_EQ(form->IsConnected, 255);
    EXPECT_EQ(connectionText(), QStringLiteral("Connected to TQ-KVAR"));
    // Exactly one report in all: nothing was written while access was missing, and connecting sent
    // the settings request.
    EXPECT_EQ(end.reports, std::vector<Bytes>{frame({50}, 65)});
    EXPECT_NE(form->Label_status->text(), hint);
    EXPECT_EQ(form->Label_status->toolTip(), QString());
}

// Without a meter the status line's tooltip says what to check; it goes
// once the meter is connected and comes back when it leaves.
TEST_F(Link, NoMeterTooltipSaysWhatToCheck)
{
    const QString checks = hid::noMeterChecks().join(QLatin1Char('\n'));
    const int keyboard = bus.plug(other("USB Keyboard"), nullptr);
    start();
    EXPECT_EQ(connectionText(), QStringLiteral("No device"));
    // start() leaves simulatedBus at its default, so the wording for a real bus is expected
    // although the devices are simulated.
    EXPECT_EQ(form->Label_status->text(), hid::noMeterBrief(hid::Bus::System, false));
    EXPECT_EQ(form->Label_status->toolTip(), checks);

    Recorder end;
    int handle = 0;
    rescanAfter([&] { handle = bus.plug(meter(), &end); });
    EXPECT_EQ(form->IsConnected, 255);
    EXPECT_EQ(form->Label_status->text(), QStringLiteral("---------"));
    EXPECT_EQ(form->Label_status->toolTip(), QString());

    // One device at a time, so that each rescanAfter() sees the rescan of its own change. The
    // tooltip must be the same on an empty bus as with only a keyboard plugged.
    rescanAfter([&] { bus.unplug(handle); });
    rescanAfter([&] { bus.unplug(keyboard); });
    EXPECT_EQ(connectionText(), QStringLiteral("Disconnected"));
    EXPECT_EQ(form->Label_status->toolTip(), checks);
}

// Without a meter the status line says in one line, readable without
// hovering, what to do first on the bus in use, naming the meter as the
// window does; the connection field keeps its own words.
TEST(LinkHint, NoMeterHintFitsTheBusInUse)
{
#ifdef Q_OS_LINUX
    // The word for missing access depends on the platform: Linux texts speak of the udev rule, the
    // others of a driver.
    const char* access = "udev rule";
#else
    const char* access = "driver";
#endif
    using Words = std::vector<const char*>;
    const struct {
        const char* name;
        // Passed on as ctx.simulatedBus. A SimBus is used in all rows; this flag only selects the
        // wording, which must not mix advice for the two kinds of bus.
        bool simulated;
        std::vector<hid::SimDeviceDesc> devices;
        QString field;
        // Matched with case, and each word must be in the status line and in the tooltip, not just
        // in one of them.
        Words says;  // in the status line and its tooltip
        Words never; // in neither
    } cases[] = {
        {"demo mode, unplugged",
         true,
         {},
         "Disconnected",
         {"TQ-RX4 (USB name TQ-KVAR)", "Simulator", "\"Plug in\""},
         {"udev", "USB cable", "driver", "lsusb"}},
        {"demo mode, boot mode",
         true,
         {other("USB bootloader")},
         "No device",
         {"TQ-RX4", "boot mode", "Simulator", "\"Leave boot mode\""},
         {"Plug in", "udev", "USB cable"}},
        {"USB, nothing plugged",
         false,
         {},
         "Disconnected",
         {"TQ-RX4 (USB name TQ-KVAR)", "USB cable", access},
         {"Simulator", "Plug in"}},
        {"USB, a keyboard",
         false,
         {other("USB Keyboard")},
         "No device",
         {"TQ-RX4 (USB name TQ-KVAR)", "USB cable", access},
         {"Simulator", "Plug in"}},
        {"USB, boot mode",
         false,
         {other("USB bootloader")},
         "No device",
         {"TQ-RX4", "boot mode", "Update"},
         {"Simulator", "USB cable", access}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        hid::SimBus bus;
        std::unique_ptr<hid::HidController> controller = hid::createSimController(bus);
        for (const hid::SimDeviceDesc& d : c.devices)
            bus.plug(d, nullptr);
        testing_fakes::FakeDialogs dialogs;
        QTemporaryDir dir;
        ui::AppContext ctx;
        ctx.mainHid = controller.get();
        ctx.dialogs = &dialogs;
        ctx.configPath = dir.filePath(QStringLiteral("config.ini"));
        ctx.simulatedBus = c.simulated;
        TForm1 form(ctx);
        int rescans = 0;
        QObject::connect(controller.get(), &hid::HidController::deviceChange,
                         [&rescans] { ++rescans; });
        ASSERT_TRUE(waitFor([&] { return rescans == 1; }));

        EXPECT_EQ(form.EditConnection->text(), c.field);
        const QString line = form.Label_status->text();
        const QString tip = form.Label_status->toolTip();
        // Measured in the label's own font, so a text that would be cut off on screen fails here.
        EXPECT_LE(QFontMetrics(form.Label_status->font()).horizontalAdvance(line),
                  form.Label_status->width())
            << line.toStdString();
        for (const QString& text : {line, tip}) {
            for (const char* word : c.says)
                EXPECT_TRUE(text.contains(QLatin1String(word)))
                    << word << " in: " << text.toStdString();
            for (const char* word : c.never)
                EXPECT_FALSE(text.contains(QLatin1String(word)))
                    << word << " in: " << text.toStdString();
        }
        EXPECT_FALSE(tip.contains(QLatin1String("TQ-KVAR meter")))
            << "the meter is named as the window does: " << tip.toStdString();
    }
}

// A controller whose component fails on demand, to show that a failing rescan
// leaves nothing pointing at released devices.
class FlakyController : public hid::HidController
{
  public:
    // Accepts any write and logs it in a list owned by the controller. The list survives the
    // device, so a test can count writes across released and new objects. The controller must
    // outlive its devices.
    struct Device : hid::HidDevice {
        std::vector<Bytes>* log;
        Device(hid::DeviceInfo info, std::vector<Bytes>* l) : HidDevice(std::move(info)), log(l) {}
        // Stops the reader while this class's readReport() still exists; in the base destructor
        // the override would already be gone.
        ~Device() override { stopReader(); }
        bool isReadWrite() const override { return true; }
        int outputReportLength() override { return 65; }
        bool writeReport(const uint8_t* report, std::size_t length) override
        {
            log->emplace_back(report, report + length);
            return true;
        }
        // Reports that nothing was read. The sleep, 5 ms at most, keeps a polling reader from
        // spinning and lets it stop soon.
        int readReport(uint8_t*, std::size_t, int timeoutMs) override
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(timeoutMs, 5)));
            return 0;
        }
    };

    bool failEnumerate = false;
    bool failClaim = false;
    // Changing the path makes the next rescan see a different meter instead of the one in use.
    QString meterPath = QStringLiteral("meter-1");
    std::vector<Bytes> writes;

    // Throws before the first callback, so a failed enumeration delivers no devices at all.
    // Otherwise the keyboard is index 0 and the meter index 1, which checkOutByIndex() relies on.
    void enumerate(const EnumerateCallback& callback) override
    {
        if (failEnumerate)
            throw std::runtime_error("enumeration failed");
        callback(keyboardInfo(), 0);
        callback(meterInfo(), 1);
    }
    // Makes a new object on each call, owned by the caller. failClaim affects the meter only, so a
    // rescan can get past the keyboard before it fails.
    std::unique_ptr<hid::HidDevice> checkOutByIndex(int index) override
    {
        if (failClaim && index == 1)
            throw std::runtime_error("claim failed");
        return std::make_unique<Device>(index == 1 ? meterInfo() : keyboardInfo(), &writes);
    }

  private:
    static hid::DeviceInfo keyboardInfo()
    {
        hid::DeviceInfo info;
        info.path = QStringLiteral("keyboard");
        info.product = QStringLiteral("USB Keyboard");
        return info;
    }
    hid::DeviceInfo meterInfo() const
    {
        hid::DeviceInfo info;
        info.path = meterPath;
        info.product = QStringLiteral("TQ-KVAR");
        return info;
    }
};

// Goes through connect, failed enumeration, failed claim and recovery on one form. The controller
// is declared before the form and so outlives it. The signal is emitted directly and handled
// within the emit, so no waits are needed.
TEST(LinkFailures, FailedRescanEndsQuietlyAndNothingIsSentToReleasedDevices)
{
    FlakyController controller;
    testing_fakes::FakeDialogs dialogs;
    QTemporaryDir dir;
    ui::AppContext ctx;
    ctx.mainHid = &controller;
    ctx.dialogs = &dialogs;
    ctx.configPath = dir.filePath(QStringLiteral("config.ini"));
    TForm1 form(ctx);
    const uint8_t tare = core::Tare;

    emit controller.deviceChange();
    ASSERT_EQ(form.IsConnected, 255);
    ASSERT_EQ(controller.writes.size(), 1u);

    // A failed enumeration says nothing about the devices: the meter in use
    // stays in use.
    hid::HidDevice* meterObject = form.ActiveDevice;
    controller.failEnumerate = true;
    emit controller.deviceChange();
    EXPECT_EQ(form.IsConnected, 255);
    EXPECT_EQ(form.ActiveDevice, meterObject);
    // The count going from 1 to 2 shows that the kept meter is still usable, not just still
    // pointed at.
    form.SendData(&tare, 1);
    ASSERT_EQ(controller.writes.size(), 2u);

    // The meter went away (a new one came at another path) and claiming the
    // new one fails: the old object is released and nothing points at it.
    controller.failEnumerate = false;
    controller.failClaim = true;
    controller.meterPath = QStringLiteral("meter-2");
    emit controller.deviceChange();
    EXPECT_EQ(form.IsConnected, 0);
    EXPECT_EQ(form.ActiveDevice, nullptr);
    form.SendData(&tare, 1);
    // Picks a page other than the current one, since setting the same index again would change
    // nothing. This message and the tare before it must both be dropped, leaving the count at 2.
    form.PageControl1->setCurrentIndex(form.PageControl1->currentIndex() == 0 ? 1 : 0);
    EXPECT_EQ(controller.writes.size(), 2u);
    // The rescan stopped at the meter's claim, after its entry was added.
    EXPECT_EQ(form.ListBox1->count(), 2);

    controller.failClaim = false;
    emit controller.deviceChange();
    EXPECT_EQ(form.IsConnected, 255);
    EXPECT_EQ(form.EditConnection->text(), QStringLiteral("Connected to TQ-KVAR"));
    form.SendData(&tare, 1);
    ASSERT_EQ(controller.writes.size(), 4u);
    // Entries 0 and 1 went to the first meter. The new one gets its own settings request on
    // connecting, and only then the tare.
    EXPECT_EQ(controller.writes[2], frame({core::SettingsRequest}, 65));
    EXPECT_EQ(controller.writes[3], frame({core::Tare}, 65));
    EXPECT_TRUE(dialogs.messages.empty());
}

} // namespace

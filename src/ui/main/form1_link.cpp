// Device discovery, the single send path and the report dispatcher.
#include "ui/main/form1.h"
#include "ui/main/link_health_indicator.h"

#include "core/log/log.h"
#include "hid/device_list.h"
#include "hid/device_listing.h"
#include "hid/device_output.h"

#include <QColor>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaObject>
#include <QPalette>
#include <QPushButton>

#include <algorithm>
#include <cstring>

namespace
{

const QString kDeviceName = QStringLiteral("TQ-KVAR");
const QColor kGrey(211, 211, 211);
const QColor kGreen(175, 216, 135);
const int kConnectionWidth = 237;

// Clears `flag` on every way out, exceptions included.
struct FlagGuard {
    bool& flag;
    explicit FlagGuard(bool& f) : flag(f) { flag = true; }
    ~FlagGuard() { flag = false; }
};

} // namespace

// The colour is the Base role of the field's palette, which is what a
// read-only line edit paints its background with.
void TForm1::setConnectionText(const QString& text, const QColor& background)
{
    QPalette p = EditConnection->palette();
    p.setColor(QPalette::Base, background);
    p.setColor(QPalette::Window, background);
    EditConnection->setPalette(p);
    connectionBase_ = text;
    showMeterCount();
}

void TForm1::showMeterCount()
{
    const QString text = meterCount_ > 1
                             ? connectionBase_ + QStringLiteral(" (%1 meters)").arg(meterCount_)
                             : connectionBase_;
    EditConnection->setText(text);
    // A longer text (the meter count) widens the field into the free panel
    // space before the Update button; the usual texts keep the usual width.
    if (btn_Update) {
        const int needed = EditConnection->fontMetrics().horizontalAdvance(text) + 16;
        const int room = btn_Update->x() - 8 - EditConnection->x();
        EditConnection->resize(
            std::clamp(needed, kConnectionWidth, std::max(kConnectionWidth, room)),
            EditConnection->height());
    }
    // The beginning says what matters when the text is longer than the field.
    EditConnection->setCursorPosition(0);
    EditConnection->setToolTip(text);
}

void TForm1::showLinkHint(const QString& brief, const QString& help)
{
    if (!Label_status)
        return;
    if (!brief.isEmpty())
        Label_status->setText(brief);
    else if (!linkHint_.isEmpty() && Label_status->text() == linkHint_)
        Label_status->setText(QStringLiteral("---------")); // a later status text stays
    Label_status->setToolTip(help);
    linkHint_ = brief;
}

void TForm1::JvHidDeviceController1DeviceChange()
{
    if (rescanning_)
        return;
    FlagGuard busy(rescanning_);
    try {
        // Devices still plugged keep their objects and readers, so a running
        // recording loses no report; only what left is released. The meter in
        // use stays in use while it is plugged: another one plugged in later
        // never takes over the display or a recording.
        const hid::DeviceBinding::Result found =
            hid_ ? deviceList_.rescan(*hid_,
                                      [this](hid::HidDevice& device) {
                                          if (&device == ActiveDevice) {
                                              useDevice(nullptr);
                                              IsConnected = 0;
                                          }
                                      })
                 : hid::DeviceBinding::Result{};
        ListBox1->clear();
        for (const hid::DeviceInfo& info : found.listed)
            JvHidDeviceController1Enumerate(info);
        meterCount_ = found.matching;

        if (found.listed.empty() || found.matching == 0) {
            useDevice(nullptr);
            IsConnected = 0;
            const hid::Bus bus = context_.simulatedBus ? hid::Bus::Simulated : hid::Bus::System;
            const bool bootMode = hid::bootloaderListed(found.listed);
            showLinkHint(hid::noMeterBrief(bus, bootMode),
                         hid::noMeterChecks(bus, bootMode).join(QLatin1Char('\n')));
            setConnectionText(found.listed.empty() ? QStringLiteral("Disconnected")
                                                   : QStringLiteral("No device"),
                              kGrey);
            return;
        }

        hid::HidDevice* device = found.device;
        if (found.stayed && device == ActiveDevice) {
            if (!ActiveDevice->hasDataEvent())
                bindReports(*ActiveDevice);
            IsConnected = 255;
            showMeterCount();
            return;
        }
        useDevice(device);
        if (hid::usable(device)) {
            ConnectedDeviceName = kDeviceName;
            bindReports(*device);
            showLinkHint(QString(), QString());
            setConnectionText(QStringLiteral("Connected to ") + ConnectedDeviceName, kGreen);
            IsConnected = 255;
            StatusBar_LinkHealth->connected();
            meterConnectedAtMs_ = QDeadlineTimer::current().deadline();
            pendingBackup_.clear(); // the settings of another connection are not the ones asked for
            CommandByte[0] = core::SettingsRequest;
            SendData(CommandByte, 1);
        } else if (device) {
            // Listed, but opened without write access: say so and how to mend it.
            IsConnected = 0;
            setConnectionText(kDeviceName + QStringLiteral(" found without access"), kGrey);
            showLinkHint(hid::noAccessBrief(device->info().path),
                         hid::noAccessHint(device->info().path));
        } else {
            IsConnected = 0;
            setConnectionText(QStringLiteral("Disconnected"), kGrey);
        }
    } catch (...) {
        // A failing component ends the rescan quietly; the next change starts
        // afresh. Nothing may point at an object released on the way.
        const auto& objects = deviceList_.objects();
        const bool listed = std::any_of(objects.begin(), objects.end(),
                                        [this](const auto& d) { return d.get() == ActiveDevice; });
        if (!listed) {
            useDevice(nullptr);
            IsConnected = 0;
        }
    }
}

bool TForm1::JvHidDeviceController1Enumerate(const hid::DeviceInfo& info)
{
    ListBox1->addItem(hid::entryText(info));
    return true;
}

void TForm1::useDevice(hid::HidDevice* device)
{
    ActiveDevice = device;
    session_->setOutput(device ? std::make_unique<hid::DeviceOutput>(*device) : nullptr);
}

void TForm1::SendData(const uint8_t* message, unsigned length)
{
    if (IsConnected == 0 || !ActiveDevice)
        return;
    // A write that fails is lost, as on the meter's own link: nothing to show.
    (void)session_->send(message, length);
}

void TForm1::bindReports(hid::HidDevice& device)
{
    // The measuring path runs on the reader's own thread: the line is in the
    // file and published before the window hears of the report, and a
    // window that is busy holds up neither the reader nor the meter.
    core::MeterSession* session = session_.get();
    device.setDataEvent(
        [this, session](hid::HidDevice&, uint8_t, const uint8_t* data, uint16_t size) {
            if (!data || size == 0)
                return;
            const core::ReportOutcome outcome = session->handleReport(data, size);
            QByteArray bytes(reinterpret_cast<const char*>(data), size);
            QMetaObject::invokeMethod(
                this,
                [this, bytes = std::move(bytes), outcome, readAt = hid::currentReportReadTime()] {
                    takeReport({bytes, outcome, readAt});
                },
                Qt::QueuedConnection);
        },
        hid::HidDevice::Delivery::ReaderThread);
}

void TForm1::takeReport(PresentedReport report)
{
    presentLater_.push_back(std::move(report));
    // One report at a time, as the meter's reports always reached the
    // window: one that comes while a handler waits (a box open in it) is
    // shown once that handler has returned. It is recorded already.
    if (presenting_)
        return;
    struct Presenting {
        bool& flag;
        explicit Presenting(bool& f) : flag(f) { flag = true; }
        ~Presenting() { flag = false; }
    } presenting(presenting_);
    while (!presentLater_.empty()) {
        const PresentedReport next = std::move(presentLater_.front());
        presentLater_.pop_front();
        const hid::ReportReadTimeScope time(next.readAt);
        presentReport(reinterpret_cast<const uint8_t*>(next.bytes.constData()),
                      std::size_t(next.bytes.size()), next.outcome);
    }
}

void TForm1::ShowRead(hid::HidDevice&, uint8_t, const uint8_t* data, uint16_t size)
{
    if (!data || size == 0)
        return;
    presentReport(data, size, session_->handleReport(data, size));
}

void TForm1::presentReport(const uint8_t* data, std::size_t size,
                           const core::ReportOutcome& outcome)
{
    if (!data || size == 0)
        return;
    const uint8_t code = data[0];
    const auto linkHandling = StatusBar_LinkHealth->handling(code == core::MeasurementReport);
    switch (code) {
    case core::MeasurementReport:
        onMeasurementReport(outcome);
        break;
    case core::FilterLengthReport:
        onFilterLengthReport(data, size);
        break;
    case core::SettingsReport: {
        const QString before = EditConnection->text();
        onSettingsReport(data, size);
        // The version text replaces the field's text; the meter count follows it.
        if (EditConnection->text() != before) {
            connectionBase_ = EditConnection->text();
            showMeterCount();
        }
        break;
    }
    default:
        if (code >= core::AdcConfig && code <= core::CounterReset)
            onConfirmation(code);
        break;
    }
}

// Device discovery, the single send path and the report dispatcher.
#include "ui/main/form1.h"
#include "ui/main/link_health_indicator.h"

#include "core/log/log.h"
#include "hid/device_list.h"
#include "hid/device_listing.h"

#include <QColor>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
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
                                              ActiveDevice = nullptr;
                                              IsConnected = 0;
                                          }
                                      })
                 : hid::DeviceBinding::Result{};
        ListBox1->clear();
        for (const hid::DeviceInfo& info : found.listed)
            JvHidDeviceController1Enumerate(info);
        meterCount_ = found.matching;

        if (found.listed.empty() || found.matching == 0) {
            ActiveDevice = nullptr;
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
                ActiveDevice->setDataEvent(
                    [this](hid::HidDevice& d, uint8_t reportId, const uint8_t* data,
                           uint16_t size) { ShowRead(d, reportId, data, size); });
            IsConnected = 255;
            showMeterCount();
            return;
        }
        ActiveDevice = device;
        if (hid::usable(device)) {
            ConnectedDeviceName = kDeviceName;
            device->setDataEvent([this](hid::HidDevice& d, uint8_t reportId, const uint8_t* data,
                                        uint16_t size) { ShowRead(d, reportId, data, size); });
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
            ActiveDevice = nullptr;
            IsConnected = 0;
        }
    }
}

bool TForm1::JvHidDeviceController1Enumerate(const hid::DeviceInfo& info)
{
    ListBox1->addItem(hid::entryText(info));
    return true;
}

void TForm1::SendData(const uint8_t* message, unsigned length)
{
    if (IsConnected == 0 || !ActiveDevice || !message || length == 0)
        return;
    try {
        uint8_t report[256] = {};
        const int reportLength = ActiveDevice->outputReportLength();
        // A report that cannot hold the message, or is longer than the
        // scratch area, is not sent at all rather than cut or overrun.
        if (reportLength < int(length) + 1 || reportLength > int(sizeof report))
            return;
        report[0] = 1;
        std::memcpy(report + 1, message, length);
        const bool sent = ActiveDevice->writeReport(report, std::size_t(reportLength));
        qCInfo(core::lcMeter, "Sent code %u (length %u) to the meter%s", unsigned(message[0]),
               length, sent ? "" : ": the device refused it");
    } catch (...) {
        // Lost, as any failed write: the device link shows nothing.
    }
}

void TForm1::ShowRead(hid::HidDevice&, uint8_t, const uint8_t* data, uint16_t size)
{
    if (!data || size == 0)
        return;
    const uint8_t code = data[0];
    const auto linkHandling = StatusBar_LinkHealth->handling(code == core::MeasurementReport);
    switch (code) {
    case core::MeasurementReport:
        onMeasurementReport(data, size);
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

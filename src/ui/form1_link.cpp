// Device discovery, the single send path and the report dispatcher.
#include "ui/form1.h"
#include "ui/link_health_indicator.h"

#include "hid/device_list.h"
#include "hid/device_listing.h"

#include <QColor>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QPushButton>

#include <algorithm>
#include <cstring>

namespace {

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
        EditConnection->resize(std::clamp(needed, kConnectionWidth, std::max(kConnectionWidth, room)),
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
    else if (!accessHint_.isEmpty() && Label_status->text() == accessHint_)
        Label_status->setText(QStringLiteral("---------")); // a later status text stays
    Label_status->setToolTip(help);
    accessHint_ = brief;
}

void TForm1::JvHidDeviceController1DeviceChange()
{
    if (rescanning_)
        return;
    FlagGuard busy(rescanning_);
    try {
        const std::vector<hid::Listed> listed =
            hid_ ? hid::enumerateAll(*hid_) : std::vector<hid::Listed>{};
        // Devices still plugged keep their objects and readers, so a running
        // recording loses no report; only what left is released.
        std::vector<std::unique_ptr<hid::HidDevice>> carried =
            hid::carryOver(listDevices_, listed, [this](hid::HidDevice& device) {
                if (&device == ActiveDevice) {
                    ActiveDevice = nullptr;
                    IsConnected = 0;
                }
            });
        std::vector<bool> wasCarried(listed.size());
        ListBox1->clear();
        for (std::size_t i = 0; i < listed.size(); ++i) {
            wasCarried[i] = carried[i] != nullptr;
            JvHidDeviceController1Enumerate(listed[i].info, listed[i].index, std::move(carried[i]));
        }

        std::vector<int> meters;
        for (int row = 0; row < ListBox1->count(); ++row)
            if (ListBox1->item(row)->text() == kDeviceName)
                meters.push_back(row);
        meterCount_ = int(meters.size());

        if (ListBox1->count() == 0 || meters.empty()) {
            ActiveDevice = nullptr;
            IsConnected = 0;
            showLinkHint(QString(), hid::noMeterChecks().join(QLatin1Char('\n')));
            setConnectionText(ListBox1->count() == 0 ? QStringLiteral("Disconnected")
                                                     : QStringLiteral("No device"),
                              kGrey);
            return;
        }

        auto object = [this](int row) { return listDevices_[std::size_t(row)].get(); };
        // The meter in use stays in use while it is plugged: another one
        // plugged in later never takes over the display or a recording.
        int active = -1;
        for (int row : meters)
            if (ActiveDevice && object(row) == ActiveDevice)
                active = row;
        const bool stays = active >= 0;
        if (!stays) {
            for (int row : meters)
                if (hid::usable(object(row)))
                    active = row;
            if (active < 0)
                active = meters.back();
        }
        // Only one meter feeds the display, the chart and the file.
        for (int row : meters)
            if (row != active && object(row) && object(row)->hasDataEvent())
                object(row)->setDataEvent(nullptr);

        if (stays) {
            if (!ActiveDevice->hasDataEvent())
                ActiveDevice->setDataEvent([this](hid::HidDevice& d, uint8_t reportId,
                                                  const uint8_t* data, uint16_t size) {
                    ShowRead(d, reportId, data, size);
                });
            IsConnected = 255;
            showMeterCount();
            return;
        }
        if (wasCarried[std::size_t(active)]) {
            // An open meter nobody read has a queue of old reports: open it afresh.
            listDevices_[std::size_t(active)].reset();
            listDevices_[std::size_t(active)] = hid_->checkOutByIndex(listed[std::size_t(active)].index);
        }
        hid::HidDevice* device = object(active);
        ActiveDevice = device;
        if (hid::usable(device)) {
            ConnectedDeviceName = ListBox1->item(active)->text();
            device->setDataEvent([this](hid::HidDevice& d, uint8_t reportId, const uint8_t* data,
                                        uint16_t size) { ShowRead(d, reportId, data, size); });
            showLinkHint(QString(), QString());
            setConnectionText(QStringLiteral("Connected to ") + ConnectedDeviceName, kGreen);
            IsConnected = 255;
            StatusBar_LinkHealth->connected();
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
        const bool listed = std::any_of(listDevices_.begin(), listDevices_.end(),
                                        [this](const auto& d) { return d.get() == ActiveDevice; });
        if (!listed) {
            ActiveDevice = nullptr;
            IsConnected = 0;
        }
    }
}

bool TForm1::JvHidDeviceController1Enumerate(const hid::DeviceInfo& info, int index,
                                             std::unique_ptr<hid::HidDevice> carried)
{
    ListBox1->addItem(hid::entryText(info));
    if (!carried && hid_)
        carried = hid_->checkOutByIndex(index);
    listDevices_.push_back(std::move(carried));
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
        ActiveDevice->writeReport(report, std::size_t(reportLength));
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
    case core::MeasurementReport: onMeasurementReport(data, size); break;
    case core::FilterLengthReport: onFilterLengthReport(data, size); break;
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

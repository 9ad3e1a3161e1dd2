// Publishing: the lines the acquisition records (or every report) go to the
// publisher, whose thread does the rest; the status bar shows its state.
#include "ui/main/form1.h"

#include "core/files/acquisition.h"
#include "core/meter/format.h"
#include "core/meter/settings_file.h"
#include "core/publish/payload.h"
#include "core/publish/publisher.h"
#include "ui/main/link_health_indicator.h"
#include "ui/main/publish_indicator.h"

#include <QLocale>

void TForm1::placePublishIndicator()
{
    if (StatusBar_Publish || !Panel7)
        return;
    // Left of the link health, in room the status text gives up.
    StatusBar_Publish = new ui::PublishIndicator(Panel7);
    const QRect health = StatusBar_LinkHealth->geometry();
    StatusBar_Publish->setGeometry(health.left() - 124, health.top(), 120, health.height());
    Label_status->resize(StatusBar_Publish->x() - 4 - Label_status->x(), Label_status->height());
    StatusBar_Publish->show();
}

void TForm1::setPublisher(core::Publisher* publisher, bool everyReport)
{
    publisher_ = publisher;
    publishEveryReport_ = everyReport;
    placePublishIndicator();
    if (publisher_) {
        StatusBar_Publish->refresh(*publisher_);
        publishMeter();
    }
}

void TForm1::showPublishError(const QString& error)
{
    placePublishIndicator();
    StatusBar_Publish->showError(error);
}

void TForm1::publishReport(bool recorded)
{
    if (!publisher_ || recorded == publishEveryReport_)
        return;
    // The columns of the acquisition page, with "No." always.
    const core::MeasurementColumns columns = recordedColumns();
    const core::MeasurementColumns published = core::publishedColumns(columns);
    // Made again only when the columns change, not for every report.
    if (publishHeader_.isEmpty() || published != publishHeaderColumns_) {
        publishHeader_ = core::payloadHeader(published);
        publishHeaderColumns_ = published;
    }
    if (recorded && columns.number) {
        publisher_->add(publishHeader_, DataLine);
        return;
    }
    int32_t number = RecordNumber;
    if (!recorded) {
        publishNumber_ = core::nextRecordNumber(publishNumber_);
        number = publishNumber_;
    }
    buildLine(publishLine_, published, number);
    publisher_->add(publishHeader_, publishLine_);
}

void TForm1::publishMeter()
{
    if (publisher_ && IsConnected)
        publisher_->setMeter(core::settingsFileText(DeviceSettings, FirmwareVersion, QDateTime()));
}

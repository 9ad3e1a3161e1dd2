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
    session_->setPublisher(publisher, everyReport);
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

void TForm1::publishMeter()
{
    if (publisher_ && IsConnected)
        publisher_->setMeter(core::settingsFileText(DeviceSettings, FirmwareVersion, QDateTime()));
}

#pragma once

#include <QLabel>
#include <QString>

namespace core
{
class Publisher;
}

namespace ui
{

// The status bar's word on publishing to the broker, beside the link health:
// "MQTT: connected", "MQTT: spooling N", "MQTT: refused" on the error colour;
// the tooltip has the whole of it (the broker, the bench, the broker's
// reason, lines given up by a full spool).
class PublishIndicator : public QLabel
{
    Q_OBJECT
  public:
    explicit PublishIndicator(QWidget* parent = nullptr);

    // From the display timer.
    void refresh(const core::Publisher& publisher);
    // Publishing could not start: why.
    void showError(const QString& error);
};

} // namespace ui

/*
 * Turns a publisher's status into a short label text, a fuller tooltip and an error background.
 * refresh() does this from a status snapshot, while showError() covers the case without a running
 * publisher. Both keep the dynamic property "error" in step with the style sheet, so refresh() can
 * tell whether the look has to change.
 */
#include "ui/main/publish_indicator.h"

#include "core/publish/publisher.h"
#include "ui/widgets/colours.h"

namespace ui
{

namespace
{

void setErrorLook(QLabel* label, bool error)
{
    label->setStyleSheet(error ? QStringLiteral("background-color: %1;").arg(kErrorColour.name())
                               : QString());
}

} // namespace

PublishIndicator::PublishIndicator(QWidget* parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("StatusBar_Publish"));
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void PublishIndicator::refresh(const core::Publisher& publisher)
{
    using Link = core::Publisher::Link;
    const core::Publisher::Status s = publisher.status();
    QString text;
    switch (s.link) {
    case Link::Connected:
        text = QStringLiteral("MQTT: connected");
        break;
    case Link::Connecting:
        text = QStringLiteral("MQTT: connecting");
        break;
    case Link::Away:
        text = QStringLiteral("MQTT: spooling %1").arg(s.spooled);
        break;
    case Link::Refused:
        text = QStringLiteral("MQTT: refused");
        break;
    }
    if (s.unkept > 0)
        text += QStringLiteral(", spool failing");
    // Lines given up colour the label without changing its text; the details are left to the
    // tooltip.
    const bool error = s.link == Link::Refused || s.givenUp > 0 || s.unkept > 0;
    // One arg() call with four strings fills them all at once, so a "%1" inside a prefix or bench
    // name is not taken for a placeholder.
    const QString tip = QStringLiteral("Publishing to %1 as %2/%3: %4")
                            .arg(publisher.config().login.address.text(), publisher.config().prefix,
                                 publisher.config().bench, core::Publisher::statusText(s));
    if (text != this->text())
        setText(fontMetrics().elidedText(text, Qt::ElideRight, width()));
    if (tip != toolTip())
        setToolTip(tip);
    // An unset property reads as false, which matches the unstyled label at the start.
    if (property("error").toBool() != error) {
        setProperty("error", error);
        setErrorLook(this, error);
    }
}

void PublishIndicator::showError(const QString& error)
{
    setText(QStringLiteral("MQTT: off"));
    setToolTip(QStringLiteral("Publishing did not start: ") + error);
    // Recorded so that a later refresh() without an error sees a change and clears the colour.
    setProperty("error", true);
    setErrorLook(this, true);
}

} // namespace ui

/*
 * Shows the state of the meter link in a label, using counts kept by core::LinkHealth and a
 * millisecond clock that can be replaced. connected() starts a count, a Handling object around
 * each report handler feeds it, and refresh() turns the figures into text, tooltip and colour.
 * Handling also keeps a depth count, which tells the health checks that reports may be waiting
 * behind a running handler.
 */
#include "ui/main/link_health_indicator.h"

#include "hid/hid.h"

#include <QLocale>
#include <QPalette>

#include <chrono>

namespace ui
{

namespace
{

// The steady clock's epoch is arbitrary, so these values are good for differences only, not as
// times of day.
int64_t steadyMs(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

} // namespace

LinkHealthIndicator::LinkHealthIndicator(QWidget* parent)
    : QLabel(parent), clock_([] { return steadyMs(std::chrono::steady_clock::now()); })
{
    setObjectName(QStringLiteral("StatusBar_LinkHealth"));
    setAlignment(Qt::AlignCenter);
    setAutoFillBackground(false);
}

// Belongs before connected(): connectedAtMs_ holds a reading of the clock in use at that moment,
// and later times are subtracted from it.
void LinkHealthIndicator::setClock(Clock clock)
{
    clock_ = std::move(clock);
    steadyClock_ = false;
}

int64_t LinkHealthIndicator::now() const
{
    return clock_();
}

// Prefers the time a report was read over the time it is handled, so a delay before handling does
// not count as a gap. Without a read time it falls back to now().
int64_t LinkHealthIndicator::arrivalTime() const
{
    // The reader's read time is on the steady clock; a test clock is not.
    if (steadyClock_)
        if (const auto read = hid::currentReportReadTime())
            return steadyMs(*read);
    return now();
}

void LinkHealthIndicator::connected()
{
    // Both clocks are read together here, which makes the pair usable for converting later steady
    // times.
    connectedAtMs_ = now();
    connectedAt_ = QDateTime::currentDateTime();
    health_.reset(connectedAtMs_);
    linked_ = true;
    refresh(true);
}

LinkHealthIndicator::Handling::Handling(LinkHealthIndicator* owner, bool measurement)
    : owner_(owner)
{
    // A null owner makes the whole object do nothing, here and in the destructor.
    if (!owner_)
        return;
    // A depth and not a flag, because handlers can nest: when an inner one ends, the outer one
    // still holds reports back.
    ++owner_->handlerDepth_;
    if (measurement)
        owner_->health_.report(owner_->arrivalTime());
}

LinkHealthIndicator::Handling::~Handling()
{
    if (owner_)
        --owner_->handlerDepth_;
}

void LinkHealthIndicator::refresh(bool isConnected)
{
    if (!isConnected && linked_) {
        // The figures of the link that ended stay until the next connection.
        health_.disconnect();
        linked_ = false;
    }
    // Blank until the first connection. After a link has ended, connectedAt_ is set and the old
    // figures stay visible.
    if (!linked_ && health_.reports() == 0 && connectedAt_.isNull()) {
        setText(QString());
        setToolTip(QString());
        setError(false);
        return;
    }
    const int64_t t = now();
    const bool held = handlerDepth_ > 0;
    const std::optional<int> rate = health_.reportsPerSecond(t);
    // No rate yet reads as "--" on a live link, but as "0" once the link has ended.
    const QString rateText =
        (rate ? QString::number(*rate) : QString::fromLatin1(linked_ ? "--" : "0")) +
        QStringLiteral(" reports/s");
    const QString text = rateText + QStringLiteral(", ") +
                         QString::number(health_.missed(t, held)) + QStringLiteral(" missed");
    if (text != this->text())
        setText(text);
    setError(linked_ && health_.missing(t, held));
    const QString tip = gapTip();
    if (tip != toolTip())
        setToolTip(tip);
}

bool LinkHealthIndicator::readingsStale() const
{
    return linked_ && health_.stale(now(), handlerDepth_ > 0);
}

// Adds the steady time elapsed since connecting to the wall time of connecting: 5000 ms at
// connection and 7500 ms last heard give connectedAt_ plus 2.5 s.
QDateTime LinkHealthIndicator::lastHeard() const
{
    return connectedAt_.addMSecs(health_.lastHeardMs() - connectedAtMs_);
}

QString LinkHealthIndicator::gapTip() const
{
    const QLocale locale;
    const QString since = QString::number(health_.reports()) +
                          QStringLiteral(" measurement reports since the meter was connected at ") +
                          locale.toString(connectedAt_.time(), QStringLiteral("HH:mm:ss")) +
                          QStringLiteral(".");
    const std::optional<core::LinkHealth::Gap> gap = health_.longestGap();
    if (!gap)
        return since + QStringLiteral("\nNo gap so far.");
    const QDateTime at = connectedAt_.addMSecs(gap->startMs - connectedAtMs_);
    return since + QStringLiteral("\nLongest gap: ") +
           locale.toString(double(gap->lengthMs()) / 1000.0, 'f', 2) + QStringLiteral(" s (") +
           QString::number(gap->missed) + QStringLiteral(" missed) at ") +
           locale.toString(at.time(), QStringLiteral("HH:mm:ss")) + QStringLiteral(".");
}

void LinkHealthIndicator::setError(bool error)
{
    if (error == error_ && autoFillBackground() == error)
        return;
    error_ = error;
    QPalette p = palette();
    if (error) {
        p.setColor(QPalette::Window, kErrorColour);
        p.setColor(QPalette::WindowText, Qt::black);
        setPalette(p);
        setAutoFillBackground(true);
    } else {
        setAutoFillBackground(false);
        // An empty palette drops the label's own colours, so it inherits its parent's again.
        setPalette(QPalette());
    }
}

} // namespace ui

#include "moc_link_health_indicator.cpp"

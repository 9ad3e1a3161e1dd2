#pragma once

#include "core/meter/link_health.h"
#include "ui/widgets/colours.h"

#include <QDateTime>
#include <QLabel>

#include <cstdint>
#include <functional>

namespace ui
{

// The status bar's word on the link: reports per second and reports missed
// since the meter was connected, on the error colour while reports are being
// missed; the tooltip names the longest gap and when it was.
class LinkHealthIndicator : public QLabel
{
    Q_OBJECT
  public:
    static inline const QColor& kErrorColour = ui::kErrorColour;

    // Milliseconds of a steady clock.
    using Clock = std::function<int64_t()>;

    explicit LinkHealthIndicator(QWidget* parent = nullptr);

    // Tests drive the time; arrival times then come from this clock alone.
    void setClock(Clock clock);

    // A meter was opened: counting starts afresh.
    void connected();

    // Marks a report handler as running for its lifetime. While one runs (a
    // confirmation box, say) the meter's next reports wait on the PC's side,
    // so their gap is not shown as missing. A measurement report is counted.
    class Handling
    {
      public:
        Handling(LinkHealthIndicator* owner, bool measurement);
        ~Handling();
        Handling(const Handling&) = delete;
        Handling& operator=(const Handling&) = delete;

      private:
        LinkHealthIndicator* owner_;
    };
    Handling handling(bool measurement) { return Handling(this, measurement); }

    // From the display timer: texts, colour and tooltip as of now.
    void refresh(bool isConnected);

    // The meter connected but silent for a second (core::LinkHealth::stale):
    // the readings on screen are old ones. `lastHeard` is on the wall clock.
    bool readingsStale() const;
    QDateTime lastHeard() const;

    const core::LinkHealth& health() const { return health_; }
    bool showsError() const { return error_; }

    // Now, and the arrival of the report being handled, on this clock.
    int64_t now() const;
    int64_t arrivalTime() const;
    // A report handler runs (a box may be open in it): reports wait on the PC's side.
    bool reportsHeld() const { return handlerDepth_ > 0; }

  private:
    QString gapTip() const;
    void setError(bool error);

    core::LinkHealth health_;
    Clock clock_;
    bool steadyClock_ = true;
    bool linked_ = false;
    int handlerDepth_ = 0;
    bool error_ = false;
    // Maps the steady clock to the wall clock for the tooltip's times.
    int64_t connectedAtMs_ = 0;
    QDateTime connectedAt_;
};

} // namespace ui

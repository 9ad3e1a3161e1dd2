#pragma once

#include "core/update/firmware_image.h"

#include <QLocale>

#include <cstdint>
#include <optional>

// After a completed update: waits for the meter to report its firmware again
// and says whether it now runs the image that was sent.
namespace core
{

// The meter reports its version in hundredths; an image version that is no
// whole number of hundredths can never be reported back.
bool sameFirmwareVersion(float meterVersion, float imageVersion);

class UpdateCheck
{
  public:
    // The bootloader reported a completed update of an image of this version
    // at `atMs` (any steady clock shared with meterReported).
    void completed(float imageVersion, int64_t atMs);
    // A new transfer starts: the earlier one is no longer waited for.
    void cancel();
    bool waiting() const { return imageVersion_.has_value(); }

    // A meter's settings report arrived; `connectedAtMs` is when that meter
    // was connected. Only the meter that came back from the update counts,
    // one connected after it completed: while waiting, gives the line to add
    // (black when the versions agree, error colour when not) and stops.
    std::optional<MemoLine> meterReported(float meterVersion, int64_t connectedAtMs,
                                          const QLocale& locale);

  private:
    std::optional<float> imageVersion_;
    int64_t completedAtMs_ = 0;
};

} // namespace core

#pragma once

#include "core/firmware_image.h"

#include <QLocale>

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
    // The bootloader reported a completed update of an image of this version.
    void completed(float imageVersion);
    // A new transfer starts: the earlier one is no longer waited for.
    void cancel();
    bool waiting() const { return imageVersion_.has_value(); }

    // The meter's settings report arrived. While waiting, gives the line to
    // add (black when the versions agree, error colour when not) and stops.
    std::optional<MemoLine> meterReported(float meterVersion, const QLocale& locale);

  private:
    std::optional<float> imageVersion_;
};

} // namespace core

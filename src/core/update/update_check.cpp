#include "core/update/update_check.h"

#include "core/log/log.h"
#include "core/meter/format.h"

#include <cmath>

namespace core
{

namespace
{

std::optional<long> hundredths(float version)
{
    const double scaled = double(version) * 100.0;
    if (!std::isfinite(scaled))
        return std::nullopt;
    const double whole = std::round(scaled);
    // float32 keeps about seven digits: 2.05f is 204.9999952... hundredths.
    if (std::fabs(scaled - whole) > 1e-3 * std::max(1.0, std::fabs(whole)) ||
        std::fabs(whole) > 1e9)
        return std::nullopt;
    return long(whole);
}

} // namespace

bool sameFirmwareVersion(float meterVersion, float imageVersion)
{
    const std::optional<long> meter = hundredths(meterVersion);
    const std::optional<long> image = hundredths(imageVersion);
    return meter && image && *meter == *image;
}

void UpdateCheck::completed(float imageVersion, int64_t atMs)
{
    imageVersion_ = imageVersion;
    completedAtMs_ = atMs;
}

void UpdateCheck::cancel()
{
    imageVersion_.reset();
}

std::optional<MemoLine> UpdateCheck::meterReported(float meterVersion, int64_t connectedAtMs,
                                                   const QLocale& locale)
{
    // A meter connected before the update ended is another one: the updated
    // meter was in boot mode then.
    if (!imageVersion_ || connectedAtMs < completedAtMs_)
        return std::nullopt;
    const float image = *imageVersion_;
    imageVersion_.reset();
    // The meter's number as the connection box shows it, the image's as the
    // image description does.
    const QString meterText = formatFixed(double(meterVersion), 3, 2, decimalSeparatorOf(locale));
    qCInfo(lcUpdate, "Meter back after the update with firmware %g, the image was %g: %s",
           double(meterVersion), double(image),
           sameFirmwareVersion(meterVersion, image) ? "verified" : "not the image sent");
    if (sameFirmwareVersion(meterVersion, image))
        return MemoLine{QStringLiteral("Update verified: firmware ") + meterText,
                        MemoColour::Black};
    return MemoLine{QStringLiteral("The meter reports firmware ") + meterText +
                        QStringLiteral(", the image was ") +
                        formatVersionGeneral(double(image), locale),
                    MemoColour::Error};
}

} // namespace core

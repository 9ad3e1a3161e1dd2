// Typed numbers from the settings page: any text, either locale.
#include "core/meter/format.h"

#include <QString>

#include <cmath>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    for (const auto& seps :
         {std::pair<QChar, QChar>('.', ','), std::pair<QChar, QChar>(',', QChar(0xA0))}) {
        if (auto v = core::parseTypedNumber(text, seps.first, seps.second)) {
            // Whatever was accepted must format and parse back without trouble.
            const QString shown = core::formatFixed(*v, 8, 4, seps.first);
            (void)core::formatNumber(*v, 8, 4, seps.first, seps.second);
            if (std::isfinite(*v) && std::fabs(*v) < 1e7 &&
                !core::parseTypedNumber(shown, seps.first, seps.second))
                __builtin_trap();
        }
    }
    (void)core::parseWholeNumber(text);
    return 0;
}

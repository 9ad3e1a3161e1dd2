// Scenario files of the simulated meter over any text.
#include "sim/scenario.h"

#include <QString>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    (void)sim::parseScenario(text, QStringLiteral("fuzz.txt"));
    return 0;
}

// Messages that put a name from outside (a file, a device, a broker, a file's
// own text) into a text with more to fill in: "%1" in the name must stay
// "%1", not take the place of what comes after it.

#include "core/meter/settings_file.h"
#include "core/publish/broker_address.h"
#include "hid/device_listing.h"
#include "hid/sim_bus.h"
#include "sim/scenario.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{

TEST(MessageNames, PercentSignsInANameStayAsTheyAre)
{
    const struct {
        const char* name;
        std::function<QString()> message;
        QString expected;
    } cases[] = {
        {"a scenario file",
         [] {
             return sim::ScenarioError{"run%1.txt", 3, "bad"}.toString();
         },
         "run%1.txt:3: bad"},
        {"a broker's host (an IPv6 zone)",
         [] {
             return core::BrokerAddress{false, "fe80::1%1", 1883}.text();
         },
         "mqtt://[fe80::1%1]:1883"},
        {"a settings file's version",
         [] { return core::parseSettingsFile("[File]\r\nFormatVersion=%1\r\n").error; },
         QStringLiteral("FormatVersion=%1 is not a known format version (this program reads ") +
             QString::number(core::kSettingsFileFormatVersion) + QLatin1Char(')')},
        {"a device's product string",
         [] {
             hid::SimBus bus;
             const auto controller = hid::createSimController(bus);
             hid::SimDeviceDesc d;
             d.product = "TQ%1";
             d.vendorId = 0x1209;
             d.productId = 0x0001;
             bus.plug(d, nullptr);
             return hid::describeDevices(*controller).value(0);
         },
         "\"TQ%1\"  1209:0001  sim:1  read-write: yes  output report: 65 bytes  numbered "
         "reports: yes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.message(), c.expected);
    }
}

} // namespace

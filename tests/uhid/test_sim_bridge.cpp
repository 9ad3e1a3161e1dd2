#include "core/meter/protocol.h"
#include "hid/sim_bus.h"
#include "sim/meter.h"
#include "uhid/sim_bridge.h"
#include "uhid/uhid_device.h"

#include "support/wait.h"

#include <QByteArray>
#include <gtest/gtest.h>

#include <linux/uhid.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <vector>

namespace
{

using testing_support::waitFor;
using Bytes = std::vector<uint8_t>;

// The kernel's side of the bridge's devices, one socket pair each: what the
// bridge writes for the kernel is read here, and an output report is put
// here as the kernel delivers what a program wrote to the hidraw node.
class FakeKernel
{
  public:
    ~FakeKernel()
    {
        for (int fd : ends_)
            ::close(fd);
    }
    uhid::Open opener()
    {
        return [this] {
            int sv[2];
            if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, sv) != 0)
                return -1;
            ends_.push_back(sv[1]);
            return sv[0];
        };
    }
    int devices() const { return int(ends_.size()); }

    // The next event the bridge wrote for device `i`, if one is waiting.
    std::optional<uhid_event> next(int i)
    {
        uhid_event e = {};
        if (::read(ends_.at(std::size_t(i)), &e, sizeof e) <= 0)
            return std::nullopt;
        return e;
    }
    // An output report written to device `i`, exactly as long as written.
    void output(int i, const Bytes& report)
    {
        uhid_event e = {};
        e.type = UHID_OUTPUT;
        e.u.output.rtype = UHID_OUTPUT_REPORT;
        e.u.output.size = uint16_t(report.size());
        std::memcpy(e.u.output.data, report.data(), report.size());
        ASSERT_EQ(::write(ends_.at(std::size_t(i)), &e, sizeof e), ssize_t(sizeof e));
    }

  private:
    std::vector<int> ends_;
};

// The kernel passes a write to the hidraw node on as long as it was written;
// a script's "01 32" is two bytes. The simulated meter, like the real one,
// reads whole reports: it must get each request padded to its report length,
// and answer it, whatever length the program wrote.
TEST(SimBridge, OutputReportsOfAnyLengthReachTheMeterWhole)
{
    hid::SimBus bus;
    sim::Meter meter(bus);
    FakeKernel kernel;
    uhid::SimBridge bridge(bus, kernel.opener());
    QByteArrayList heard;
    bridge.setOutputListener([&heard](const QString&, const QByteArray& r) { heard << r; });
    meter.plug();
    ASSERT_TRUE(waitFor([&] { return kernel.devices() == 1; }));
    const std::optional<uhid_event> created = kernel.next(0);
    ASSERT_TRUE(created);
    ASSERT_EQ(created->type, UHID_CREATE2);
    EXPECT_STREQ(reinterpret_cast<const char*>(created->u.create2.name), "TQ-KVAR");

    const int fullLength = sim::Meter::deviceDesc().outputReportLength;
    Bytes full(std::size_t(fullLength), 0);
    full[0] = 1;
    full[1] = core::SettingsRequest;
    const struct {
        const char* name;
        Bytes report;
    } cases[] = {
        {"report ID and code only", {1, core::SettingsRequest}},
        {"a few zeros after the code", {1, core::SettingsRequest, 0, 0, 0}},
        {"one byte short", Bytes(full.begin(), full.end() - 1)},
        {"the whole report", full},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        heard.clear();
        kernel.output(0, c.report);
        bool answered = false;
        ASSERT_TRUE(waitFor(
            [&] {
                while (const std::optional<uhid_event> e = kernel.next(0))
                    answered = answered || (e->type == UHID_INPUT2 && e->u.input2.size >= 2 &&
                                            e->u.input2.data[1] == core::SettingsReport);
                return answered;
            },
            5000))
            << "the meter did not answer";
        // The log keeps what the program wrote, not the padding.
        ASSERT_EQ(heard.size(), 1);
        EXPECT_EQ(heard.front(),
                  QByteArray(reinterpret_cast<const char*>(c.report.data()), int(c.report.size())));
    }
}

} // namespace

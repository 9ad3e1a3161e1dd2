#pragma once

#include <algorithm>
#include <cstdint>

// How the simulated meter misbehaves with its unasked reports, so the link
// health display can be seen and tested: some reports are lost, held back and
// sent late in a burst, or none are sent at all.
namespace sim
{

struct ReportFault {
    enum class Kind { None, Drop, Delay, Stall };
    Kind kind = Kind::None;
    // Drop and Delay: this many reports in a row, the last ones of every
    // `every` reports (the first episode ends at report `every`).
    uint32_t reports = 0;
    uint32_t every = 0;

    bool operator==(const ReportFault& o) const
    {
        return kind == o.kind && reports == o.reports && every == o.every;
    }
};

// Decides report by report what a fault does; counts from the fault's start.
class ReportFaultPlan
{
  public:
    enum class Action { Send, Drop, Hold };

    void set(const ReportFault& fault)
    {
        fault_ = fault;
        count_ = 0;
    }
    const ReportFault& fault() const { return fault_; }

    Action next()
    {
        const uint64_t n = count_++;
        switch (fault_.kind) {
        case ReportFault::Kind::None:
            return Action::Send;
        case ReportFault::Kind::Stall:
            return Action::Drop;
        case ReportFault::Kind::Drop:
        case ReportFault::Kind::Delay:
            if (fault_.every == 0 || fault_.reports == 0)
                return Action::Send;
            if (n % fault_.every < fault_.every - std::min(fault_.reports, fault_.every))
                return Action::Send;
            return fault_.kind == ReportFault::Kind::Drop ? Action::Drop : Action::Hold;
        }
        return Action::Send;
    }

  private:
    ReportFault fault_;
    uint64_t count_ = 0;
};

} // namespace sim

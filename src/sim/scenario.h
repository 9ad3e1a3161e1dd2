#pragma once

#include "sim/report_fault.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// Scenario files for the simulated meter: plain text, one directive a line,
// "#" starts a comment, hex bytes may be separated by blanks.
//   settings <hex>    the 63-byte settings report (code 50) the meter holds
//   filter <samples>  the filter length the meter holds
//   report <hex>      a message sent unasked, one every 10 ms, in a loop
//   drop <n> every <seconds>   of every <seconds> worth of unasked messages
//                              (100 a second), the last <n> are never sent:
//                              "drop 5 every 10" loses 5 reports every 10 s,
//                              "drop 300 every 20" stalls 3 s every 20 s
//   delay <n> every <seconds>  as drop, but the <n> messages are held back
//                              and sent together with the next one
// At most one drop or delay line. <seconds> may have decimals ("every 0.5").
namespace sim
{

struct Scenario {
    std::vector<uint8_t> settings;        // empty: the factory settings
    std::optional<int32_t> filterSamples; // empty: the factory filter length
    std::vector<std::vector<uint8_t>> reports;
    ReportFault fault; // Kind::None: every message is sent on time
};

struct ScenarioError {
    QString fileName;
    int line = 0; // 1-based
    QString message;
    // "FILE:LINE: message", the form compilers use, so editors can jump to it.
    QString toString() const;
};

struct ScenarioResult {
    Scenario scenario;
    std::optional<ScenarioError> error;
    bool ok() const { return !error.has_value(); }
};

ScenarioResult parseScenario(const QString& text, const QString& fileName);
// Reads and parses a file, line by line as it is read, so a wrong file (a
// measurement file, /dev/zero) is refused at its first wrong line; a file
// longer than `maxBytes` is refused. An unreadable file is an error on line 0.
inline constexpr qint64 kMaxScenarioBytes = qint64(512) << 20;
ScenarioResult loadScenario(const QString& fileName, qint64 maxBytes = kMaxScenarioBytes);

} // namespace sim

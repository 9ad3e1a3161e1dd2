/*
 * Turns one trimmed line of text into a Control. Bare command words are looked up in a table,
 * fault words fill a sim::ReportFault, and drop and delay lines go through the scenario parser,
 * whose message is passed on when it refuses them.
 */
#include "uhid/control.h"

#include "sim/scenario.h"

namespace uhid
{

std::optional<Control> parseControl(const QString& line, QString* error)
{
    // Cleared first, so an empty result with an empty error means a line to skip, not a bad one.
    if (error)
        error->clear();
    const QString text = line.trimmed();
    if (text.isEmpty() || text.startsWith(QLatin1Char('#')))
        return std::nullopt;
    const struct {
        const char* word;
        Control::Kind kind;
    } plain[] = {
        {"plug", Control::Kind::Plug}, {"unplug", Control::Kind::Unplug},
        {"boot", Control::Kind::Boot}, {"run", Control::Kind::Run},
        {"quit", Control::Kind::Quit},
    };
    for (const auto& p : plain)
        if (text == QLatin1String(p.word))
            return Control{p.kind, {}};
    Control fault{Control::Kind::Fault, {}};
    if (text == QLatin1String("nofault"))
        return fault;
    if (text == QLatin1String("stall")) {
        fault.fault.kind = sim::ReportFault::Kind::Stall;
        return fault;
    }
    // The trailing space matters: a bare "drop" is not sent to the parser but ends as an unknown
    // command.
    if (text.startsWith(QLatin1String("drop ")) || text.startsWith(QLatin1String("delay "))) {
        // The scenario files' own line, so both read the same.
        const sim::ScenarioResult parsed = sim::parseScenario(text, QStringLiteral("control"));
        if (parsed.ok()) {
            fault.fault = parsed.scenario.fault;
            return fault;
        }
        if (error)
            *error = parsed.error->message;
        return std::nullopt;
    }
    if (error)
        *error = QStringLiteral("unknown command '%1' (plug, unplug, boot, run, drop, delay, "
                                "stall, nofault, quit)")
                     .arg(text);
    return std::nullopt;
}

} // namespace uhid

// tqrx4-virtual-meter: the simulated TQ-RX4 on the kernel's HID bus
// (/dev/uhid), for trying the program, scripts and tools without a meter.

#include "hid/sim_bus.h"
#include "sim/bootloader.h"
#include "sim/meter.h"
#include "sim/scenario.h"
#include "uhid/control.h"
#include "uhid/sim_bridge.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/signalfd.h>
#include <unistd.h>

namespace
{

// Exit status for a bad command line, including a scenario that does not load or a log file that
// cannot be opened.
constexpr int kUsageError = 2;
// Exit status when the bridge to the kernel reports a failure.
constexpr int kNoUhid = 1;

void say(const QString& line)
{
    std::printf("%s\n", qPrintable(line));
    // Output to a pipe is buffered in blocks, so without the flush a script waiting for "plugged
    // ..." would not see it in time.
    std::fflush(stdout);
}

} // namespace

// Sets up signals, options and the simulated devices, then lets the event loop run on three
// sources: control lines, signals and the bridge. They end the run through
// QCoreApplication::exit(), so the code after exec() and the destructors still run.
int main(int argc, char** argv)
{
    // Ended by a signal, the devices still leave the kernel bus: read the
    // signals as events instead of dying on them.
    sigset_t ending;
    sigemptyset(&ending);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&ending, s);
    // A signalfd only receives signals that are blocked; unblocked, they would still kill the
    // process by default. Blocking comes before Qt is set up because threads started later inherit
    // the mask.
    sigprocmask(SIG_BLOCK, &ending, nullptr);
    // Non-blocking, because the handler reads until nothing is left and would otherwise hang on
    // the last read.
    const int signalFd = signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK);

    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tqrx4-virtual-meter"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Puts the simulated TQ-RX4 meter on the kernel's HID bus through /dev/uhid, as \"TQ-KVAR\" "
        "or in boot mode as \"USB bootloader\". Control lines on standard input: plug, unplug, "
        "boot, run, drop <n> every <s>, delay <n> every <s>, stall, nofault, quit."));
    parser.addHelpOption();
    const QCommandLineOption scenarioOption(QStringLiteral("scenario"),
                                            QStringLiteral("The meter plays the scenario FILE."),
                                            QStringLiteral("FILE"));
    const QCommandLineOption logOption(
        QStringLiteral("log"),
        QStringLiteral("Appends every output report received to FILE, in hex, one a line."),
        QStringLiteral("FILE"));
    const QCommandLineOption bootOption(QStringLiteral("boot"),
                                        QStringLiteral("Starts in boot mode."));
    parser.addOptions({scenarioOption, logOption, bootOption});
    // Handles --help and unknown options itself and ends the process there, so the code below sees
    // only options that parsed.
    parser.process(app);
    if (!parser.positionalArguments().isEmpty()) {
        std::fprintf(stderr, "Unexpected argument: %s\n",
                     qPrintable(parser.positionalArguments().first()));
        return kUsageError;
    }

    std::optional<sim::Scenario> scenario;
    if (parser.isSet(scenarioOption)) {
        const sim::ScenarioResult loaded = sim::loadScenario(parser.value(scenarioOption));
        if (!loaded.ok()) {
            std::fprintf(stderr, "%s\n", qPrintable(loaded.error->toString()));
            return kUsageError;
        }
        scenario = loaded.scenario;
    }
    QFile log;
    if (parser.isSet(logOption)) {
        log.setFileName(parser.value(logOption));
        // Append keeps what earlier runs wrote to the same file.
        if (!log.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(log.fileName()),
                         qPrintable(log.errorString()));
            return kUsageError;
        }
    }

    // The bus comes before the meter and bootloader built on it, so it is destroyed after them.
    hid::SimBus bus;
    sim::Meter meter(bus);
    sim::Bootloader bootloader(bus);
    if (scenario)
        meter.setScenario(*scenario);
    // A completed update changes the firmware the meter reports once restarted.
    bootloader.setOnInstalled([&meter](uint8_t version) { meter.setFirmware(version); });
    meter.start();

    // Declared outside the block so that it outlives the bridge, whose failure handler writes to
    // it.
    int status = 0;
    {
        // The inner block destroys the bridge before main returns, while the bus and both
        // simulated devices it works with still exist.
        uhid::SimBridge bridge(bus);
        bridge.setOutputListener([&log](const QString&, const QByteArray& report) {
            if (!log.isOpen())
                return;
            // Bytes are separated by spaces, so 01 and A0 give "01 a0". The flush keeps the file
            // readable line by line while the program runs.
            log.write(report.toHex(' ') + '\n');
            log.flush();
        });
        QObject::connect(&bridge, &uhid::SimBridge::created,
                         [](const QString& product) { say(QStringLiteral("plugged ") + product); });
        QObject::connect(&bridge, &uhid::SimBridge::removed, [](const QString& product) {
            say(QStringLiteral("unplugged ") + product);
        });
        // The status is stored as well as passed to exit(), so a quit, an end of input or a signal
        // handled afterwards still returns 1 and not 0.
        QObject::connect(&bridge, &uhid::SimBridge::failed, [&status](const QString& error) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            status = kNoUhid;
            QCoreApplication::exit(kNoUhid);
        });

        // Keeps the meter and the bootloader from being plugged together: Boot and Run remove one
        // before plugging the other, and Plug leaves the meter out while the bootloader is there.
        auto apply = [&](const uhid::Control& c) {
            switch (c.kind) {
            case uhid::Control::Kind::Plug:
                if (!bootloader.plugged())
                    meter.plug();
                break;
            case uhid::Control::Kind::Unplug:
                // In boot mode the cable carries the bootloader.
                bootloader.unplug();
                meter.unplug();
                break;
            case uhid::Control::Kind::Boot:
                meter.unplug();
                bootloader.plug();
                break;
            case uhid::Control::Kind::Run:
                bootloader.unplug();
                meter.plug();
                break;
            case uhid::Control::Kind::Fault:
                meter.setReportFault(c.fault);
                break;
            case uhid::Control::Kind::Quit:
                QCoreApplication::exit(status);
                break;
            }
        };

        // Holds an unfinished line between reads, since a read may stop anywhere. After "plug\nbo"
        // the plug is applied and "bo" waits for its rest.
        QByteArray pending;
        QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&input, &QSocketNotifier::activated, [&] {
            char buffer[512];
            const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
            if (n <= 0) {
                // End of input ends the run, as "quit" does.
                input.setEnabled(false);
                QCoreApplication::exit(status);
                return;
            }
            pending.append(buffer, int(n));
            for (int end; (end = pending.indexOf('\n')) >= 0;) {
                const QString line = QString::fromUtf8(pending.left(end));
                // The line and its newline leave the buffer before the command is applied, so the
                // search always makes progress.
                pending.remove(0, end + 1);
                // A line that gives neither a command nor an error text is passed over silently; a
                // faulty one is reported and the run goes on.
                QString error;
                if (const std::optional<uhid::Control> c = uhid::parseControl(line, &error))
                    apply(*c);
                else if (!error.isEmpty())
                    std::fprintf(stderr, "%s\n", qPrintable(error));
            }
        });
        std::unique_ptr<QSocketNotifier> signalNotifier;
        // If signalfd() failed there is nothing to watch, and the program runs on without this way
        // of ending.
        if (signalFd >= 0) {
            signalNotifier = std::make_unique<QSocketNotifier>(signalFd, QSocketNotifier::Read);
            QObject::connect(signalNotifier.get(), &QSocketNotifier::activated, [&] {
                signalfd_siginfo info;
                // Empties the descriptor, as several signals may be waiting; the read fails once
                // none is left and so ends the loop.
                while (::read(signalFd, &info, sizeof info) == ssize_t(sizeof info)) {
                }
                QCoreApplication::exit(status);
            });
        }

        if (parser.isSet(bootOption))
            bootloader.plug();
        else
            meter.plug();
        const int ended = app.exec();
        // A failure noted earlier wins over the loop's own exit code, which is used only while
        // status is 0.
        status = status ? status : ended;
        // Stopped before its count of sent reports is read for the summary line.
        meter.stop();
        // Fewer taken than sent: this process fell behind the meter (or
        // nobody had it open).
        std::fprintf(stderr, "meter: %llu reports sent; kernel: %llu input reports taken\n",
                     static_cast<unsigned long long>(meter.reportsSent()),
                     static_cast<unsigned long long>(bridge.inputReports()));
    }
    return status;
}

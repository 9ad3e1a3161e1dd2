#include "analyze_mode.h"
#include "list_devices.h"
#include "publish_mode.h"
#include "record_mode.h"

#include "core/files/options_file.h"
#include "core/files/path_text.h"
#include "core/files/printable.h"
#include "core/log/log.h"
#include "core/log/log_file.h"
#include "core/publish/publisher.h"
#include "hid/hid.h"
#include "hid/sim_bus.h"
#include "review_launch.h"
#include "sim/bootloader.h"
#include "sim/meter.h"
#include "sim/scenario.h"
#include "ui/main/application.h"
#include "ui/main/form1.h"
#include "ui/main/form2.h"
#include "ui/update/form3.h"
#include "ui/widgets/app_context.h"
#include "ui/widgets/simulator_window.h"

#include <QCommandLineParser>
#include <QMetaObject>
#include <QScreen>
#include <QStringList>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace
{

// SIGTERM, SIGINT and SIGHUP (a closed terminal, a logout) end the program
// the way closing the main window does: options saved, measurement file
// closed with its buffered lines, status 0.
class TerminationSignals
{
  public:
    explicit TerminationSignals(std::function<void()> onSignal) : onSignal_(std::move(onSignal))
    {
        instance_ = this;
#ifdef Q_OS_WIN
        SetConsoleCtrlHandler(&TerminationSignals::consoleHandler, TRUE);
#else
        if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_) != 0)
            return;
        ::fcntl(fds_[0], F_SETFD, FD_CLOEXEC);
        ::fcntl(fds_[1], F_SETFD, FD_CLOEXEC);
        ::fcntl(fds_[1], F_SETFL, ::fcntl(fds_[1], F_GETFL) | O_NONBLOCK);
        signalFd_ = fds_[1];
        notifier_ = std::make_unique<QSocketNotifier>(fds_[0], QSocketNotifier::Read);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
            char buffer[16];
            (void)::read(fds_[0], buffer, sizeof buffer);
            deliver();
        });
        struct sigaction sa = {};
        sa.sa_handler = &TerminationSignals::posixHandler;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        ::sigaction(SIGTERM, &sa, nullptr);
        ::sigaction(SIGINT, &sa, nullptr);
        ::sigaction(SIGHUP, &sa, nullptr);
#endif
    }

    ~TerminationSignals()
    {
#ifdef Q_OS_WIN
        SetConsoleCtrlHandler(&TerminationSignals::consoleHandler, FALSE);
#else
        ::signal(SIGTERM, SIG_DFL);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGHUP, SIG_DFL);
        signalFd_ = -1;
        notifier_.reset();
        if (fds_[0] >= 0) {
            ::close(fds_[0]);
            ::close(fds_[1]);
        }
#endif
        instance_ = nullptr;
    }

  private:
    // Every signal is passed on: a later one closes a box that opened since.
    void deliver()
    {
        onSignal_();
    }

#ifdef Q_OS_WIN
    static BOOL WINAPI consoleHandler(DWORD type)
    {
        if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT)
            return FALSE;
        // Runs on a thread of its own: hand over to the GUI thread.
        QMetaObject::invokeMethod(
            qApp,
            [] {
                if (instance_)
                    instance_->deliver();
            },
            Qt::QueuedConnection);
        return TRUE;
    }
#else
    static void posixHandler(int signal)
    {
        // Only async-signal-safe calls here: one byte into the pipe.
        const int savedErrno = errno;
        const char byte = char(signal);
        if (signalFd_ >= 0)
            (void)::write(signalFd_, &byte, 1);
        errno = savedErrno;
    }
    static inline volatile sig_atomic_t signalFd_ = -1;
    int fds_[2] = {-1, -1};
    std::unique_ptr<QSocketNotifier> notifier_;
#endif

    static inline TerminationSignals* instance_ = nullptr;
    std::function<void()> onSignal_;
};

struct LaunchOptions {
    bool demo = false;
    std::optional<sim::Scenario> scenario;
    QString review;
    std::optional<RecordRequest> record;
    std::optional<AnalyzeRequest> analyze;
    std::optional<PublishRequest> publish;
    std::optional<CollectRequest> collect;
    std::optional<QtMsgType> logLevel; // as named on the command line
};

// Reads the command line before any window system is touched, so --help and
// usage errors work from a terminal without a display. Returns the exit status
// when the program should end at once.
std::optional<int> readCommandLine(int argc, char** argv, LaunchOptions& out)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Front-end of the TQ-RX4 torque meter."));
    // Not addHelpOption(): its --help-all lists Qt's own options, which this
    // program does not take.
    const QCommandLineOption help(
        {QStringLiteral("h"), QStringLiteral("help"), QStringLiteral("?")},
        QStringLiteral("Displays help on commandline options."));
    parser.addOption(help);
    const QCommandLineOption simulate(
        QStringLiteral("simulate"),
        QStringLiteral("Demo mode: a simulated meter instead of USB devices. As --simulate=FILE or "
                       "--simulate FILE the meter plays the scenario FILE."),
        QStringLiteral("FILE"));
    parser.addOption(simulate);
    const QCommandLineOption review = reviewOption();
    parser.addOption(review);
    const QCommandLineOption listDevices(
        QStringLiteral("list-devices"),
        QStringLiteral("Prints every HID device the program sees (with --simulate, the simulated "
                       "ones) and exits."));
    parser.addOption(listDevices);
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Displays the program name and version."));
    parser.addOption(version);
    const QCommandLineOption logLevel(
        QStringLiteral("log-level"),
        QStringLiteral("What the log file keeps: debug, info (the default), warning or critical "
                       "and above; below warning it goes to standard error too."),
        QStringLiteral("LEVEL"));
    parser.addOption(logLevel);
    const RecordOptions recordOptions;
    recordOptions.addTo(parser);
    const AnalyzeOptions analyzeOptions;
    analyzeOptions.addTo(parser);
    const PublishOptions publishOptions;
    publishOptions.addTo(parser);

    // The scenario file is optional: a bare --simulate becomes --simulate= so
    // the parser, which knows no optional values, takes it; --simulate FILE
    // becomes --simulate=FILE (the program takes no other plain argument).
    // A file name is kept byte for byte, also one that is not UTF-8.
    const QStringList given = core::programArguments(argc, argv);
    QStringList args;
    for (int i = 0; i < given.size(); ++i) {
        const QString& arg = given[i];
        if (i == 0 || arg != QLatin1String("--simulate")) {
            args << arg;
            continue;
        }
        const QString next = i + 1 < given.size() ? given[i + 1] : QString();
        if (!next.isEmpty() && !next.startsWith(QLatin1Char('-'))) {
            args << QStringLiteral("--simulate=") + next;
            ++i;
        } else {
            args << QStringLiteral("--simulate=");
        }
    }
    const bool parsed = parser.parse(args);
    if (!parsed || parser.isSet(help)) {
        // The help text needs an application object for the program name.
        QCoreApplication core(argc, argv);
        QCoreApplication::setApplicationName(QString::fromLatin1(ui::Application::Title));
        if (!parsed) {
            std::fprintf(stderr, "%s\n", qPrintable(parser.errorText()));
            return kUsageStatus;
        }
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        // The About window's number, with "." wherever the program runs, for scripts.
        std::printf("%s %s\n", ui::Application::Title,
                    qPrintable(TForm2::versionText(QLocale::c())));
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        core::sayOnStandardError(QStringLiteral("Unexpected argument: ") +
                                 parser.positionalArguments().first());
        return kUsageStatus;
    }

    if (parser.isSet(logLevel)) {
        out.logLevel = core::logLevelNamed(parser.value(logLevel));
        if (!out.logLevel) {
            core::sayOnStandardError(
                QStringLiteral("--log-level: \"%1\" is none of debug, info, warning, critical")
                    .arg(parser.value(logLevel)));
            return kUsageStatus;
        }
    }

    // --columns names the file's columns for an analysis, the written ones for a recording.
    std::optional<QString> error = analyzeOptions.read(parser, recordOptions.columns, out.analyze);
    if (!error && out.analyze && parser.isSet(recordOptions.record))
        error = QStringLiteral("--analyze and --record cannot go together");
    if (!error && !out.analyze)
        error = recordOptions.read(parser, out.record);
    if (!error)
        error = publishOptions.read(parser, out.publish, out.collect);
    if (!error && out.collect && (out.record || out.analyze))
        error = QStringLiteral("--collect cannot go with --record or --analyze");
    if (!error && out.publish && out.analyze)
        error = QStringLiteral("--publish cannot go with --analyze");
    if (!error && out.record)
        out.record->publish = out.publish;
    if (error) {
        std::fprintf(stderr, "%s\n", qPrintable(*error));
        return kUsageStatus;
    }

    out.demo = parser.isSet(simulate);
    out.review = parser.value(review);
    const QString scenarioFile = parser.value(simulate);
    if (!scenarioFile.isEmpty()) {
        const sim::ScenarioResult loaded = sim::loadScenario(scenarioFile);
        if (!loaded.ok()) {
            std::fprintf(stderr, "%s\n", qPrintable(loaded.error->toString()));
            return kUsageStatus;
        }
        out.scenario = loaded.scenario;
    }
    if (parser.isSet(listDevices))
        return listDevicesAndExit(argc, argv, out.demo);
    return std::nullopt;
}

// Every mode but the ones that end at once (help, version, usage, listing).
int runModes(int argc, char** argv, const LaunchOptions& options)
{
    const bool demo = options.demo;
    if (options.analyze)
        return runAnalyzeMode(argc, argv, *options.analyze);
    const SignalHook installSignals = [](std::function<void()> onSignal) {
        return std::make_shared<TerminationSignals>(std::move(onSignal));
    };
    if (options.collect)
        return runCollectMode(argc, argv, *options.collect, installSignals);
    if (options.record)
        return runRecordMode(argc, argv, *options.record, demo, options.scenario, installSignals);

    ui::Application app(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(ui::Application::Title));
    // Reviewing alone leaves the meter to the instance that is recording.
    if (!options.review.isEmpty() && !demo)
        return runReviewOnly(app, options.review, installSignals);

    // The simulated devices must outlive the windows and their controllers.
    std::unique_ptr<hid::SimBus> bus;
    std::unique_ptr<sim::Meter> meter;
    std::unique_ptr<sim::Bootloader> bootloader;
    std::unique_ptr<hid::HidController> mainHid;
    std::unique_ptr<hid::HidController> updateHid;
    if (demo) {
        bus = std::make_unique<hid::SimBus>();
        meter = std::make_unique<sim::Meter>(*bus);
        if (options.scenario)
            meter->setScenario(*options.scenario);
        bootloader = std::make_unique<sim::Bootloader>(*bus);
        // A completed update changes the firmware the meter reports once back.
        bootloader->setOnInstalled([m = meter.get()](uint8_t version) { m->setFirmware(version); });
        meter->plug();
        meter->start();
        mainHid = hid::createSimController(*bus);
        updateHid = hid::createSimController(*bus);
    } else {
        mainHid = hid::createSystemController();
        updateHid = hid::createSystemController();
    }

    ui::AppContext context;
    context.mainHid = mainHid.get();
    context.updateHid = updateHid.get();
    context.simulatedBus = demo;

    TForm1 form1(context);
    TForm2 form2(&form1);
    TForm3 form3(context, &form1);
    form1.setSecondaryWindows(&form2, &form3);
    QObject::connect(&form1, &TForm1::meterSettingsArrived, &form3, &TForm3::meterSettingsArrived);

    ui::Termination termination(&form1, [] { QCoreApplication::exit(0); });
    // A firmware transfer is not cut off: the end waits for it.
    termination.setHold([&form3] { return form3.transferRunning(); },
                        [&form3] { form3.announceCloseAfterTransfer(); });
    QObject::connect(&form3, &TForm3::transferEnded, &termination, &ui::Termination::release,
                     Qt::QueuedConnection);
    TerminationSignals termSignals([&termination] { termination.request(); });

    // Publishing from the window: --publish, or a broker in the options file.
    std::unique_ptr<core::Publisher> publisher;
    {
        const core::PublishSettings publishSettings =
            core::readPublishSettings(core::IniSnapshot(TForm1::standardConfigPath()));
        if (options.publish || !publishSettings.broker.isEmpty()) {
            QString error;
            publisher = startPublisher(TForm1::standardConfigPath(),
                                       options.publish.value_or(PublishRequest{}), &error);
            if (publisher)
                form1.setPublisher(publisher.get(), publishSettings.everyReport);
            else
                form1.showPublishError(error);
        }
    }

    form1.show();
    std::unique_ptr<ui::SimulatorWindow> simulatorWindow;
    if (demo) {
        simulatorWindow = std::make_unique<ui::SimulatorWindow>(*meter, *bootloader, &form1);
        simulatorWindow->adjustSize();
        // Beside the main window: right of it where the screen has room, else left.
        const QRect frame = form1.frameGeometry();
        const QRect screen = form1.screen()->availableGeometry();
        int x = frame.right() + 8;
        if (x + simulatorWindow->width() > screen.right())
            x = std::max(screen.left(), frame.left() - 8 - simulatorWindow->width());
        simulatorWindow->move(x, frame.top());
        simulatorWindow->show();
    }
    if (!options.review.isEmpty())
        openReview(options.review, &form1);
    const int status = app.exec();

    // Stop the reports before the windows and controllers go.
    if (meter)
        meter->stop();
    // The window has gone: its lines are all queued. A moment for the broker
    // to take them; the rest waits in the spool.
    if (publisher)
        publisher->stop(2000);
    return status;
}

} // namespace

int main(int argc, char** argv)
{
#ifdef Q_OS_WIN
    // The bytes written are the bytes meant: a report or a recording on
    // standard output is the file's bytes (its lines end in CR LF already),
    // not CR CR LF from the C library's text mode.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    LaunchOptions options;
    if (const std::optional<int> status = readCommandLine(argc, argv, options))
        return *status;

    // From here on every mode logs into the file.
    core::LogFile::Options logOptions;
    if (options.logLevel) {
        core::setLogLevel(*options.logLevel);
        // Asked for more than warnings: standard error shows it as well.
        if (*options.logLevel == QtDebugMsg || *options.logLevel == QtInfoMsg)
            logOptions.stderrLevel = *options.logLevel;
    }
    // Qt's own rules: what they turn on is shown, as Qt shows it.
    if (!qEnvironmentVariableIsEmpty("QT_LOGGING_RULES"))
        logOptions.stderrLevel = QtDebugMsg;
    const core::LogFile logFile(logOptions);
    {
        QStringList args = core::programArguments(argc, argv);
        if (!args.isEmpty())
            args.removeFirst();
        qInfo("%s %s started%s%s", ui::Application::Title,
              qUtf8Printable(TForm2::versionText(QLocale::c())), args.isEmpty() ? "" : ": ",
              qUtf8Printable(core::withoutUserInfo(args.join(QLatin1Char(' ')))));
    }

    const int status = runModes(argc, argv, options);
    qInfo("Ended with status %d", status);
    return status;
}

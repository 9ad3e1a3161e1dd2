/*
 * Turns the MQTT options into requests and carries them out. PublishOptions::read() checks the
 * combination and fills at most one request. A PublishRequest goes to startPublisher(), whose
 * running publisher a PublishLog then polls from the caller's event loop. A CollectRequest goes to
 * runCollectMode(), which has its own application and loop, polls the collector in the same way
 * and prints the totals afterwards. Both paths join the request with the broker settings of an
 * options file.
 */
#include "publish_mode.h"

#include "core/files/options_file.h"
#include "core/files/printable.h"
#include "core/publish/collector.h"
#include "record_mode.h"
#include "ui/main/application.h"
#include "ui/main/form1.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QSysInfo>

#include <cstdio>

using core::sayOnStandardError;

namespace
{

core::PublishSettings settingsOf(const QString& configPath)
{
    return core::readPublishSettings(core::IniSnapshot(configPath));
}

} // namespace

PublishOptions::PublishOptions()
    : publish(QStringLiteral("publish"),
              QStringLiteral(
                  "Publishes the measurement lines to the MQTT broker at URL (mqtt://HOST[:PORT] "
                  "or mqtts://HOST[:PORT]) under PREFIX/BENCH/measurements, with --record or "
                  "from the window."),
              QStringLiteral("URL")),
      bench(QStringLiteral("bench"),
            QStringLiteral(
                "With --publish: the bench's name in the topics (default: the options file's, "
                "else the host name)."),
            QStringLiteral("NAME")),
      collect(QStringLiteral("collect"),
              QStringLiteral(
                  "Collects what the benches publish to the broker at URL into one measurement "
                  "file per bench and day under --folder, until SIGINT, SIGTERM or SIGHUP."),
              QStringLiteral("URL")),
      folder(QStringLiteral("folder"),
             QStringLiteral("With --collect: the folder of the collected files."),
             QStringLiteral("DIR"))
{
}

void PublishOptions::addTo(QCommandLineParser& parser) const
{
    for (const QCommandLineOption* o : {&publish, &bench, &collect, &folder})
        parser.addOption(*o);
}

// An output is written only once its checks have passed, so an error leaves both as they were. So
// does a command line with none of these options, which is no error.
std::optional<QString> PublishOptions::read(const QCommandLineParser& parser,
                                            std::optional<PublishRequest>& publishOut,
                                            std::optional<CollectRequest>& collectOut) const
{
    if (parser.isSet(collect)) {
        if (parser.isSet(publish) || parser.isSet(bench))
            return QStringLiteral("--collect cannot go with --publish or --bench");
        if (!parser.isSet(folder) || parser.value(folder).isEmpty())
            return QStringLiteral("--collect needs --folder DIR");
        QString error;
        // Parsed only to refuse a bad address early: the result is dropped, and the request
        // carries the text for brokerLogin() to take.
        if (!core::parseBrokerAddress(parser.value(collect), &error))
            return QStringLiteral("--collect: %1").arg(error);
        collectOut = CollectRequest{parser.value(collect), parser.value(folder)};
        return std::nullopt;
    }
    if (parser.isSet(folder))
        return QStringLiteral("--folder needs --collect");
    if (parser.isSet(bench) && !parser.isSet(publish))
        return QStringLiteral("--bench needs --publish");
    if (parser.isSet(publish)) {
        QString error;
        if (!core::parseBrokerAddress(parser.value(publish), &error))
            return QStringLiteral("--publish: %1").arg(error);
        publishOut = PublishRequest{parser.value(publish), parser.value(bench)};
    }
    return std::nullopt;
}

std::unique_ptr<core::Publisher> startPublisher(const QString& configPath,
                                                const PublishRequest& request, QString* error)
{
    const core::PublishSettings settings = settingsOf(configPath);
    // The folder follows the options file: /home/u/a.ini gives /home/u/mqtt-spool. A relative path
    // is resolved here, so a later change of the current directory does not move the spool.
    const QString folder = QFileInfo(configPath).absolutePath() + QStringLiteral("/mqtt-spool");
    const std::optional<core::Publisher::Config> config =
        core::publisherConfig(settings, request.url, request.bench, folder, error);
    if (!config)
        return nullptr;
    auto publisher = std::make_unique<core::Publisher>(*config);
    if (!publisher->start(error))
        return nullptr;
    return publisher;
}

// Only a reference is kept, so the publisher must outlive the log. The timer needs the event loop
// of the thread that creates the log; a state that comes and goes within 500 ms may go unsaid.
PublishLog::PublishLog(const core::Publisher& publisher, std::function<void(const QString&)> say)
    : publisher_(publisher), say_(std::move(say))
{
    connect(&timer_, &QTimer::timeout, this, &PublishLog::check);
    timer_.start(500);
}

void PublishLog::check()
{
    const core::Publisher::Status s = publisher_.status();
    // link_ is empty before the first look, which therefore counts as a change. Connecting is
    // remembered but not said, so one state seen before and after it gets two lines.
    const bool changed = !link_ || *link_ != s.link;
    if (changed && s.link != core::Publisher::Link::Connecting)
        say_(QStringLiteral("Publishing to %1 as %2: %3")
                 .arg(publisher_.config().login.address.text(), publisher_.config().bench,
                      core::Publisher::statusText(s)));
    link_ = s.link;
    if (s.givenUp > givenUp_) {
        say_(QStringLiteral("Publishing: the spool is full; %1 lines given up so far")
                 .arg(s.givenUp));
        givenUp_ = s.givenUp;
    }
    // Said when it starts and when its reason changes, not at every batch.
    if (s.unkept > unkept_ && (unkept_ == 0 || s.spoolError != spoolError_))
        say_(QStringLiteral(
                 "Publishing: the spool cannot keep lines on the disk (%1); they are sent from "
                 "memory only; %2 lines so far")
                 .arg(s.spoolError)
                 .arg(s.unkept));
    // Stored at every look, said or not, so the test above compares with the look before. Counts
    // 5, 9, 12 with reasons A, A, B give a line at 5 and at 12.
    unkept_ = s.unkept;
    spoolError_ = s.spoolError;
}

int runCollectMode(int& argc, char** argv, const CollectRequest& request,
                   const SignalHook& installSignals)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(ui::Application::Title));
    const core::PublishSettings settings = settingsOf(TForm1::standardConfigPath());
    QString error;
    const std::optional<core::BrokerLogin> login = core::brokerLogin(request.url, settings, &error);
    if (!login) {
        sayOnStandardError(error);
        return kUsageStatus;
    }
    core::Collector::Config config;
    config.login = *login;
    config.prefix = settings.prefix;
    config.folder = request.folder;
    // The client id is the folder's (Collector::clientIdFor): the same on
    // every start, so the broker keeps the session and what arrived
    // meanwhile for it, and another for a collector into another folder.
    core::Collector collector(config);
    if (!collector.start(&error)) {
        sayOnStandardError(error);
        return kCannotWriteStatus;
    }
    // The + is MQTT's wildcard for a single topic level, here the bench: with prefix lab,
    // lab/b1/measurements matches and lab/x/b1/measurements does not.
    sayOnStandardError(QStringLiteral("Collecting %1/+/measurements from %2 into %3")
                           .arg(settings.prefix, login->address.text(), request.folder));
    QTimer events;
    QString lastLink;
    QObject::connect(&events, &QTimer::timeout, [&] {
        for (const QString& e : collector.takeEvents())
            sayOnStandardError(e);
        // Said when it changes, not on every look nor every time a
        // connection made again is lost again the same way.
        const QString link = collector.linkText();
        // lastLink holds the last text said, not the last seen: losses A, A, B, A give three
        // lines, with or without connections between them.
        if (!collector.connected() && link != lastLink && !link.isEmpty()) {
            sayOnStandardError(QStringLiteral("Broker: %1").arg(link));
            lastLink = link;
        }
    });
    events.start(250);
    // The handling lasts as long as this object, so the result must be kept even though nothing
    // reads it.
    const std::shared_ptr<void> termination = installSignals([] { QCoreApplication::exit(0); });
    const int status = app.exec();
    // The timer no longer fires once the loop has ended. Stopping before the last takeEvents() and
    // counts() lets both include what happened up to the stop.
    collector.stop();
    for (const QString& e : collector.takeEvents())
        sayOnStandardError(e);
    for (const core::Collector::BenchCounts& c : collector.counts()) {
        // One arg() call with all the strings fills the places in a single pass, so a bench name
        // that contains %2 stays as it is.
        QString text =
            QStringLiteral("Bench %1: %2 lines written, %3 missing, %4 repeated lines dropped")
                .arg(c.bench, QString::number(c.lines), QString::number(c.missing),
                     QString::number(c.repeated));
        if (c.rejected > 0)
            text +=
                QStringLiteral(", %1 lines not written (not measurement lines)").arg(c.rejected);
        if (c.interleaved)
            text += QStringLiteral(", two benches publish under this name");
        sayOnStandardError(text);
        if (c.runs.size() > 1) {
            for (const core::Collector::RunCounts& r : c.runs)
                sayOnStandardError(
                    QStringLiteral(
                        "  run %1: %2 lines written, %3 missing, %4 repeated lines dropped")
                        .arg(core::excerpt(r.run, 40), QString::number(r.lines),
                             QString::number(r.missing), QString::number(r.repeated)));
        }
    }
    // Missing, repeated or rejected lines are reported above but do not change the exit status.
    return status;
}

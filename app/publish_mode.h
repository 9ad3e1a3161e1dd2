#pragma once

#include "record_mode.h"

#include "core/publish/publisher.h"

#include <QCommandLineOption>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QCommandLineParser;

// Publishing to an MQTT broker (--publish URL, --bench NAME, with --record or
// the window) and the lab's collector (--collect URL --folder DIR).

struct CollectRequest {
    QString url;
    QString folder;
};

struct PublishOptions {
    PublishOptions();
    void addTo(QCommandLineParser& parser) const;
    // An error text for a wrong combination (--folder without --collect, ...).
    std::optional<QString> read(const QCommandLineParser& parser,
                                std::optional<PublishRequest>& publish,
                                std::optional<CollectRequest>& collect) const;

    QCommandLineOption publish, bench, collect, folder;
};

// The publisher the options file and `request` describe, started; nullptr
// with `error` set when it cannot be. The spool sits beside the options file
// unless the options name a folder.
std::unique_ptr<core::Publisher> startPublisher(const QString& configPath,
                                                const PublishRequest& request, QString* error);

// Says what becomes of the publishing, a line per change: connected, away
// with the lines spooled, refused and why, lines given up, a spool the disk
// refuses.
class PublishLog : public QObject
{
  public:
    PublishLog(const core::Publisher& publisher, std::function<void(const QString&)> say);

  private:
    void check();

    const core::Publisher& publisher_;
    std::function<void(const QString&)> say_;
    QTimer timer_;
    std::optional<core::Publisher::Link> link_;
    qint64 givenUp_ = 0;
    qint64 unkept_ = 0;
    QString spoolError_;
};

// Runs the collector until a termination signal; returns the exit status.
int runCollectMode(int& argc, char** argv, const CollectRequest& request,
                   const SignalHook& installSignals);

#pragma once

#include "core/publish/mqtt_client.h"
#include "core/publish/publish_settings.h"

#include <QDate>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

namespace core
{

class MeasurementFile;

// The lab's collector: subscribes to PREFIX/+/measurements (and the benches'
// status) and appends each bench's lines to one measurement file per bench
// and day, FOLDER/BENCH/YYYY-MM-DD.csv, in the measurement file's own
// format, so that the review window and --analyze read them as a bench's.
// Lines are kept once and in order by their "No." within a run of the
// bench's program: a repeat (a message sent again after a lost connection)
// is dropped and counted, a jump counted as missing lines. The session is
// kept by the broker (QoS 1, no clean start), so messages that arrive while
// the collector is away wait for it; a lost connection is tried again.
class Collector
{
  public:
    struct Config {
        BrokerLogin login;
        QString prefix;
        QString folder;
        QString clientId;
        int firstRetryMs = 250;
        int lastRetryMs = 8000;
        int flushMs = 1000;
    };

    struct BenchCounts {
        QString bench;
        qint64 lines = 0;    // written
        qint64 missing = 0;  // numbers skipped within a run
        qint64 repeated = 0; // lines dropped as already written
        QString status;      // the bench's last "online" / "offline"
    };

    explicit Collector(Config config);
    ~Collector(); // stop()
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;

    bool start(QString* error);
    // Writes what it has and ends the thread.
    void stop();

    bool connected() const;
    QString linkText() const; // "connected", or why not
    std::vector<BenchCounts> counts() const;
    // What happened since the last call, one line each (a bench came or
    // went, lines missing, repeats dropped, a message not understood).
    QStringList takeEvents();

    // The file of `bench` for `day`.
    static QString fileName(const QString& folder, const QString& bench, const QDate& day);

  private:
    struct Bench;

    void runThread();
    void connect();
    void handle(const mosquitto_message* message, const mqtt5__property* props);
    void flushAll();
    Bench& bench(const QString& name);
    void say(const QString& event);

    static void onConnect(mosquitto*, void* self, int rc, int flags, const mqtt5__property*);
    static void onDisconnect(mosquitto*, void* self, int rc, const mqtt5__property*);
    static void onMessage(mosquitto*, void* self, const mosquitto_message*, const mqtt5__property*);

    Config config_;
    std::thread thread_;
    bool stopping_ = false; // under mutex_

    mutable std::mutex mutex_; // guards what the other threads read
    std::vector<BenchCounts> counts_;
    QStringList events_;
    bool connected_ = false;
    QString linkText_;

    // The thread's own.
    mosquitto* client_ = nullptr;
    bool dropRequested_ = false;
    mqtt::Protocol protocol_ = mqtt::Protocol::V5;
    std::map<QString, std::unique_ptr<Bench>> benches_;
};

} // namespace core

#pragma once

#include "core/publish/mqtt_client.h"
#include "core/publish/publish_settings.h"

#include <QByteArray>
#include <QString>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

struct mosquitto;
struct mosquitto_message;
struct mqtt5__property;

namespace core
{

class Spool;

// Publishes a bench's measurement lines under PREFIX/BENCH/measurements, on
// a thread of its own: add() only queues a line, so a broker that is slow,
// away or refusing never holds up the caller. Every batch period the queued
// lines become one message, which goes to the spool on disk first and to
// the broker (QoS 1) in order; the spool lets it go when the broker has
// acknowledged it. A lost connection is tried again after a wait that
// doubles up to a bound; the messages not acknowledged are then sent again
// in order, so a reader sees at most repeats, which it drops by "No.".
// Kept until collected, messages go out only once a collector is known to
// listen on this connection (its word on what it has, or its hello), and go
// again from the oldest it has not written whenever it says it is (back)
// online: a broker that lost its sessions in a restart delivers what came
// before the collector subscribed again to no one.
//
// PREFIX/BENCH/status is "online" (retained) while connected and "offline"
// after a normal end or, as the broker's last will, after a lost one;
// PREFIX/BENCH/meter holds the meter's identity and settings (retained).
class Publisher
{
  public:
    struct Config {
        BrokerLogin login;
        QString prefix;
        QString bench;
        QString spoolPath;
        qint64 spoolBytes = 64 * 1024 * 1024;
        int batchMs = 100;
        int firstRetryMs = 250;
        int lastRetryMs = 8000;
        int maxInflight = 1000; // messages sent and not yet acknowledged
        int connectTimeoutMs = 10000;
        // Messages stay in the spool until the collector has written them
        // (PREFIX/BENCH/collected), not only until the broker has them: a
        // broker without persistence that restarts loses nothing then.
        bool keepUntilCollected = false;
    };

    enum class Link { Connecting, Connected, Away, Refused };
    struct Status {
        Link link = Link::Connecting;
        QString reason;     // why Away or Refused
        qint64 spooled = 0; // lines not yet acknowledged by the broker
        qint64 givenUp = 0; // lines the full spool gave up
        qint64 unkept =
            0; // lines the disk refused to the spool: sent from memory, lost on a restart
        QString spoolError;   // why, the last time
        qint64 untrusted = 0; // collector's words ignored: of a run or a line never sent
        qint64 delivered = 0; // lines the broker acknowledged since start
        qint64 connects = 0;  // connections made since start
        mqtt::Protocol protocol = mqtt::Protocol::V5; // of the last connection
    };

    explicit Publisher(Config config);
    ~Publisher(); // stop(0)
    Publisher(const Publisher&) = delete;
    Publisher& operator=(const Publisher&) = delete;

    // Opens the spool (messages a former run left are sent first) and starts
    // the thread; false with `error` set when the spool cannot be opened.
    [[nodiscard]] bool start(QString* error);
    // Queues one line (CR LF included) of the columns that `header` names
    // (payloadHeader()); from any thread.
    void add(const QByteArray& header, const QString& line);
    // The meter's identity and settings, published retained when they change.
    void setMeter(const QByteArray& text);
    Status status() const;
    // Gives the broker up to `drainMs` to take what is queued and spooled,
    // says "offline" and ends the thread. What is left stays in the spool.
    void stop(int drainMs);

    const Config& config() const { return config_; }
    // Identifies this run of the program in each message (user property
    // "run"; over MQTT 3.1.1 the last level of the topic).
    QByteArray run() const { return run_; }

    // "connected", "spooling 12 lines", "refused by the broker: ..." and the
    // like, for the window and the log.
    static QString statusText(const Status& s);

  private:
    struct Queued {
        QByteArray header;
        QByteArray line;
    };

    void runThread();
    void makeBatches(std::vector<Queued>& lines);
    void connect();
    void dropConnection(Link link, const QString& reason);
    void sendMore();
    void publishState();
    void setStatus();
    QByteArray topic(const char* leaf) const;

    static void onConnect(mosquitto*, void* self, int rc, int flags, const mqtt5__property*);
    static void onDisconnect(mosquitto*, void* self, int rc, const mqtt5__property*);
    static void onPublish(mosquitto*, void* self, int mid, int reason, const mqtt5__property*);
    static void onMessage(mosquitto*, void* self, const mosquitto_message*, const mqtt5__property*);

    Config config_;
    QByteArray run_;
    QString clientId_;
    std::unique_ptr<Spool> spool_;
    std::thread thread_;

    mutable std::mutex mutex_; // guards the members up to the next blank line
    std::condition_variable wake_;
    std::vector<Queued> queue_;
    QByteArray meter_;
    bool stopping_ = false;
    int64_t drainUntil_ = 0;
    Status status_;

    // The thread's own.
    mosquitto* client_ = nullptr;
    mqtt5__property* runProperty_ = nullptr;
    bool connected_ = false;
    bool collectorSeen_ = false; // on this connection, when kept until collected
    bool dropRequested_ = false;
    bool retryAtOnce_ = false; // in the other protocol
    mqtt::Protocol protocol_ = mqtt::Protocol::V5;
    Link dropLink_ = Link::Away;
    QString dropReason_;
    Link link_ = Link::Connecting;
    QString reason_;
    Link loggedLink_ = Link::Connecting; // what the log said last
    QString loggedReason_;
    int64_t attemptAt_ = 0;
    int64_t connectingSince_ = 0;
    int64_t nextSendId_ = 0;
    std::vector<std::pair<int, int64_t>> inflight_; // message id, spool record id
    QByteArray meterSent_;
    qint64 delivered_ = 0;
    qint64 connects_ = 0;
    qint64 unkept_ = 0;
    qint64 untrusted_ = 0;
    QString spoolError_;
};

// The publisher of `bench` (empty: the settings' or the host name) for the
// broker at `url` (empty: the settings'), its spool in the settings' folder
// or in `defaultSpoolFolder`; nullopt with `error` set when the address,
// the bench, the credentials or the CA file will not do.
[[nodiscard]] std::optional<Publisher::Config>
publisherConfig(const PublishSettings& settings, const QString& url, const QString& bench,
                const QString& defaultSpoolFolder, QString* error);

} // namespace core

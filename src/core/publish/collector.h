#pragma once

#include "core/files/file_lock.h"
#include "core/files/file_replace.h"
#include "core/publish/mqtt_client.h"
#include "core/publish/publish_settings.h"

#include <QByteArray>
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
// Lines are kept once by their "No." within a run of the bench's program,
// each run on its own: a number already written (a message sent again after
// a lost connection) is dropped and counted, a jump counted as missing lines
// until lines sent again fill it. The session is kept by the broker (QoS 1,
// no clean start), so messages that arrive while the collector is away wait
// for it; a lost connection is tried again.
//
// Only what the review reads as measurement lines of the message's header is
// written, with a "No." the run can have reached by now; the rest is counted
// and said once, with a short excerpt. A bench is told what is written
// (PREFIX/BENCH/collected, "RUN NO") only once it is on the disk, and never
// past a gap that lines sent again can still fill.
class Collector
{
  public:
    struct Config {
        BrokerLogin login;
        QString prefix;
        QString folder;
        QString clientId; // empty: clientIdFor(folder)
        int firstRetryMs = 250;
        int lastRetryMs = 8000;
        int flushMs = 1000;
        // Benches whose file stays open at once; 0: by the limit of open
        // files. A file without lines for idleCloseMs is closed.
        int maxOpenFiles = 0;
        int idleCloseMs = 10000;
        // A repeated message is said once, then as a count at most this often.
        int repeatSayMs = 60000;
        // How the state of each bench (FOLDER/BENCH/.collected) is replaced.
        ReplaceSteps stateSteps;
    };

    struct RunCounts {
        QByteArray run;
        qint64 lines = 0;    // written
        qint64 missing = 0;  // numbers not (yet) written between the lowest and highest
        qint64 repeated = 0; // lines dropped as already written
    };

    struct BenchCounts {
        QString bench;
        qint64 lines = 0;         // written
        qint64 missing = 0;       // over its runs
        qint64 repeated = 0;      // over its runs
        qint64 rejected = 0;      // not measurement lines, or with a "No." the run cannot have
        bool interleaved = false; // two runs go on at once: two benches share the name
        QString status;           // the bench's last "online" / "offline"
        std::vector<RunCounts> runs;
    };

    explicit Collector(Config config);
    ~Collector(); // stop()
    Collector(const Collector&) = delete;
    Collector& operator=(const Collector&) = delete;

    // False with `error` set when the folder cannot be made or another
    // collector is collecting into it.
    [[nodiscard]] bool start(QString* error);
    // Writes what it has, ends the thread and lets go of the folder.
    void stop();

    bool connected() const;
    QString linkText() const; // "connected", or why not
    std::vector<BenchCounts> counts() const;
    // What happened since the last call, one line each (a bench came or
    // went, lines missing, repeats dropped, a message not understood).
    QStringList takeEvents();

    // The file of `bench` for `day`.
    static QString fileName(const QString& folder, const QString& bench, const QDate& day);
    // The client id of the collector into `folder`: its host and the folder,
    // so that two collectors never take each other's session.
    static QString clientIdFor(const QString& folder);

  private:
    struct Bench;
    struct Run;

    void runThread();
    void connect();
    void handle(const mosquitto_message* message, const mqtt5__property* props);
    // runText: the message's run, from its properties (MQTT 5) or its topic (3.1.1).
    void handleLines(Bench& b, const QByteArray& payload, const QString& runText);
    void reject(Bench& b, qint64 lines, const QString& why, const QByteArray& sample);
    void writeLine(Bench& b, const QString& file, const QByteArray& text);
    void flushAll();
    [[nodiscard]] bool flushBench(Bench& b);
    void confirm(Bench& b);
    void closeFile(Bench& b);
    void publishCounts(const Bench& b);
    Bench& bench(const QString& name);
    void say(const QString& event);
    // Says `text` the first time `key` comes; later ones are counted and
    // said as a count of the first at most every repeatSayMs, and at the end.
    void sayOnce(const QString& key, const QString& text);
    void sayRepeats();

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
    int maxOpenFiles_ = 0;
    int64_t useClock_ = 0; // orders the benches by their last line
    struct Repeat {
        QString text;
        qint64 unsaid = 0;
    };
    std::map<QString, Repeat> repeats_;
    RecordingLock folderLock_; // one collector per folder
};

} // namespace core

#pragma once

#include "core/files/recorder.h"
#include "sim/scenario.h"

#include <QCommandLineOption>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QCommandLineParser;

// tqrx4-pc --record FILE: recording the meter with no window and no display.

// --publish URL [--bench NAME]: the recorded lines go to an MQTT broker too.
struct PublishRequest {
    QString url;   // empty: the options file's MqttBroker
    QString bench; // empty: the options file's, else the host name
};

struct RecordRequest {
    QString file;
    qint64 waitMs = 10000;
    qint64 durationMs = -1; // until a signal
    std::optional<core::MeasurementColumns> columns;
    std::optional<core::RecordingChoice> period; // its pcMode and periodIndex
    std::optional<PublishRequest> publish;
};

// Exit statuses of a recording, besides 0 and the usage error.
// A command line that cannot be understood.
inline constexpr int kUsageStatus = 2;
inline constexpr int kNoMeterStatus = 3;
inline constexpr int kCannotWriteStatus = 4;
// With --publish: every line recorded, but not every one published (lines
// left in the spool or given up); a script tells it from a failed recording.
inline constexpr int kNotPublishedStatus = 6;

// The recorder's command-line options.
struct RecordOptions {
    RecordOptions();
    void addTo(QCommandLineParser& parser) const;
    // Fills `out` when --record is given. Returns an error text for a wrong
    // value, or for a recorder option without --record.
    std::optional<QString> read(const QCommandLineParser& parser,
                                std::optional<RecordRequest>& out) const;

    QCommandLineOption record, wait, duration, columns, period;
};

// Reads a --columns option into `out` when it is set; returns an error text
// for an unknown column.
std::optional<QString> readColumnsOption(const QCommandLineParser& parser,
                                         const QCommandLineOption& option,
                                         std::optional<core::MeasurementColumns>& out);

// Installs the program's termination signal handling, calling `onSignal` on
// the main thread; the handling lasts as long as the returned object.
using SignalHook = std::function<std::shared_ptr<void>(std::function<void()> onSignal)>;

// Runs the recording on a QCoreApplication; returns the exit status.
int runRecordMode(int& argc, char** argv, const RecordRequest& request, bool simulate,
                  const std::optional<sim::Scenario>& scenario, const SignalHook& installSignals);

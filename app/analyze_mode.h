#pragma once

#include "core/analysis/channel_units.h"
#include "core/analysis/cycles.h"
#include "core/files/measurement_file.h"

#include <QCommandLineOption>
#include <QString>

#include <optional>
#include <vector>

class QCommandLineParser;

// tqrx4-pc --analyze FILE: statistics and the cycle table of a recording,
// with no window, for test benches and scripts.

struct AnalyzeRequest {
    QString file;
    QString output; // empty or "-": standard output
    std::optional<core::MeasurementColumns> columns;
    bool cycles = false; // both levels given
    core::CycleRule rule;
    std::vector<core::CycleLimit> limits;
    std::optional<core::TorqueUnit> torqueUnit;
    std::optional<core::PositionUnit> positionUnit;
    std::optional<core::SpeedBase> speedUnit;
    std::optional<int> countsPerRevol;
    std::optional<core::PowerUnit> powerUnit;
};

// Exit statuses of an analysis, besides 0 (no cycle failed) and the usage
// error; writing the report fails with the recorder's kCannotWriteStatus.
inline constexpr int kCycleFailedStatus = 1;
inline constexpr int kCannotReadStatus = 5;

struct AnalyzeOptions {
    AnalyzeOptions();
    void addTo(QCommandLineParser& parser) const;
    // Fills `out` when --analyze is given; `columns` is the recorder's
    // --columns, which names the file's columns here. Returns an error text
    // for a wrong value, or for an analysis option without --analyze.
    std::optional<QString> read(const QCommandLineParser& parser, const QCommandLineOption& columns,
                                std::optional<AnalyzeRequest>& out) const;

    QCommandLineOption analyze, output, channel, startLevel, stopLevel, minDuration, limit,
        torqueUnit, positionUnit, speedUnit, countsPerRevol, powerUnit;
};

// Units from the options file with the request's own on top.
core::ChannelUnits requestedUnits(const AnalyzeRequest& request, const core::ChannelUnits& stored);

// Runs the analysis; returns the exit status.
int runAnalyzeMode(int& argc, char** argv, const AnalyzeRequest& request);

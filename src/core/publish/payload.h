#pragma once

#include "core/files/measurement_file.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <vector>

// The payload of a PREFIX/BENCH/measurements message: a header line naming
// the columns, then the measurement lines exactly as the measurement file
// has them, each ended by CR LF. A dashboard reads it as semicolon-separated
// text with a header row. The "No." column is always there, so that a
// reader sees a gap or a repeat even when the file on the bench has none.
namespace core
{

// The columns published for lines recorded with `file`'s: the same with "No.".
MeasurementColumns publishedColumns(MeasurementColumns file);

// "Date;Time;ms;No.;Torque;Position;Speed;" and CR LF, for the ticked columns.
QByteArray payloadHeader(const MeasurementColumns& columns);

struct PayloadLine {
    QByteArray text;     // the line without its CR LF
    int64_t number = -1; // its "No.", -1 when the columns have none
};

struct DecodedPayload {
    MeasurementColumns columns;
    std::vector<PayloadLine> lines;
};

// False with `error` set when the header names an unknown column or a line's
// "No." cannot be read.
[[nodiscard]] bool decodePayload(const QByteArray& payload, DecodedPayload& out,
                                 QString* error = nullptr);

} // namespace core

/*
 * Builds a row of tick boxes, one for each measurement column, and copies ticks between the boxes
 * and a core::MeasurementColumns. The functions are tied together by position alone: index i means
 * the same column in each array here, so a new or moved column has to change in all of them.
 */
#include "ui/review/column_boxes.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QSignalBlocker>

namespace ui
{

ColumnBoxes addColumnBoxes(QWidget* parent, QBoxLayout* layout, const char* prefix)
{
    static const char* const names[] = {"Date", "Time", "Number", "Torque", "Position", "Speed"};
    static const char* const captions[] = {"Date", "Time", "No.", "Torque", "Position", "Speed"};
    ColumnBoxes boxes{};
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        boxes[i] = new QCheckBox(QString::fromLatin1(captions[i]), parent);
        boxes[i]->setObjectName(QString::fromLatin1(prefix) + QString::fromLatin1(names[i]));
        layout->addWidget(boxes[i]);
    }
    return boxes;
}

void tickColumns(const ColumnBoxes& boxes, const core::MeasurementColumns& c)
{
    const bool ticked[] = {c.date, c.time, c.number, c.torque, c.position, c.speed};
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        // The blocker lives for one pass, so each box signals again once its tick is set.
        const QSignalBlocker block(boxes[i]);
        boxes[i]->setChecked(ticked[i]);
    }
}

core::MeasurementColumns columnsTicked(const ColumnBoxes& boxes)
{
    core::MeasurementColumns c;
    bool* ticks[] = {&c.date, &c.time, &c.number, &c.torque, &c.position, &c.speed};
    for (std::size_t i = 0; i < boxes.size(); ++i)
        *ticks[i] = boxes[i]->isChecked();
    return c;
}

} // namespace ui

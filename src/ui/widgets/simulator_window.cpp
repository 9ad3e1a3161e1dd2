/*
 * Builds a tool window whose controls drive a simulated meter and a simulated bootloader, held by
 * reference, so both must stay alive while it is in use. Clicks plug or unplug one of them and
 * then read both again to renew the label and captions. Changes to the lists and spin boxes are
 * turned into fault settings and pushed to the device concerned. An application-wide event filter
 * follows modal windows as they show and hide, and moves this window's native handle below the
 * newest one.
 */
#include "ui/widgets/simulator_window.h"

#include "sim/bootloader.h"
#include "sim/meter.h"

#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

namespace ui
{

SimulatorWindow::SimulatorWindow(sim::Meter& meter, sim::Bootloader& bootloader, QWidget* parent)
    : QWidget(parent, Qt::Tool), meter_(meter), bootloader_(bootloader)
{
    setObjectName(QStringLiteral("SimulatorWindow"));
    setWindowTitle(QStringLiteral("Simulator"));
    // Only the main window's closing ends the program.
    setAttribute(Qt::WA_QuitOnClose, false);

    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("statusLabel"));
    plugButton = new QPushButton(this);
    plugButton->setObjectName(QStringLiteral("plugButton"));
    bootModeButton = new QPushButton(this);
    bootModeButton->setObjectName(QStringLiteral("bootModeButton"));

    faultList = new QComboBox(this);
    faultList->setObjectName(QStringLiteral("faultList"));
    faultList->addItem(QStringLiteral("None"));
    // Statuses 0 to 4 take list indexes 1 to 5, the values of FailStatus0 to FailStatus4.
    // faultChange compares the index with that enum, so the items must be added in the enum's
    // order.
    for (int status = 0; status <= 4; ++status)
        faultList->addItem(QStringLiteral("Fail with status %1").arg(status));
    faultList->addItem(QStringLiteral("Stop answering after block"));
    faultList->addItem(QStringLiteral("Answer with another block number"));
    faultList->addItem(QStringLiteral("Complete, keep the old firmware"));
    stopBlock = new QSpinBox(this);
    stopBlock->setObjectName(QStringLiteral("stopBlock"));
    stopBlock->setRange(0, 65535);
    stopBlock->setValue(10);

    reportFaultList = new QComboBox(this);
    reportFaultList->setObjectName(QStringLiteral("reportFaultList"));
    reportFaultList->addItems({QStringLiteral("All on time"), QStringLiteral("Drop some"),
                               QStringLiteral("Delay some"), QStringLiteral("Stalled")});
    reportFaultCount = new QSpinBox(this);
    reportFaultCount->setObjectName(QStringLiteral("reportFaultCount"));
    reportFaultCount->setRange(1, 6000);
    reportFaultCount->setValue(20);
    reportFaultCount->setSuffix(QStringLiteral(" reports"));
    reportFaultEvery = new QSpinBox(this);
    reportFaultEvery->setObjectName(QStringLiteral("reportFaultEvery"));
    reportFaultEvery->setRange(1, 3600);
    reportFaultEvery->setValue(5);
    reportFaultEvery->setSuffix(QStringLiteral(" s"));
    // The meter may already have a fault set when the window is built. The controls take it over
    // here, ahead of the reportFaultChange call below, which would otherwise replace it with the
    // defaults.
    const sim::ReportFault current = meter_.reportFault();
    if (current.kind != sim::ReportFault::Kind::None) {
        // The cast needs the values of Kind to follow the list order: none, drop, delay, stall.
        reportFaultList->setCurrentIndex(int(current.kind));
        if (current.every > 0) {
            reportFaultCount->setValue(int(current.reports));
            // The box shows seconds, at 100 units of `every` each: 500 shows as 5, while 50
            // divides to 0 and is raised to the box's minimum of 1.
            reportFaultEvery->setValue(std::max(1, int(current.every / 100)));
        }
    }

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(plugButton);
    buttons->addWidget(bootModeButton);
    auto* faults = new QFormLayout;
    faults->addRow(QStringLiteral("Bootloader fault:"), faultList);
    faults->addRow(QStringLiteral("Block:"), stopBlock);
    faults->addRow(QStringLiteral("Meter reports:"), reportFaultList);
    faults->addRow(QStringLiteral("How many:"), reportFaultCount);
    faults->addRow(QStringLiteral("Every:"), reportFaultEvery);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(statusLabel);
    layout->addLayout(buttons);
    layout->addLayout(faults);

    connect(plugButton, &QPushButton::clicked, this, &SimulatorWindow::plugClick);
    connect(bootModeButton, &QPushButton::clicked, this, &SimulatorWindow::bootModeClick);
    connect(faultList, &QComboBox::currentIndexChanged, this, &SimulatorWindow::faultChange);
    connect(stopBlock, &QSpinBox::valueChanged, this, &SimulatorWindow::faultChange);
    connect(reportFaultList, &QComboBox::currentIndexChanged, this,
            &SimulatorWindow::reportFaultChange);
    connect(reportFaultCount, &QSpinBox::valueChanged, this, &SimulatorWindow::reportFaultChange);
    connect(reportFaultEvery, &QSpinBox::valueChanged, this, &SimulatorWindow::reportFaultChange);
    // The connections report later changes only, so each handler runs once by hand to bring the
    // devices, the enabled boxes and the captions in line with the initial choices.
    faultChange();
    reportFaultChange();
    refresh();
    // Installed on the application object because a modal window can be opened anywhere in the
    // program, not just below this widget.
    qApp->installEventFilter(this);
}

bool SimulatorWindow::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type type = event->type();
    if ((type == QEvent::Show || type == QEvent::Hide) && watched != this &&
        watched->isWidgetType()) {
        auto* widget = static_cast<QWidget*>(watched);
        if (widget->isWindow() && (widget->isModal() || widget->testAttribute(Qt::WA_ShowModal))) {
            if (type == QEvent::Show) {
                // Held in a QPointer, so a modal window that is destroyed while remembered here
                // turns into null instead of a dangling pointer.
                newestModal_ = widget;
            } else if (newestModal_ == widget) {
                // The window that opened it is the modal one again, if it is.
                QWidget* opener =
                    widget->parentWidget() ? widget->parentWidget()->window() : nullptr;
                // If modal A opened modal B, hiding B makes A the newest again. Hiding A, opened
                // from an ordinary window, leaves null, and followModalWindow falls back to the
                // parent.
                newestModal_ =
                    opener && opener->isVisible() && opener->isModal() ? opener : nullptr;
            }
            // Now, before the modal window blocks (or unblocks) the others.
            followModalWindow();
        }
    }
    // Events are watched, not consumed: the base class's answer lets them go on to their
    // receivers.
    return QWidget::eventFilter(watched, event);
}

void SimulatorWindow::followModalWindow()
{
    // A modal window blocks every window but those it is a (transient)
    // parent of: this one hangs below the newest modal window while there is
    // one, and below its own parent again after.
    QWindow* own = windowHandle();
    // A widget has no window handle until its native window is created, so until then there is
    // nothing to attach.
    if (!own)
        return;
    QWidget* target = newestModal_ ? newestModal_.data() : parentWidget();
    QWindow* targetWindow = target ? target->windowHandle() : nullptr;
    if (own->transientParent() != targetWindow)
        own->setTransientParent(targetWindow);
}

void SimulatorWindow::plugClick()
{
    // In boot mode the cable carries the bootloader; otherwise the meter.
    if (bootloader_.plugged())
        bootloader_.unplug();
    else if (meter_.plugged())
        meter_.unplug();
    else
        meter_.plug();
    refresh();
}

void SimulatorWindow::bootModeClick()
{
    // The device in use is unplugged before the other is plugged in, so the two do not overlap.
    // With both unplugged, the button still enters boot mode, so meter_.unplug() must accept a
    // meter that is already out.
    if (bootloader_.plugged()) {
        bootloader_.unplug();
        meter_.plug();
    } else {
        meter_.unplug();
        bootloader_.plug();
    }
    refresh();
}

void SimulatorWindow::faultChange()
{
    const int fault = faultList->currentIndex();
    // Every fault setting is reset before the chosen one is applied. Without this, going from a
    // failure status to a wrong block number would leave both active.
    bootloader_.setFailAtEnd(std::nullopt);
    bootloader_.setStopAfterBlocks(std::nullopt);
    bootloader_.setAckOffset(0);
    bootloader_.setKeepOldFirmware(fault == KeepOldFirmware);
    // FailStatus0 is 1, so index 3 gives status 3 - 1 = 2.
    if (fault >= FailStatus0 && fault <= FailStatus4)
        bootloader_.setFailAtEnd(uint8_t(fault - FailStatus0));
    else if (fault == StopAfterBlock)
        bootloader_.setStopAfterBlocks(std::size_t(stopBlock->value()));
    else if (fault == WrongBlockNumber)
        bootloader_.setAckOffset(1);
    // The block number counts in this mode alone. Its valueChanged signal also leads here, so a
    // new number is applied at once.
    stopBlock->setEnabled(fault == StopAfterBlock);
}

void SimulatorWindow::reportFaultChange()
{
    const int mode = reportFaultList->currentIndex();
    sim::ReportFault fault;
    fault.kind = mode == ReportsDropped   ? sim::ReportFault::Kind::Drop
                 : mode == ReportsDelayed ? sim::ReportFault::Kind::Delay
                 : mode == ReportsStalled ? sim::ReportFault::Kind::Stall
                                          : sim::ReportFault::Kind::None;
    fault.every = uint32_t(reportFaultEvery->value()) * 100;
    // The count is capped at the length of the period: 1 s gives 100 units, so 250 reports become
    // 100. The longest period, 3600 s, gives 360000 and fits in 32 bits.
    fault.reports = std::min(uint32_t(reportFaultCount->value()), fault.every);
    // Only dropping and delaying use the two numbers; in the other modes the boxes are disabled,
    // though their values still go into the fault that is compared below.
    const bool counted = mode == ReportsDropped || mode == ReportsDelayed;
    reportFaultCount->setEnabled(counted);
    reportFaultEvery->setEnabled(counted);
    // The same fault set again would restart its count.
    if (!(fault == meter_.reportFault()))
        meter_.setReportFault(fault);
}

void SimulatorWindow::refresh()
{
    // The state is read from the devices and not stored here, so this must run after each plug or
    // unplug. The bootloader takes precedence in the texts, as it does in plugClick.
    const bool boot = bootloader_.plugged();
    const bool meter = meter_.plugged();
    statusLabel->setText(boot    ? QStringLiteral("Plugged in: USB bootloader")
                         : meter ? QStringLiteral("Plugged in: TQ-KVAR")
                                 : QStringLiteral("Unplugged"));
    plugButton->setText(boot || meter ? QStringLiteral("Unplug") : QStringLiteral("Plug in"));
    bootModeButton->setText(boot ? QStringLiteral("Leave boot mode") : QStringLiteral("Boot mode"));
}

} // namespace ui

#include "moc_simulator_window.cpp"

#pragma once

#include <QPointer>
#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace sim
{
class Bootloader;
class Meter;
} // namespace sim

namespace ui
{

// The demo mode's tool window: plugs and unplugs the simulated meter, switches
// it into boot mode and back, and picks how the simulated bootloader misbehaves.
// It stays usable while a window of the program is modal: boot mode is what
// the update window waits for.
class SimulatorWindow : public QWidget
{
    Q_OBJECT
  public:
    // The fault modes, in the order of the fault list.
    enum Fault {
        NoFault,
        FailStatus0,
        FailStatus1,
        FailStatus2,
        FailStatus3,
        FailStatus4,
        StopAfterBlock,
        WrongBlockNumber,
        KeepOldFirmware,
    };
    // The report faults, in the order of their list.
    enum ReportFaultMode { ReportsOnTime, ReportsDropped, ReportsDelayed, ReportsStalled };

    SimulatorWindow(sim::Meter& meter, sim::Bootloader& bootloader, QWidget* parent = nullptr);

    void plugClick();
    void bootModeClick();
    void faultChange();
    void reportFaultChange();

    QLabel* statusLabel = nullptr;
    QPushButton* plugButton = nullptr;
    QPushButton* bootModeButton = nullptr;
    QComboBox* faultList = nullptr;
    QSpinBox* stopBlock = nullptr;
    QComboBox* reportFaultList = nullptr;
    QSpinBox* reportFaultCount = nullptr;
    QSpinBox* reportFaultEvery = nullptr;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void refresh();
    void followModalWindow();

    sim::Meter& meter_;
    sim::Bootloader& bootloader_;
    QPointer<QWidget> newestModal_;
};

} // namespace ui

#pragma once

#include "core/meter/settings_file.h"

#include <QDialog>

#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace ui
{

// The comparison of a settings file with the meter, group by group, with
// the differing rows marked; "Write to meter" sends the file's values of the
// groups that differ and reads the settings back.
class SettingsCompare : public QDialog
{
    Q_OBJECT
  public:
    struct Link {
        std::function<void(const std::vector<uint8_t>&)> send; // one settings write
        std::function<void()> readBack;                        // asks for a settings report
    };

    SettingsCompare(QWidget* parent, const QString& path, const core::SettingsFileData& file,
                    Link link);

    // The meter's settings as last read; called again after every settings
    // report and after the filter length report that completes it (`complete`).
    void showMeter(const core::DeviceSettings& meter, float firmwareVersion, bool connected,
                   bool complete = true);

    // Asks the meter for its settings: what was last read may be stale (a
    // tare, a group's Save). Until they are complete there is no verdict and
    // nothing can be written.
    void readMeter();

    const std::vector<core::SettingsDiffRow>& rows() const { return rows_; }

    void Btn_WriteToMeterClick();

    // The meter answers a read within milliseconds; a read not complete
    // after this was lost on its way (a report or a request), and waiting
    // longer would leave the window without a verdict for good.
    static constexpr int kReadTimeoutMs = 3000;
    // Ends a read that is still waiting: says what did not come and offers
    // "Read again". Run by the read's timer (tests call it directly).
    void readTimedOut();

  private:
    void fill(bool complete);

    QString path_;
    core::SettingsFileData file_;
    Link link_;
    core::DeviceSettings meter_;
    float meterFirmware_ = 0;
    bool connected_ = false;
    // What a settings read under way is for, and whether its settings
    // report is in (a filter length before it belongs to an earlier read).
    enum class Reading { None, Opening, WriteBack };
    Reading reading_ = Reading::None;
    bool readAnswered_ = false;
    // A read ended without its answer: no verdict, nothing to write.
    bool readFailed_ = false;
    QTimer* readTimer_ = nullptr;
    std::vector<core::SettingsDiffRow> rows_;

    QLabel* Label_CompareFile = nullptr;
    QTreeWidget* Tree_Compare = nullptr;
    QLabel* Label_CompareStatus = nullptr;
    QPushButton* Btn_WriteToMeter = nullptr;
    QPushButton* Btn_ReadAgain = nullptr;
    QPushButton* Btn_CompareClose = nullptr;
};

} // namespace ui

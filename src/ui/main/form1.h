#pragma once

#include "core/analysis/channel_units.h"
#include "core/files/measurement_file.h"
#include "core/files/recording_gaps.h"
#include "core/meter/protocol.h"
#include "core/meter/settings_edit.h"
#include "core/session/meter_session.h"
#include "hid/device_binding.h"
#include "hid/hid.h"
#include "ui/widgets/app_context.h"

#include <QString>
#include <QWidget>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QColor;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTabWidget;
class QTimer;
class QCloseEvent;

namespace core
{
class MeasurementFile;
class ChartFeeder;
} // namespace core

namespace ui
{
class Led;
class GradientHeader;
class ChartView;
class Dialogs;
class NoticeQueue;
class LinkHealthIndicator;
class PublishIndicator;
} // namespace ui
namespace core
{
class Publisher;
}

// The main window. Handlers keep the names of the controls and events they
// serve; each area of the window lives in its own form1_<area>.cpp.
class TForm1 : public QWidget
{
    Q_OBJECT
  public:
    explicit TForm1(const ui::AppContext& context, QWidget* parent = nullptr);
    ~TForm1() override;

    // ---- shell (form1.cpp) ----
    void FormCreate();
    void FormClose();
    void btn_InfoClick();
    void btn_UpdateClick();
    void Button1Click();
    void PageControl1Change();
    // The secondary windows, created after this one by start-up.
    void setSecondaryWindows(QWidget* about, QWidget* update);

    // ---- device link (form1_link.cpp) ----
    void JvHidDeviceController1DeviceChange();
    // Adds the entry of one enumerated device to ListBox1.
    bool JvHidDeviceController1Enumerate(const hid::DeviceInfo& info);
    void DeviceConnected() {}
    void DeviceDisconnected() {}
    void SendData(const uint8_t* message, unsigned length);
    // One report through the measuring path, then onto the window, here and now.
    void ShowRead(hid::HidDevice& device, uint8_t reportId, const uint8_t* data, uint16_t size);
    // The measuring path: reports, lines, the measurement file and publishing.
    core::MeterSession& session() { return *session_; }

    // ---- live display (form1_display.cpp) ----
    void DisplayTimerTimer();

    // ---- settings (form1_settings.cpp) ----
    void Btn_AdcSetClick();
    void Btn_EncSetClick();
    void Btn_TriggerSetClick();
    void Btn_PK1SetClick();
    void Btn_PK2SetClick();
    void Btn_GlobalSetClick();
    void Bt_ReadFromDeviceClick();
    void Btn_AdcCalibZeroClick();
    void Button_ResetCntClick();
    void Btn_EncSetZeroClick();
    void Button_ResetMinMaxClick();
    void Bt_SetDefaultClick();
    void Button_TorqueSetZeroClick();
    void Btn_AdcOffsetZeroClick();
    void ComboBox_AdcUnitsChange();

    // ---- chart (form1_chart.cpp) ----
    void ChartThread();
    void Btn_ChartStartClick();
    void Btn_ChartPauseClick();
    void Btn_ChartResetClick();
    void BtnCharSaveClick();
    void Btn_CharPrintSettingClick();
    void Btn_SaveBmpChartClick();
    // Opens a measurement file in a review window of its own.
    void Btn_OpenRecordingClick();
    void ComboB_ChartSamplingChange();
    void Cb_ChartTimeWindowChange();

    // ---- acquisition and measurement file (form1_acq.cpp) ----
    // What a measurement report did on the measuring path, shown on the page.
    void AcquistionData(const core::ReportOutcome& outcome);
    void Checkbox_PCAcquistionClick();
    // The columns the acquisition page records (what the options file keeps).
    core::MeasurementColumns recordedColumns() const;
    // The PC clock's date and time (the test clock where one is set).
    void lineClock(QDate& date, QTime& time) const;
    void Button_SaveFilePathClick();

    // ---- options file (form1_options.cpp) ----
    void loadOptions();
    bool saveOptions(QString* error);
    // The units of the meter last connected this run; none before its settings arrived.
    std::optional<core::ChannelUnits> meterUnitsKnown() const;

    // ---- state, public so tests can inspect and set it ----
    QString ConnectedDeviceName;
    QString ConfigPath;
    uint8_t IsConnected = 0;
    hid::HidDevice* ActiveDevice = nullptr;
    uint8_t CommandByte[64] = {};
    core::LiveMeasurement LiveMeasurement;
    core::DeviceSettings DeviceSettings;
    float FirmwareVersion = 0;
    uint8_t SaveLedTicks = 0;

    // ---- controls (object names are the member names) ----
    QFrame* Panel3 = nullptr;
    QLineEdit* EditConnection = nullptr;
    QPushButton* btn_Update = nullptr;
    QPushButton* btn_Info = nullptr;
    QTabWidget* PageControl1 = nullptr;
    QWidget* TabSheet_Meas = nullptr;
    QWidget* TabSheet_Chart = nullptr;
    QWidget* TabSheet_Acq = nullptr;
    QWidget* TabSheet_InSettings = nullptr;
    QFrame* Panel7 = nullptr;
    QLabel* StatusBar_Status = nullptr;
    QLabel* Label_status = nullptr;
    QLabel* Label28 = nullptr;
    ui::Led* StatusBar_LedAcquistionON = nullptr;
    ui::LinkHealthIndicator* StatusBar_LinkHealth = nullptr;
    QTimer* DisplayTimer = nullptr;

    // Measurement page
    QFrame* Panel1 = nullptr;
    ui::GradientHeader* TorquePanel_Name = nullptr;
    QLabel* Display_Torque = nullptr;
    QLabel* Display_TorqueMax = nullptr;
    QLabel* Display_TorqueMin = nullptr;
    QProgressBar* ProgressBar_Torque = nullptr;
    QPushButton* Button_TorqueSetZero = nullptr;
    QPushButton* Button_ResetMinMax = nullptr;
    QFrame* Panel4 = nullptr;
    ui::GradientHeader* PositionPanel_Name = nullptr;
    ui::GradientHeader* SpeedPanel_Name = nullptr;
    QLabel* Display_Position = nullptr;
    QLabel* Display_Speed = nullptr;
    QPushButton* Button_ResetCnt = nullptr;
    QFrame* Panel2 = nullptr;
    ui::Led* Led_IN1 = nullptr;
    ui::Led* Led_IN2 = nullptr;
    ui::Led* Led_OUT1 = nullptr;
    ui::Led* Led_OUT2 = nullptr;
    QListWidget* ListBox1 = nullptr;
    // Under the torque bar while the readings are stale: the meter is
    // connected but no measurement has come for a second.
    QLabel* Label_StaleReadings = nullptr;

    // Chart page
    ui::ChartView* Chart1 = nullptr;
    ui::Led* LED_ChartStatus = nullptr;
    QPushButton* Button1 = nullptr;
    QPushButton* Btn_ChartStart = nullptr;
    QPushButton* Btn_ChartPause = nullptr;
    QPushButton* Btn_ChartReset = nullptr;
    QComboBox* ComboB_ChartSampling = nullptr;
    QComboBox* Cb_ChartTimeWindow = nullptr;
    QPushButton* BtnCharSave = nullptr;
    QPushButton* Btn_CharPrintSetting = nullptr;
    QPushButton* Btn_SaveBmpChart = nullptr;
    QPushButton* Btn_OpenRecording = nullptr;

    // Data acquisition page
    QCheckBox* Checkbox_PCAcquistion = nullptr;
    QRadioButton* RadioButton1 = nullptr;
    QRadioButton* RadioButton_TrigPC = nullptr;
    QComboBox* ComboBox_AcquistionTime = nullptr;
    QCheckBox* Checkbox_SaveDate = nullptr;
    QCheckBox* Checkbox_SaveTime = nullptr;
    QCheckBox* Checkbox_SaveDataCnt = nullptr;
    QCheckBox* Cb_SaveDataSummary = nullptr;
    QCheckBox* Cb_SaveDataSens1 = nullptr;
    QCheckBox* Cb_SaveDataSens2 = nullptr;
    QLineEdit* Edit_FileName = nullptr;
    QPushButton* Button_SaveFilePath = nullptr;
    ui::Led* LED_acq_active = nullptr;
    ui::Led* LED_data_save = nullptr;
    // How long the recording went without lines, and when (core::RecordingGaps).
    QLabel* Label_RecordingGaps = nullptr;

    // Device settings page
    QLineEdit* Edit_AdcCalibOffset = nullptr;
    QPushButton* Btn_AdcCalibZero = nullptr;
    QLineEdit* AdcActualMeasure = nullptr;
    QLineEdit* Edit_AdcCoef = nullptr;
    QComboBox* ComboBox_AdcUnits = nullptr;
    QComboBox* ComboBox_AdcDecp = nullptr;
    QLineEdit* Edit_AdcOffset = nullptr;
    QLabel* Label_AdcUnitName = nullptr;
    QPushButton* Btn_AdcOffsetZero = nullptr;
    QComboBox* ComboBox_AdcFilterLength = nullptr;
    QPushButton* Btn_AdcSet = nullptr;
    QComboBox* Cb_EncInputMode = nullptr;
    QLineEdit* Edit_CountsPerRevol = nullptr;
    QCheckBox* CheckBox_PosAutoReset = nullptr;
    QLineEdit* EncActualMeasure = nullptr;
    QPushButton* Btn_EncSetZero = nullptr;
    QLineEdit* Edit_EncOffset = nullptr;
    QLineEdit* Edit_EncCoef = nullptr;
    QComboBox* ComboBox_SpeedUnit = nullptr;
    QComboBox* ComboBox_EncDecp = nullptr;
    QComboBox* ComboBox_PosUnit = nullptr;
    QPushButton* Btn_EncSet = nullptr;
    QComboBox* ComboBox_TriggerSrc = nullptr;
    QComboBox* ComboBox_TriggerPeriod = nullptr;
    QLineEdit* Edit_TriggerStart = nullptr;
    QLineEdit* Edit_TriggerStop = nullptr;
    QCheckBox* CheckBox_TriggerSaveToSD = nullptr;
    QPushButton* Btn_TriggerSet = nullptr;
    QComboBox* ComboBox_Pk1Source = nullptr;
    QLineEdit* Edit_Pk1On = nullptr;
    QLineEdit* Edit_Pk1Off = nullptr;
    QPushButton* Btn_PK1Set = nullptr;
    QComboBox* ComboBox_Pk2Source = nullptr;
    QLineEdit* Edit_Pk2On = nullptr;
    QLineEdit* Edit_Pk2Off = nullptr;
    QPushButton* Btn_PK2Set = nullptr;
    QComboBox* ComboBox_DefDisplay = nullptr;
    QComboBox* ComboBox_ModbusAddr = nullptr;
    QComboBox* ComboBox_ModbusBaud = nullptr;
    QPushButton* Btn_GlobalSet = nullptr;
    QPushButton* Bt_ReadFromDevice = nullptr;
    QPushButton* Bt_SetDefault = nullptr;

  signals:
    // A settings report was decoded; `firmwareVersion` is FirmwareVersion,
    // `connectedAtMs` when the meter was connected (QDeadlineTimer::current().deadline()).
    void meterSettingsArrived(float firmwareVersion, qint64 connectedAtMs);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // Page builders, one per area file; each creates its page's controls,
    // names them and connects them to the handlers above.
    void buildMeasurementPage(QWidget* page);
    void buildChartPage(QWidget* page);
    void buildAcquisitionPage(QWidget* page);
    void buildSettingsPage(QWidget* page);

    // ShowRead's window half: what a report that went through the measuring
    // path shows. The meter's reports come here from the reader's thread,
    // queued, so a busy window shows them later and loses none.
    void presentReport(const uint8_t* data, std::size_t size, const core::ReportOutcome& outcome);
    // Binds the meter's reports to the measuring path.
    void bindReports(hid::HidDevice& device);
    // A report the measuring path handled, on its way to the window.
    struct PresentedReport {
        QByteArray bytes; // code byte first
        core::ReportOutcome outcome;
        std::optional<std::chrono::steady_clock::time_point> readAt;
    };
    void takeReport(PresentedReport report);
    std::deque<PresentedReport> presentLater_;
    bool presenting_ = false;
    // The meter in use (null: none), and the session's way to it.
    void useDevice(hid::HidDevice* device);

    // ShowRead's branches, one per message kind, each in its area's file.
    // `size` counts the bytes from the code byte on.
    void onMeasurementReport(const core::ReportOutcome& outcome);     // display
    void onSettingsReport(const uint8_t* data, std::size_t size);     // settings
    void onFilterLengthReport(const uint8_t* data, std::size_t size); // settings
    void onConfirmation(uint8_t code);                                // settings, 129..136

    ui::Dialogs& dialogs() const { return *dialogs_; }

    ui::AppContext context_;
    ui::Dialogs* dialogs_ = nullptr;
    // Before the devices: their readers hand reports to it until they stop.
    std::unique_ptr<core::MeterSession> session_;
    hid::HidController* hid_ = nullptr;
    QWidget* aboutWindow_ = nullptr;
    QWidget* updateWindow_ = nullptr;

    // One device object per ListBox1 entry (null where the claim was refused),
    // every device claimed, the meter in use bound.
    hid::DeviceBinding deviceList_{{QStringLiteral("TQ-KVAR"), true, true}};
    bool rescanning_ = false;
    void setConnectionText(const QString& text, const QColor& background);
    // Meters listed in the latest rescan; with more than one the connection
    // field says so after its text.
    int meterCount_ = 0;
    qint64 meterConnectedAtMs_ = 0; // when ActiveDevice was connected, on the steady clock
    QString connectionBase_;
    void showMeterCount();
    // The status line's text about a missing meter or one without access, while shown.
    QString linkHint_;
    // The status line's word on the link: `brief` in the field (empty: the
    // field keeps its text), `help` in its tooltip.
    void showLinkHint(const QString& brief, const QString& help);

    // ---- settings area members ----
    bool SettingsReceived = false; // a settings report arrived since start
  public:
    // The exact value each number edit's text was rendered from.
    using ShownValues = std::map<const QLineEdit*, core::ShownFloat>;

  private:
    ShownValues shownValues_;
    // The meter's confirmations, one box after another.
    std::unique_ptr<ui::NoticeQueue> confirmations_;
    void Bt_SaveSettingsFileClick();
    // A backup is written from the settings read after its Save was clicked
    // (what was read before may be stale: a tare, a group's Save).
    int settingsReads_ = 0; // complete reads: a filter length report ends one
    int backupNeedsRead_ = 0;
    QString pendingBackup_;
    void writePendingBackup();
    void Bt_CompareSettingsFileClick();

    // ---- display area members ----
    bool readingsStale_ = false;
    // Greys the readings and shows the note while they are stale; undone
    // by the first report that comes again.
    void showReadingsStale(bool stale);

    // ---- chart area members ----
  public:
    uint8_t ChartRunning = 0;
    // Chart time in 10 ms report ticks since Clear: exact however long the
    // chart runs; ChartTime is the same in seconds.
    uint64_t ChartTicks = 0;
    double ChartTime = 0;
    uint32_t ChartWindow = 0;
    float ChartMin = 0;
    float ChartMax = 0;
    uint32_t ChartDivider = 0;
    uint32_t ChartReportCount = 0;
    uint8_t FirstSamplingChange = 1;
    QLabel* Label_ChartActive = nullptr;

  private:
    // Running or paused: the flag, the lamp and the hint that a zoom waits for a pause.
    void showChartRunning(bool running);
    // Chart time stands still while no point is taken (paused, or no report
    // came): the next point must not be joined to the last one across that.
    bool chartBreakDue_ = false;
    std::optional<int64_t> chartHeardMs_; // arrival of the report before this one

    // ---- acquisition area members ----
    QLabel* fileFault_ = nullptr; // beside the status-bar lamp while the file refuses lines
    bool fileFaultShown_ = false;
    bool lossNoticePending_ = false;
    bool closing_ = false; // the window is closing: no more lines are taken
    void showFileState();
    void tellLostLines();
    void finishMeasurementFile();
    void refuseBusyFile();
    // The acquisition page's choices, as the measuring path takes them.
    void pushAcquisition();
    // The stretches of the recording without lines, for the whole of it:
    // from the first report with Active on to Active off, fed with every
    // measurement report between.
    core::RecordingGaps recordingGaps_;
    void followRecording(bool active, int64_t nowMs);
    void showRecordingGaps();

  public:
    // Buffered and held lines are handed to the system now.
    void flushMeasurementFile();

  private:
    QString defaultConfigPath() const;
    bool optionsReadable_ = true; // config.ini could be read at start (or was missing)

  public:
    // ---- publishing to an MQTT broker (form1_publish.cpp) ----
    // Recorded lines, or with `everyReport` a line for every measurement
    // report, go to `publisher` too (not owned; it outlives the window).
    void setPublisher(core::Publisher* publisher, bool everyReport);
    // Publishing was asked for and could not start: the status bar says why.
    void showPublishError(const QString& error);
    ui::PublishIndicator* StatusBar_Publish = nullptr;

  private:
    void publishMeter();
    void placePublishIndicator();
    core::Publisher* publisher_ = nullptr;

  public:
    // Where this copy keeps its options when no test names a file.
    static QString standardConfigPath();
    bool FileIsOpen = false; // the measurement file was open at the last look; public for tests
};

// Chart page: the feeder called per measurement report and the page's handlers.
#include "ui/main/form1.h"

#include "core/files/file_replace.h"
#include "core/files/options_file.h"
#include "core/history/chart_rules.h"
#include "ui/main/link_health_indicator.h"
#include "ui/review/cycle_panel.h"
#include "ui/review/review_window.h"
#include "ui/widgets/chart_view.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/gradient_header.h"
#include "ui/widgets/led.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPrinter>
#include <QPushButton>
#include <QVBoxLayout>

#include <cmath>
#include <limits>
#include <utility>

namespace
{

// The parent owns the button, so no caller deletes it. The object name is taken as Latin-1, so
// plain ASCII literals are expected here.
QPushButton* makeButton(QWidget* parent, const char* name, const QString& text)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    return b;
}

// Finds the notice by its object name among the direct children of the corner area, as no member
// keeps a pointer to it. ChartThread turns it on when points were dropped, and Btn_ChartResetClick
// turns it off.
void showChartDetailDropped(ui::ChartView* chart, bool show)
{
    auto* label = chart->cornerArea()->findChild<QLabel*>(
        QStringLiteral("Label_ChartDetailDropped"), Qt::FindDirectChildrenOnly);
    // isHidden() tells whether the label itself was hidden, even while the whole page is out of
    // view, so repeated calls for point after point change nothing once the label has the wanted
    // state.
    if (label && label->isHidden() == show)
        label->setVisible(show);
}

} // namespace

// Builds the page from top to bottom: header, chart, a row with the run and output buttons, then
// the two lists. The widgets hang on the page through their parents, which delete them. The
// handlers are connected at the end, once the widgets they use exist.
void TForm1::buildChartPage(QWidget* page)
{
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(new ui::GradientHeader(QStringLiteral("Chart"), page));

    Chart1 = new ui::ChartView(page);
    Chart1->setObjectName(QStringLiteral("Chart1"));
    // The stretch of 1 gives the spare height to the chart, while the header and the button rows
    // keep their own.
    layout->addWidget(Chart1, 1);

    QWidget* corner = Chart1->cornerArea();
    LED_ChartStatus = new ui::Led(corner);
    LED_ChartStatus->setObjectName(QStringLiteral("LED_ChartStatus"));
    Label_ChartActive = new QLabel(QStringLiteral("Active"), corner);
    Label_ChartActive->setObjectName(QStringLiteral("Label_ChartActive"));
    Button1 = makeButton(corner, "Button1", QStringLiteral("Tips"));
    corner->layout()->addWidget(LED_ChartStatus);
    corner->layout()->addWidget(Label_ChartActive);
    corner->layout()->addWidget(Button1);
    // Shown when the chart history had to give up old detail for lack of disk space.
    auto* dropped = new QLabel(QStringLiteral("Old chart detail dropped: no disk space"), corner);
    // showChartDetailDropped looks for this exact name directly under the corner area. With
    // another name or parent the notice would stay hidden, without an error.
    dropped->setObjectName(QStringLiteral("Label_ChartDetailDropped"));
    dropped->setStyleSheet(QStringLiteral("color: rgb(192, 0, 0);"));
    dropped->setToolTip(QStringLiteral("The chart history could not be kept on disk: the oldest "
                                       "points were given up, their overview remains."));
    dropped->hide();
    corner->layout()->addWidget(dropped);

    auto* run = new QGroupBox(page);
    auto* runLayout = new QHBoxLayout(run);
    Btn_ChartStart = makeButton(run, "Btn_ChartStart", QStringLiteral("Start"));
    Btn_ChartPause = makeButton(run, "Btn_ChartPause", QStringLiteral("Pause"));
    Btn_ChartReset = makeButton(run, "Btn_ChartReset", QStringLiteral("Clear"));
    runLayout->addWidget(Btn_ChartStart);
    runLayout->addWidget(Btn_ChartPause);
    runLayout->addWidget(Btn_ChartReset);

    auto* lists = new QGroupBox(page);
    auto* listsLayout = new QHBoxLayout(lists);
    ComboB_ChartSampling = new QComboBox(lists);
    ComboB_ChartSampling->setObjectName(QStringLiteral("ComboB_ChartSampling"));
    // The order matters: the index of an entry, not its text, goes to core::chartDividerForIndex.
    // A new or moved entry needs the same change there.
    ComboB_ChartSampling->addItems({QStringLiteral("100/sec"), QStringLiteral("50/sec"),
                                    QStringLiteral("20/sec"), QStringLiteral("10/sec"),
                                    QStringLiteral("1/sec"), QStringLiteral("10/min"),
                                    QStringLiteral("1/min")});
    // Selecting an entry in code does not emit activated, so ChartDivider is not set from here.
    // Its starting value has to agree with this entry, 50/sec, which is also the fallback in
    // ComboB_ChartSamplingChange.
    ComboB_ChartSampling->setCurrentIndex(1);
    ComboB_ChartSampling->setToolTip(QStringLiteral(
        "Specifies the chart refresh frequency (adding new measurements to the chart)"));
    Cb_ChartTimeWindow = new QComboBox(lists);
    Cb_ChartTimeWindow->setObjectName(QStringLiteral("Cb_ChartTimeWindow"));
    // As with the sampling list, the index alone is passed on, here to core::chartWindowForIndex,
    // so the order of the entries is part of the meaning.
    Cb_ChartTimeWindow->addItems({QStringLiteral("1 sec"), QStringLiteral("10 sec"),
                                  QStringLiteral("1 min"), QStringLiteral("5 min"),
                                  QStringLiteral("10 min"), QStringLiteral("30 min"),
                                  QStringLiteral("1 h")});
    Cb_ChartTimeWindow->setCurrentIndex(0);
    Cb_ChartTimeWindow->setToolTip(QStringLiteral("Specifies the width of the chart in seconds"));
    listsLayout->addWidget(new QLabel(QStringLiteral("Sampling rate:"), lists));
    listsLayout->addWidget(ComboB_ChartSampling);
    listsLayout->addWidget(new QLabel(QStringLiteral("Window time size:"), lists));
    listsLayout->addWidget(Cb_ChartTimeWindow);

    auto* output = new QGroupBox(page);
    auto* outputLayout = new QHBoxLayout(output);
    BtnCharSave = makeButton(output, "BtnCharSave", QStringLiteral("Print"));
    Btn_CharPrintSetting = makeButton(output, "Btn_CharPrintSetting", QStringLiteral("Options"));
    Btn_CharPrintSetting->setToolTip(QStringLiteral("Printer settings"));
    Btn_SaveBmpChart = makeButton(output, "Btn_SaveBmpChart", QStringLiteral("Save as image"));
    outputLayout->addWidget(BtnCharSave);
    outputLayout->addWidget(Btn_CharPrintSetting);
    outputLayout->addWidget(Btn_SaveBmpChart);
    Btn_OpenRecording = makeButton(output, "Btn_OpenRecording", QStringLiteral("Open recording"));
    Btn_OpenRecording->setToolTip(QStringLiteral("Open a measurement file in a review window"));
    outputLayout->addWidget(Btn_OpenRecording);

    // Two rows: the three groups side by side do not fit the page width
    // with readable captions.
    listsLayout->addStretch(1);
    // Created without a parent; addLayout below hands it over to the page's layout.
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(run);
    buttons->addStretch(1);
    buttons->addWidget(output);
    layout->addLayout(buttons);
    layout->addWidget(lists);

    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Btn_ChartStart, &QPushButton::clicked, this, &TForm1::Btn_ChartStartClick);
    connect(Btn_ChartPause, &QPushButton::clicked, this, &TForm1::Btn_ChartPauseClick);
    connect(Btn_ChartReset, &QPushButton::clicked, this, &TForm1::Btn_ChartResetClick);
    connect(BtnCharSave, &QPushButton::clicked, this, &TForm1::BtnCharSaveClick);
    connect(Btn_CharPrintSetting, &QPushButton::clicked, this, &TForm1::Btn_CharPrintSettingClick);
    connect(Btn_SaveBmpChart, &QPushButton::clicked, this, &TForm1::Btn_SaveBmpChartClick);
    connect(Btn_OpenRecording, &QPushButton::clicked, this, &TForm1::Btn_OpenRecordingClick);
    // activated reports a choice by the user, even of the entry already selected, but not a
    // setCurrentIndex from code. So the fallback inside the sampling handler does not call that
    // handler again.
    connect(ComboB_ChartSampling, &QComboBox::activated, this, &TForm1::ComboB_ChartSamplingChange);
    connect(Cb_ChartTimeWindow, &QComboBox::activated, this, &TForm1::Cb_ChartTimeWindowChange);
}

// Counts reports and turns one out of ChartDivider into a chart point. With a divider of 2 the
// first report raises the count to 1 and returns; the second reaches 2, resets the count and adds
// a point.
void TForm1::ChartThread()
{
    // A silence (a stall, an unplug) is no time on the chart: the next
    // point would sit right beside the last one before it.
    const int64_t heard = StatusBar_LinkHealth->health().lastHeardMs();
    // Checked before the early returns below, so a silence noticed on a report that makes no point
    // is remembered until the next point. The first report has no earlier time to compare with.
    if (chartHeardMs_ && core::chartSilenceBreaksLine(*chartHeardMs_, heard))
        chartBreakDue_ = true;
    chartHeardMs_ = heard;

    ++ChartReportCount;
    // While stopped the count is held at zero, so after Start a full ChartDivider of reports
    // passes before the first point.
    if (ChartRunning == 0) {
        ChartReportCount = 0;
        return;
    }
    if (ChartReportCount < ChartDivider)
        return;
    ChartReportCount = 0;
    // A lost connection stops the chart the same way as Pause, so the lamp goes out and the line
    // is broken before the next point.
    if (IsConnected == 0) {
        showChartRunning(false);
        return;
    }

    // The order torque, position, speed fixes the series numbers, which seriesActive and
    // appendPoint share.
    const float measured[ui::ChartView::kSeriesCount] = {
        LiveMeasurement.Torque, LiveMeasurement.Position, LiveMeasurement.Speed};
    // A value that is not a finite number is left out (a gap in its line)
    // rather than stretching the value axis to infinity.
    float values[ui::ChartView::kSeriesCount];
    // A series that is switched off gets the same NaN as an unusable value, so the point still has
    // an entry for each series.
    for (int i = 0; i < ui::ChartView::kSeriesCount; ++i)
        values[i] = Chart1->seriesActive(i) && std::isfinite(measured[i])
                        ? measured[i]
                        : std::numeric_limits<float>::quiet_NaN();
    // Reads and clears the flag in one step, so several causes since the last point, such as a
    // silence and a pause, give a single break.
    if (std::exchange(chartBreakDue_, false))
        Chart1->breakLine();
    // The point takes the tick count before it is advanced below, so the first one after Clear
    // sits at time 0.
    Chart1->appendPoint(int64_t(ChartTicks), values);
    if (Chart1->store().droppedPoints() != 0)
        showChartDetailDropped(Chart1, true);

    // ChartTime still belongs to the point just added. With a window of 10 and a time of 12.5 the
    // view becomes 2.5 to 12.5; before the window is full the range stays put, and a window of 0
    // does not scroll.
    if (ChartWindow != 0 && ChartTime > ChartWindow)
        Chart1->setTimeRange(ChartTime - ChartWindow, ChartTime);

    // Chart time is counted in reports, not read from a clock. With a divider of 2 the points lie
    // at ticks 0, 2 and 4, and a change of rate on the way keeps the earlier points in place.
    ChartTicks += ChartDivider;
    ChartTime = double(ChartTicks) / ui::ChartView::kTicksPerSecond;

    // Comparisons with NaN are false, so left out values do not touch the limits. The limits only
    // widen here; Clear sets them back to 0.
    for (float v : values)
        if (v < ChartMin)
            ChartMin = v;
    for (float v : values)
        if (v > ChartMax)
            ChartMax = v;
    // The margin of 1 keeps a flat line off the edges and the range from being empty. After Clear,
    // values of 5 and 12 give limits 0 and 12, and an axis from -1 to 13.
    Chart1->setValueRange(double(ChartMin) - 1, double(ChartMax) + 1);
}

// The common switch for Start, Pause and a lost connection, keeping flag, lamp and hints in step.
// Stopping also asks for a line break: chart time stands still meanwhile, so the next point would
// otherwise be joined to the last one.
void TForm1::showChartRunning(bool running)
{
    ChartRunning = running ? 1 : 0;
    LED_ChartStatus->setLit(running);
    if (!running)
        chartBreakDue_ = true;
    // A zoom of a running chart lasts only until its next point.
    const QString hint = running ? QStringLiteral("Pause, then drag to zoom") : QString();
    Chart1->setDragHint(hint);
    Button1->setToolTip(hint);
}

// Continues at the present chart time with the old points kept; emptying the chart is left to
// Clear.
void TForm1::Btn_ChartStartClick()
{
    showChartRunning(true);
}

void TForm1::Btn_ChartPauseClick()
{
    showChartRunning(false);
}

// Empties the chart without starting or stopping it: a running chart goes on from time 0. Ticks,
// time and limits must be reset together with the points, or new points would be drawn against the
// old position and scale.
void TForm1::Btn_ChartResetClick()
{
    // Without a window a width of 1 is used, since a range from 0 to 0 would show nothing.
    Chart1->setTimeRange(0, ChartWindow != 0 ? ChartWindow : 1);
    ChartMax = 0;
    ChartMin = 0;
    Chart1->setValueRange(-1, 1);
    ChartTicks = 0;
    ChartTime = 0;
    Chart1->clearPoints();
    showChartDetailDropped(Chart1, false);
}

// A new window clears the chart, because the reset is what applies the new width from time 0.
// Choosing the same entry again clears it too.
void TForm1::Cb_ChartTimeWindowChange()
{
    ChartWindow = core::chartWindowForIndex(Cb_ChartTimeWindow->currentIndex());
    Btn_ChartResetClick();
}

void TForm1::ComboB_ChartSamplingChange()
{
    uint32_t divider = core::chartDividerForIndex(ComboB_ChartSampling->currentIndex());
    if (divider == 0) {
        // A list without a selection would leave no sampling rate at all
        // (every report a point, time standing still); fall back to the
        // page's initial rate and show it.
        ComboB_ChartSampling->setCurrentIndex(1);
        divider = core::chartDividerForIndex(1);
    }
    // The points are kept, unlike after a change of the window, as ticks count reports whatever
    // the divider is.
    ChartDivider = divider;
    // The hint is for a divider of 1, where each report makes a point. A nonzero
    // FirstSamplingChange suppresses it for one call, and is cleared below whichever rate was
    // chosen.
    if (ChartDivider == 1 && FirstSamplingChange == 0)
        dialogs().message(this, ui::Dialogs::Icon::Information, QStringLiteral("Info"),
                          QStringLiteral("The highest sampling rate (especially when all data are "
                                         "selected) may not work properly on slower computers."));
    FirstSamplingChange = 0;
}

// Prints the chart after a confirmation. If the printer is set to write a file, the target is
// checked first and its replacement confirmed; each refusal returns before anything is printed.
void TForm1::BtnCharSaveClick()
{
    if (!dialogs().message(this, ui::Dialogs::Icon::Question, QStringLiteral("Printing"),
                           QStringLiteral("Print the chart?"), true))
        return;
    // Empty when the output goes to a real printer; both file checks below are then skipped.
    const QString file = Chart1->printer().outputFileName();
    // Printed to a file: the printer writes it in place, so a pipe or a
    // device there would take the print (or hold up the window), and a file
    // being recorded into would lose its lines.
    if (QString refused; !file.isEmpty() && !core::replaceable(file, &refused)) {
        dialogs().message(this, ui::Dialogs::Icon::Error, QStringLiteral("Printing"),
                          QStringLiteral("%1 cannot be written: %2.\nChoose another file with "
                                         "Options.")
                              .arg(QDir::toNativeSeparators(file), refused));
        return;
    }
    if (!file.isEmpty() && QFileInfo::exists(file) &&
        !dialogs().message(
            this, ui::Dialogs::Icon::Question, QStringLiteral("Printing"),
            QStringLiteral("%1 already exists. Replace it?").arg(QDir::toNativeSeparators(file)),
            true))
        return;
    // A printer that cannot start (none set up, gone, a file not writable)
    // must not look like a print on its way.
    if (!Chart1->print(Chart1->printer())) {
        // The message names the file if there is one, else the printer. An empty name means that
        // no printer is selected, which gets its own text.
        const QString name = file.isEmpty() ? Chart1->printer().printerName() : file;
        dialogs().message(this, ui::Dialogs::Icon::Error, QStringLiteral("TQRX4-PC"),
                          name.isEmpty()
                              ? QStringLiteral("The chart could not be printed: no printer could "
                                               "be started. Choose one with Options.")
                              : QStringLiteral("The chart could not be printed: the printer \"%1\" "
                                               "could not be started.")
                                    .arg(name));
    }
}

// Works on the printer object held by the chart, the same one BtnCharSaveClick prints with, so
// choices made here apply to the next print.
void TForm1::Btn_CharPrintSettingClick()
{
    dialogs().printerSetup(this, Chart1->printer());
}

void TForm1::Btn_SaveBmpChartClick()
{
    const QString bitmap = QStringLiteral("Bitmap (*bmp)");
    const QString png = QStringLiteral("PNG image (*.png)");
    QString chosenFilter;
    // Reads chosenFilter through a reference, so it sees the filter the dialog stored by the time
    // it is called. A filter other than the PNG one, even an empty one, counts as bitmap.
    const auto complete = [&chosenFilter, &png](const QString& chosen) {
        return core::chartImageFile(chosen, chosenFilter == png ? core::ChartImageType::Png
                                                                : core::ChartImageType::Bmp)
            .path;
    };
    const QString path = ui::saveFileNameAskingToReplace(
        dialogs(), this, bitmap + QStringLiteral(";;") + png, complete, {}, &chosenFilter);
    // An empty path means there is no file to save to, as after a cancelled dialog.
    if (path.isEmpty())
        return;
    // The completed name decides again: it holds the type's extension.
    const bool asPng =
        core::chartImageFile(path, core::ChartImageType::Bmp).type == core::ChartImageType::Png;
    // A failed save is not reported to the user.
    Chart1->saveImage(path, asPng ? "PNG" : "BMP");
}

void TForm1::Btn_OpenRecordingClick()
{
    const QString path = dialogs().openFileName(this, ui::measurementFilesFilter());
    if (path.isEmpty())
        return;
    // The column choice of the acquisition page is passed along with the file, as it stands at the
    // moment of opening.
    ui::CyclePanel* analysis =
        ui::openReviewWindow(path, dialogs(), this, recordedColumns())->cyclePanel();
    // The file recorded here is shown in the units of the meter that sent its settings.
    analysis->setOptionsPath(
        ConfigPath, core::reviewStartUnits(core::IniFile(ConfigPath), path, meterUnitsKnown()));
}

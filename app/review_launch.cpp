#include "review_launch.h"

#include "core/files/options_file.h"
#include "core/files/recorder.h"
#include "ui/main/application.h"
#include "ui/main/form1.h"
#include "ui/review/cycle_panel.h"
#include "ui/review/review_window.h"
#include "ui/widgets/dialogs.h"

#include <QApplication>

QCommandLineOption reviewOption()
{
    return QCommandLineOption(
        QStringLiteral("review"),
        QStringLiteral("Opens the measurement file FILE in a review window, without the main "
                       "window (with --simulate, beside it)."),
        QStringLiteral("FILE"));
}

namespace
{

// The review's units are kept in the options file the main window uses;
// the file recorded here starts in the units of the meter last connected
// (`meter`: this run's, else those kept from an earlier run).
ui::ReviewWindow* openWithOptions(const QString& path, QWidget* parent,
                                  const std::optional<core::MeasurementColumns>& recorded,
                                  const std::optional<core::ChannelUnits>& meter)
{
    const QString options = TForm1::standardConfigPath();
    ui::ReviewWindow* window = ui::openReviewWindow(path, ui::standardDialogs(), parent, recorded);
    window->cyclePanel()->setOptionsPath(
        options, core::reviewStartUnits(core::IniFile(options), path, meter));
    return window;
}

} // namespace

int runReviewOnly(QApplication& app, const QString& path, const SignalHook& installSignals)
{
    QApplication::setQuitOnLastWindowClosed(true);
    // No main window: the columns it would record come from the options file.
    const core::RecordingChoice choice =
        core::readRecordingChoice(core::IniFile(TForm1::standardConfigPath()));
    ui::ReviewWindow* window = openWithOptions(path, nullptr, choice.columns, std::nullopt);
    // The review window stands for the main window: boxes closed, window closed, status 0.
    ui::Termination termination(window, [] { QCoreApplication::exit(0); });
    const std::shared_ptr<void> handling =
        installSignals([&termination] { termination.request(); });
    return app.exec();
}

void openReview(const QString& path, QWidget* mainWindow)
{
    const auto* form = qobject_cast<const TForm1*>(mainWindow);
    openWithOptions(path, mainWindow, form ? std::optional(form->recordedColumns()) : std::nullopt,
                    form ? form->meterUnitsKnown() : std::nullopt);
}

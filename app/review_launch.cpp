#include "review_launch.h"

#include "core/files/options_file.h"
#include "core/files/recorder.h"
#include "ui/main/application.h"
#include "ui/review/cycle_panel.h"
#include "ui/widgets/dialogs.h"
#include "ui/main/form1.h"
#include "ui/review/review_window.h"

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

// The review's units are kept in the options file the main window uses.
ui::ReviewWindow* openWithOptions(const QString& path, QWidget* parent,
                                  const std::optional<core::MeasurementColumns>& recorded)
{
    ui::ReviewWindow* window = ui::openReviewWindow(path, ui::standardDialogs(), parent, recorded);
    window->cyclePanel()->setOptionsPath(TForm1::standardConfigPath());
    return window;
}

} // namespace

int runReviewOnly(QApplication& app, const QString& path, const SignalHook& installSignals)
{
    QApplication::setQuitOnLastWindowClosed(true);
    // No main window: the columns it would record come from the options file.
    const core::RecordingChoice choice =
        core::readRecordingChoice(core::IniFile(TForm1::standardConfigPath()));
    ui::ReviewWindow* window = openWithOptions(path, nullptr, choice.columns);
    // The review window stands for the main window: boxes closed, window closed, status 0.
    ui::Termination termination(window, [] { QCoreApplication::exit(0); });
    const std::shared_ptr<void> handling =
        installSignals([&termination] { termination.request(); });
    return app.exec();
}

void openReview(const QString& path, QWidget* mainWindow)
{
    const auto* form = qobject_cast<const TForm1*>(mainWindow);
    openWithOptions(path, mainWindow,
                    form ? std::optional(form->recordedColumns()) : std::nullopt);
}

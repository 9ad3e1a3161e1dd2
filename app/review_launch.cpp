#include "review_launch.h"

#include "core/options_file.h"
#include "core/recorder.h"
#include "ui/dialogs.h"
#include "ui/form1.h"
#include "ui/review_window.h"

#include <QApplication>

QCommandLineOption reviewOption()
{
    return QCommandLineOption(
        QStringLiteral("review"),
        QStringLiteral("Opens the measurement file FILE in a review window, without the main "
                       "window (with --simulate, beside it)."),
        QStringLiteral("FILE"));
}

int runReviewOnly(QApplication& app, const QString& path)
{
    QApplication::setQuitOnLastWindowClosed(true);
    // No main window: the columns it would record come from the options file.
    const core::RecordingChoice choice =
        core::readRecordingChoice(core::IniFile(TForm1::standardConfigPath()));
    ui::openReviewWindow(path, ui::standardDialogs(), nullptr, choice.columns);
    return app.exec();
}

void openReview(const QString& path, QWidget* mainWindow)
{
    const auto* form = qobject_cast<const TForm1*>(mainWindow);
    ui::openReviewWindow(path, ui::standardDialogs(), mainWindow,
                         form ? std::optional(form->recordedColumns()) : std::nullopt);
}

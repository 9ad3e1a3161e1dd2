#include "review_launch.h"

#include "ui/cycle_panel.h"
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

namespace
{

// The review's units are kept in the options file the main window uses.
void openWithOptions(const QString& path, QWidget* parent)
{
    ui::openReviewWindow(path, ui::standardDialogs(), parent)
        ->cyclePanel()
        ->setOptionsPath(TForm1::standardConfigPath());
}

} // namespace

int runReviewOnly(QApplication& app, const QString& path)
{
    QApplication::setQuitOnLastWindowClosed(true);
    openWithOptions(path, nullptr);
    return app.exec();
}

void openReview(const QString& path, QWidget* mainWindow)
{
    openWithOptions(path, mainWindow);
}

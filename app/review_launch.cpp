#include "review_launch.h"

#include "ui/dialogs.h"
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
    ui::openReviewWindow(path, ui::standardDialogs(), nullptr);
    return app.exec();
}

void openReview(const QString& path, QWidget* mainWindow)
{
    ui::openReviewWindow(path, ui::standardDialogs(), mainWindow);
}

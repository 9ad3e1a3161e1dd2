#include "ui/main/application.h"

#include "ui/widgets/dialogs.h"

#include <QFont>

#include <exception>

namespace ui
{

void installFontSubstitutes()
{
    // Only used where the named family is not installed.
    const QStringList arialWidths{QStringLiteral("Arial"), QStringLiteral("Liberation Sans")};
    for (const char* family : {"MS Sans Serif", "Tahoma", "Arial"})
        QFont::insertSubstitutions(QString::fromLatin1(family), arialWidths);
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QString::fromLatin1(Title));
    installFontSubstitutes();
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    return guardedNotify(this, receiver, event, dialogs_ ? *dialogs_ : standardDialogs());
}

bool Application::guardedNotify(QApplication* app, QObject* receiver, QEvent* event,
                                Dialogs& dialogs)
{
    QString text;
    try {
        return app->QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
        text = QString::fromLocal8Bit(e.what());
    } catch (...) {
        // Not one of ours: shown with an empty text.
    }
    // Outside the catch block, so a box that runs its own loop does not hold
    // the exception object.
    dialogs.message(nullptr, Dialogs::Icon::Error, QString::fromLatin1(Title), text);
    return false;
}

Termination::Termination(QWidget* mainWindow, std::function<void()> quit)
    : mainWindow_(mainWindow), quit_(std::move(quit))
{
}

void Termination::setHold(std::function<bool()> hold, std::function<void()> announce)
{
    hold_ = std::move(hold);
    announce_ = std::move(announce);
}

void Termination::request()
{
    requested_ = true;
    setUnattendedEnd(true);
    closeBoxes();
    if (finished_)
        return;
    if (hold_ && hold_()) {
        if (!announced_ && announce_)
            announce_();
        announced_ = true;
        return;
    }
    finished_ = true;
    if (mainWindow_)
        mainWindow_->close();
    if (quit_)
        quit_();
}

void Termination::release()
{
    if (requested_ && !finished_)
        request();
}

void Termination::closeBoxes()
{
    // Topmost first; a window that refuses to close (a running transfer) stops it.
    for (int guard = 0; guard < 16; ++guard) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal)
            break;
        modal->close();
        if (modal->isVisible())
            break;
    }
}

} // namespace ui

#include "moc_application.cpp"

#include "ui/application.h"

#include "ui/dialogs.h"

#include <exception>

namespace ui {

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
    setApplicationName(QString::fromLatin1(Title));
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

} // namespace ui

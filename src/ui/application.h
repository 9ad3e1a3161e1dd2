#pragma once

#include <QApplication>

namespace ui {

class Dialogs;

// The application object. An exception that escapes an event handler is
// shown in a box captioned with the program title, and the program goes on.
class Application : public QApplication {
    Q_OBJECT
public:
    static constexpr const char* Title = "TQRX4-PC";

    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // Null: the standard dialogs.
    void setDialogs(Dialogs* dialogs) { dialogs_ = dialogs; }

    // Delivers `event` through `app`'s own QApplication::notify and turns an
    // escaping exception into an error box; returns false then.
    static bool guardedNotify(QApplication* app, QObject* receiver, QEvent* event,
                              Dialogs& dialogs);

private:
    Dialogs* dialogs_ = nullptr;
};

} // namespace ui

#pragma once

#include <QApplication>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace ui
{

class Dialogs;

// The layout was drawn for Windows fonts. Where those are missing (a Linux
// desktop) the narrow dialog fonts are drawn with Arial's widths (Liberation
// Sans) rather than the wider default sans, so captions fit as drawn. Called
// by Application; tests that measure widgets call it too.
void installFontSubstitutes();

// The application object. An exception that escapes an event handler is
// shown in a box captioned with the program title, and the program goes on.
class Application : public QApplication
{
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

// Ends the program on a termination signal the way closing the main window
// does (options saved, measurement file closed with its lines). Boxes and
// questions open at the time are closed, and boxes opened while closing do
// not wait for a user. While `hold` says so (a firmware transfer), the end
// waits until release() is called, and `announce` tells the user once.
class Termination : public QObject
{
    Q_OBJECT
  public:
    Termination(QWidget* mainWindow, std::function<void()> quit);

    void setHold(std::function<bool()> hold, std::function<void()> announce);

    // One termination signal; a repeated one closes whatever box opened since.
    void request();
    // The reason to hold has gone: ends now if a signal came meanwhile.
    void release();

    bool requested() const { return requested_; }

  private:
    void closeBoxes();

    QPointer<QWidget> mainWindow_;
    std::function<void()> quit_;
    std::function<bool()> hold_;
    std::function<void()> announce_;
    bool requested_ = false;
    bool announced_ = false;
    bool finished_ = false;
};

} // namespace ui

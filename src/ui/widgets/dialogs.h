#pragma once

#include <QString>

#include <deque>
#include <functional>

class QWidget;
class QPrinter;

// Every modal box and file dialog of the windows goes through this, so tests
// can answer them without a user.
namespace ui
{

class Dialogs
{
  public:
    enum class Icon { Information, Warning, Question, Error };
    virtual ~Dialogs() = default;

    // A modal message box. With `okCancel` it has OK and Cancel buttons and
    // returns true for OK; otherwise it has one OK button and returns true.
    virtual bool message(QWidget* parent, Icon icon, const QString& caption, const QString& text,
                         bool okCancel = false) = 0;
    // A modal box with one OK button that does not wait: it returns at once
    // and `closed` runs once the user has closed the box. For boxes opened
    // while reports flow, which a nested wait would hold up.
    virtual void notify(QWidget* parent, Icon icon, const QString& caption, const QString& text,
                        std::function<void()> closed) = 0;
    // Returns the chosen path, or an empty string when the user cancelled.
    // It does not ask about an existing file: choosing the measurement file
    // appends to it; everything else asks through saveFileNameAskingToReplace.
    // `selectedFilter`, when given, receives the filter the user chose.
    virtual QString saveFileName(QWidget* parent, const QString& filter,
                                 QString* selectedFilter = nullptr) = 0;
    virtual QString openFileName(QWidget* parent, const QString& filter) = 0;
    // The printer setup dialog (printer, paper, margins); returns false when
    // cancelled.
    virtual bool printerSetup(QWidget* parent, QPrinter& printer) = 0;
};

// Boxes shown through Dialogs::notify one after another, in the order
// asked: each opens once the one before it is closed, so they read as the
// events they tell of came.
class NoticeQueue
{
  public:
    explicit NoticeQueue(Dialogs& dialogs) : dialogs_(dialogs) {}
    void show(QWidget* parent, Dialogs::Icon icon, const QString& caption, const QString& text,
              std::function<void()> closed = {});
    bool showing() const { return showing_; }

  private:
    struct Notice {
        QWidget* parent;
        Dialogs::Icon icon;
        QString caption, text;
        std::function<void()> closed;
    };
    void showNext();

    Dialogs& dialogs_;
    std::deque<Notice> waiting_;
    bool showing_ = false;
};

// The path to save into, completed by `complete` (an extension added, say),
// or empty when the user cancelled. Before an existing file is replaced the
// user is asked; declining opens the file dialog again. A path that may not
// be written (core::replaceable(), or the reason `refuse` gives, such
// as a file the window reads) is told, and the file dialog opens again.
// `selectedFilter` as for Dialogs::saveFileName, set before `complete` runs.
QString saveFileNameAskingToReplace(Dialogs& dialogs, QWidget* parent, const QString& filter,
                                    const std::function<QString(const QString&)>& complete,
                                    const std::function<QString(const QString&)>& refuse = {},
                                    QString* selectedFilter = nullptr);
// A completion for it: `suffix` (".csv") added to a name that has none.
std::function<QString(const QString&)> addingSuffixIfNone(const QString& suffix);

// Real Qt dialogs (QMessageBox, QFileDialog, QPrintDialog). Once the
// program is ending on a termination signal (unattendedEnd()), no box waits
// for a user: its text goes to the standard error output, a box answers OK,
// a question Cancel and a file dialog is cancelled.
Dialogs& standardDialogs();

void setUnattendedEnd(bool ending);
bool unattendedEnd();
// Answers every box with OK and cancels every file and printer dialog, for
// runs without a user (benchmarks, fuzzing).
Dialogs& silentDialogs();

} // namespace ui

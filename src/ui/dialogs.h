#pragma once

#include <QString>

class QWidget;
class QPrinter;

// Every modal box and file dialog of the windows goes through this, so tests
// can answer them without a user.
namespace ui {

class Dialogs {
public:
    enum class Icon { Information, Warning, Question, Error };
    virtual ~Dialogs() = default;

    // A modal message box. With `okCancel` it has OK and Cancel buttons and
    // returns true for OK; otherwise it has one OK button and returns true.
    virtual bool message(QWidget* parent, Icon icon, const QString& caption, const QString& text,
                         bool okCancel = false) = 0;
    // Returns the chosen path, or an empty string when the user cancelled.
    virtual QString saveFileName(QWidget* parent, const QString& filter) = 0;
    virtual QString openFileName(QWidget* parent, const QString& filter) = 0;
    // The printer setup dialog (printer, paper, margins); returns false when
    // cancelled.
    virtual bool printerSetup(QWidget* parent, QPrinter& printer) = 0;
};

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

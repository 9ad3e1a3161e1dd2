#pragma once

#include <QDialog>
#include <QLocale>

class QLabel;
class QPushButton;
class QTextEdit;

// The About window: program name and version, what it is for, the maker,
// and the log file to send with a question.
class TForm2 : public QDialog
{
    Q_OBJECT
  public:
    explicit TForm2(QWidget* parent = nullptr);

    void btn_CloseClick();

    // The program's version with the decimal separator of `locale` ("1.10",
    // "1,10"), as this window, the main window's caption and --version show it.
    static QString versionText(const QLocale& locale);

    QTextEdit* Info = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Image2 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QLabel* LabelLogCaption = nullptr;
    QLabel* LabelLogFile = nullptr; // its path, selectable to copy
    QPushButton* btn_Close = nullptr;
};

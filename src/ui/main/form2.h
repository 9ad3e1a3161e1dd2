#pragma once

#include <QDialog>
#include <QLocale>

class QLabel;
class QPushButton;
class QTextEdit;

// The About window: program name and version, what it is for, the maker.
class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);

    void btn_CloseClick();

    // The version as this window shows it, e.g. "1.1".
    static QString versionText(const QLocale& locale);

    QTextEdit* Info = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Image2 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QPushButton* btn_Close = nullptr;
};

#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class QTextEdit;

// The About window: program name and version, what it is for, the maker.
class TForm2 : public QDialog {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);

    void btn_CloseClick();

    QTextEdit* Info = nullptr;
    QLabel* Image1 = nullptr;
    QLabel* Image2 = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* Label2 = nullptr;
    QLabel* Label3 = nullptr;
    QPushButton* btn_Close = nullptr;
};

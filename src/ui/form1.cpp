// Main window shell. (Minimal until the shell area lands.)
#include "ui/form1.h"

#include "ui/dialogs.h"

#include <QCloseEvent>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

// Builds the main window and ties its life to the saved options. The constructor picks the
// dialogs, creates four tab pages, calls a build method for each one and runs FormCreate last, so
// loadOptions starts when the build methods are done. Closing the window goes through closeEvent
// to FormClose, which saves the options.
TForm1::TForm1(const ui::AppContext& context, QWidget* parent)
    : QWidget(parent), context_(context)
{
    dialogs_ = context_.dialogs ? context_.dialogs : &ui::standardDialogs();
    hid_ = context_.mainHid;
    PageControl1 = new QTabWidget(this);
    // Created without a parent: addTab hands each page to the tab widget, which then owns and
    // deletes it.
    TabSheet_Meas = new QWidget;
    TabSheet_Chart = new QWidget;
    TabSheet_Acq = new QWidget;
    TabSheet_InSettings = new QWidget;
    PageControl1->addTab(TabSheet_Meas, QStringLiteral("Measurement"));
    PageControl1->addTab(TabSheet_Chart, QStringLiteral("Chart"));
    PageControl1->addTab(TabSheet_Acq, QStringLiteral("Data acquisition"));
    PageControl1->addTab(TabSheet_InSettings, QStringLiteral("Device settings"));
    auto* l = new QVBoxLayout(this);
    l->addWidget(PageControl1);
    buildMeasurementPage(TabSheet_Meas);
    buildChartPage(TabSheet_Chart);
    buildAcquisitionPage(TabSheet_Acq);
    buildSettingsPage(TabSheet_InSettings);
    DisplayTimer = new QTimer(this);
    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::FormCreate() { loadOptions(); }
void TForm1::FormClose() { saveOptions(nullptr); }
void TForm1::btn_InfoClick() {}
void TForm1::btn_UpdateClick() {}
void TForm1::Button1Click() {}
void TForm1::PageControl1Change() {}
void TForm1::setSecondaryWindows(QWidget* about, QWidget* update)
{
    aboutWindow_ = about;
    updateWindow_ = update;
}
void TForm1::closeEvent(QCloseEvent* event)
{
    FormClose();
    event->accept();
}

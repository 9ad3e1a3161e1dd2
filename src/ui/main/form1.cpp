// Main window shell: layout, creation, closing and the few handlers that
// belong to no page.
#include "ui/main/form1.h"
#include "ui/main/form2.h"

#include "ui/main/link_health_indicator.h"
#include "ui/widgets/dialogs.h"
#include "ui/widgets/led.h"
#include "ui/widgets/placed_controls.h"

#include <QCloseEvent>
#include <QDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPalette>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>

#include <QComboBox>

#include <algorithm>

static void initResources()
{
    // The pictures live in a static library; make sure its resources are in.
    Q_INIT_RESOURCE(resources);
}

namespace
{

QLabel* placeLabel(QWidget* parent, const char* name, const QString& text, int x, int y)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->move(x, y);
    l->adjustSize();
    return l;
}

// The window's usual place, moved only as far as needed for the whole window
// to show on a screen too small for it there.
QPoint placeOnScreen(QPoint wanted, QSize client)
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return wanted;
    const QRect room = screen->availableGeometry();
    // Borders and the title bar the window manager adds around the client area.
    constexpr int kFrameWidth = 16;
    constexpr int kFrameHeight = 40;
    const int right = room.right() + 1 - client.width() - kFrameWidth;
    const int bottom = room.bottom() + 1 - client.height() - kFrameHeight;
    return {std::max(room.left(), std::min(wanted.x(), right)),
            std::max(room.top(), std::min(wanted.y(), bottom))};
}

} // namespace

TForm1::TForm1(const ui::AppContext& context, QWidget* parent) : QWidget(parent), context_(context)
{
    initResources();
    dialogs_ = context_.dialogs ? context_.dialogs : &ui::standardDialogs();
    confirmations_ = std::make_unique<ui::NoticeQueue>(*dialogs_);
    session_ = std::make_unique<core::MeterSession>();
    session_->setClock(context_.clock);
    hid_ = context_.mainHid;

    setObjectName(QStringLiteral("Form1"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);
    setFont(ui::pixelFont(QStringLiteral("MS Sans Serif"), 11));
    setFixedSize(652, 618);
    move(placeOnScreen(QPoint(790, 171), size()));

    Panel3 = new QFrame(this);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->setGeometry(0, 2, 649, 47);
    Panel3->setFrameShape(QFrame::StyledPanel);

    EditConnection = new QLineEdit(Panel3);
    EditConnection->setObjectName(QStringLiteral("EditConnection"));
    EditConnection->setGeometry(12, 12, 237, 24);
    EditConnection->setReadOnly(true);
    EditConnection->setFocusPolicy(Qt::NoFocus);
    EditConnection->setFont(ui::pixelFont(QStringLiteral("Tahoma"), 13));
    EditConnection->setAutoFillBackground(true);
    setConnectionText(QStringLiteral("Disconnected"), QColor(252, 147, 84));

    btn_Update = new QPushButton(QStringLiteral("Update"), Panel3);
    btn_Update->setObjectName(QStringLiteral("btn_Update"));
    btn_Update->setGeometry(488, 8, 84, 30);
    btn_Update->setToolTip(QStringLiteral("Updating the device firmware."));

    btn_Info = new QPushButton(QStringLiteral("Info"), Panel3);
    btn_Info->setObjectName(QStringLiteral("btn_Info"));
    btn_Info->setGeometry(576, 6, 65, 33);

    PageControl1 = new QTabWidget(this);
    PageControl1->setObjectName(QStringLiteral("PageControl1"));
    PageControl1->setGeometry(0, 48, 649, 545);
    PageControl1->setFont(ui::pixelFont(QStringLiteral("Tahoma"), 11));
    PageControl1->setIconSize(QSize(32, 32));
    struct Page {
        QWidget** field;
        const char* name;
        const char* caption;
        const char* icon;
    };
    const Page pages[] = {
        {&TabSheet_Meas, "TabSheet_Meas", "Measurement", ":/icons/tab_measurement.png"},
        {&TabSheet_Chart, "TabSheet_Chart", "Chart", ":/icons/tab_chart.png"},
        {&TabSheet_Acq, "TabSheet_Acq", "Data acquisition", ":/icons/tab_acquisition.png"},
        {&TabSheet_InSettings, "TabSheet_InSettings", "Device settings",
         ":/icons/tab_settings.png"},
    };
    for (const Page& p : pages) {
        auto* w = new QWidget;
        w->setObjectName(QString::fromLatin1(p.name));
        PageControl1->addTab(w, QIcon(QString::fromLatin1(p.icon)), QString::fromLatin1(p.caption));
        *p.field = w;
    }
    PageControl1->setCurrentWidget(TabSheet_Meas);

    Panel7 = new QFrame(this);
    Panel7->setObjectName(QStringLiteral("Panel7"));
    Panel7->setGeometry(0, 592, 652, 25);
    Panel7->setFrameStyle(QFrame::Box | QFrame::Plain);
    Panel7->setLineWidth(1);
    StatusBar_Status = placeLabel(Panel7, "StatusBar_Status", QStringLiteral("Status:"), 5, 4);
    Label_status = placeLabel(Panel7, "Label_status", QStringLiteral("---------"), 48, 4);
    Label_status->resize(290, Label_status->height());
    Label28 = placeLabel(Panel7, "Label28", QStringLiteral("Data acquisition:"), 533, 4);
    StatusBar_LedAcquistionON = new ui::Led(Panel7);
    StatusBar_LedAcquistionON->setObjectName(QStringLiteral("StatusBar_LedAcquistionON"));
    StatusBar_LedAcquistionON->setGeometry(625, 1, 20, 20);
    StatusBar_LedAcquistionON->setLit(false);
    StatusBar_LinkHealth = new ui::LinkHealthIndicator(Panel7);
    StatusBar_LinkHealth->setGeometry(342, 2, 186, 21);

    // Created before the pages so their builders can refer to it.
    DisplayTimer = new QTimer(this);
    DisplayTimer->setObjectName(QStringLiteral("DisplayTimer"));
    DisplayTimer->setInterval(50);
    connect(DisplayTimer, &QTimer::timeout, this, &TForm1::DisplayTimerTimer);

    buildMeasurementPage(TabSheet_Meas);
    buildChartPage(TabSheet_Chart);
    buildAcquisitionPage(TabSheet_Acq);
    buildSettingsPage(TabSheet_InSettings);

    if (!ListBox1) {
        ListBox1 = new QListWidget(TabSheet_Meas);
        ListBox1->setObjectName(QStringLiteral("ListBox1"));
        ListBox1->hide();
    }

    connect(btn_Info, &QPushButton::clicked, this, &TForm1::btn_InfoClick);
    connect(btn_Update, &QPushButton::clicked, this, &TForm1::btn_UpdateClick);
    // Connected only now, so building the pages sends nothing.
    connect(PageControl1, &QTabWidget::currentChanged, this, &TForm1::PageControl1Change);

    DisplayTimer->start();
    FormCreate();
}

TForm1::~TForm1()
{
    DisplayTimer->stop();
    // Stop the readers while the controls ShowRead touches still exist.
    useDevice(nullptr);
    IsConnected = 0;
    deviceList_.release();
}

void TForm1::FormCreate()
{
    setWindowTitle(QStringLiteral("TQRX4-PC ver. ") + TForm2::versionText(QLocale()));

    loadOptions();

    ComboB_ChartSamplingChange();
    Cb_ChartTimeWindowChange();

    if (ComboBox_ModbusAddr && ComboBox_ModbusAddr->count() == 0) {
        for (int a = 1; a <= 247; ++a)
            ComboBox_ModbusAddr->addItem(QString::number(a));
        ComboBox_ModbusAddr->setCurrentIndex(0);
    }

    // No rescan here: the controller raises its first notice once the loop runs.
    if (hid_)
        connect(hid_, &hid::HidController::deviceChange, this,
                &TForm1::JvHidDeviceController1DeviceChange);
}

void TForm1::FormClose()
{
    QString error;
    if (!saveOptions(&error))
        dialogs().message(this, ui::Dialogs::Icon::Error, QStringLiteral("TQRX4-PC"), error);
}

void TForm1::closeEvent(QCloseEvent* event)
{
    // The program ends: no line is taken from here on, so what was recorded
    // is written or reported now, and no box opened below leaves lines behind
    // that the end would give up without a word.
    closing_ = true;
    finishMeasurementFile();
    FormClose();
    event->accept();
}

void TForm1::setSecondaryWindows(QWidget* about, QWidget* update)
{
    aboutWindow_ = about;
    updateWindow_ = update;
}

static void showModal(QWidget* window)
{
    if (!window)
        return;
    if (auto* dialog = qobject_cast<QDialog*>(window)) {
        dialog->exec();
        return;
    }
    window->setWindowModality(Qt::ApplicationModal);
    window->show();
}

void TForm1::btn_InfoClick()
{
    showModal(aboutWindow_);
}

void TForm1::btn_UpdateClick()
{
    showModal(updateWindow_);
}

void TForm1::Button1Click()
{
    dialogs().message(this, ui::Dialogs::Icon::Information, QStringLiteral("Tips for chart"),
                      QStringLiteral("Left mouse button: drag from left top corner to bottom "
                                     "right corner for zoom, and from bottom right corner to "
                                     "left top corner for un-zoom.\n"
                                     "Righ mouse button: move the chart (left/right/up/down)."));
}

void TForm1::PageControl1Change()
{
    // The device is told whether the settings page is in front; it gets the
    // flag alone, the code byte being overwritten by it.
    CommandByte[0] = 51;
    CommandByte[0] = PageControl1->currentWidget() == TabSheet_InSettings ? 0 : 1;
    SendData(CommandByte, 1);
}

#include "moc_form1.cpp"

#include "ui/main/form2.h"

#include "ui/widgets/placed_controls.h"

#include <QLabel>
#include <QLocale>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QTextEdit>

static void initAboutResources()
{
    Q_INIT_RESOURCE(resources);
}

namespace
{

QLabel* makerLabel(QWidget* parent, const char* name, const QString& text, int x, int y, int w)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setGeometry(x, y, w, 15);
    l->setFont(ui::pixelFont(QStringLiteral("Calibri"), 13));
    return l;
}

QLabel* picture(QWidget* parent, const char* name, const QString& file, const QRect& rect)
{
    auto* l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setGeometry(rect);
    l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    l->setPixmap(QPixmap(file));
    return l;
}

} // namespace

TForm2::TForm2(QWidget* parent) : QDialog(parent)
{
    initAboutResources();
    setObjectName(QStringLiteral("Form2"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("About program"));
    QFont base(QStringLiteral("MS Sans Serif"));
    base.setStyleHint(QFont::SansSerif);
    base.setPixelSize(11);
    setFont(base);
    setFixedSize(483, 234);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    setAutoFillBackground(true);

    Info = new QTextEdit(this);
    Info->setObjectName(QStringLiteral("Info"));
    Info->setGeometry(8, 8, 321, 105);
    Info->setFrameShape(QFrame::NoFrame);
    Info->setReadOnly(true);
    Info->setFont(ui::pixelFont(QStringLiteral("Calibri"), 13));
    Info->setLineWrapMode(QTextEdit::WidgetWidth);

    Image1 =
        picture(this, "Image1", QStringLiteral(":/icons/about_logo.png"), QRect(344, 24, 129, 81));
    Image2 =
        picture(this, "Image2", QStringLiteral(":/icons/about_picture.png"), QRect(8, 120, 81, 81));
    Label1 = makerLabel(this, "Label1", QStringLiteral("Maker name"), 104, 128, 158);
    Label2 = makerLabel(this, "Label2", QStringLiteral("www.example.com"), 104, 144, 139);
    Label3 = makerLabel(this, "Label3", QStringLiteral("info@example.com"), 104, 160, 154);

    btn_Close = new QPushButton(QStringLiteral("Close"), this);
    btn_Close->setObjectName(QStringLiteral("btn_Close"));
    btn_Close->setGeometry(192, 200, 89, 29);
    connect(btn_Close, &QPushButton::clicked, this, &TForm2::btn_CloseClick);

    // Filled once here; later showings show the same text.
    const QString version = versionText(QLocale());
    const QStringList lines = {
        QStringLiteral("TQRX4-PC") + QStringLiteral("  version:  ") + version,
        QStringLiteral(" "),
        QStringLiteral("TQRX4-PC is used to configure and read measurements"
                       "                          "
                       "from TQ-RX4 device (dedicated for rotary torque sensors.)"),
        QStringLiteral(" "),
    };
    for (const QString& line : lines)
        Info->append(line);
}

void TForm2::btn_CloseClick()
{
    close();
}

QString TForm2::versionText(const QLocale& locale)
{
    // The project's version, which the package and the manual page carry too.
    static constexpr char ProgramVersion[] = TQRX4_VERSION;
    return QString::fromLatin1(ProgramVersion).replace(QLatin1Char('.'), locale.decimalPoint());
}

#include "moc_form2.cpp"

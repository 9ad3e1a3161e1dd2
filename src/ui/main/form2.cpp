/*
 * Builds a fixed-size About window from absolute pixel positions, without layout objects. The
 * constructor does nearly all the work: it registers the embedded resources, places the texts and
 * pictures, measures the log file's path, and derives the window's width and the button's place
 * from that measurement. The order therefore matters from the log labels down to the button. The
 * version text is made by a static function that needs no window.
 */
#include "ui/main/form2.h"

#include "core/log/log_file.h"
#include "ui/widgets/placed_controls.h"

#include <QDir>
#include <QLabel>
#include <QLocale>
#include <QPalette>
#include <QPixmap>
#include <QPushButton>
#include <QTextEdit>

#include <algorithm>

// Stands outside the namespace below because Q_INIT_RESOURCE declares the resource function it
// calls, and that has to resolve at global scope.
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

// The pixmap is not scaled: it starts at the top left corner of `rect`, and whatever exceeds the
// rectangle is cut off.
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
    // CustomizeWindowHint turns the default decorations off, so the window asks just for those
    // listed here.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QStringLiteral("About program"));
    QFont base(QStringLiteral("MS Sans Serif"));
    base.setStyleHint(QFont::SansSerif);
    base.setPixelSize(11);
    setFont(base);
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

    // The file this run writes, else where it would write: whole, however
    // long the path, so it can be copied into a mail.
    QString logFile = core::LogFile::installedPath();
    if (logFile.isEmpty())
        logFile = core::logFilePath();
    LabelLogCaption = makerLabel(this, "LabelLogCaption", QStringLiteral("Log file:"), 8, 206, 0);
    // Created with width 0 and sized now, because sizeHint() depends on the font that makerLabel
    // has set.
    LabelLogCaption->resize(LabelLogCaption->sizeHint().width(), 15);
    // right() is the last pixel inside the label, so +7 leaves six free: a caption 50 wide at x 8
    // ends at 57, and the path starts at 64.
    const int pathX = LabelLogCaption->geometry().right() + 7;
    LabelLogFile =
        makerLabel(this, "LabelLogFile", QDir::toNativeSeparators(logFile), pathX, 206, 0);
    LabelLogFile->resize(LabelLogFile->sizeHint().width(), 15);
    LabelLogFile->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    LabelLogFile->setCursor(Qt::IBeamCursor);
    LabelLogFile->setToolTip(LabelLogFile->text());
    // A long path widens the window instead of being cut: if it ends at pixel 500 the width is
    // 509, with eight pixels free on the right. 483 is the least width.
    const int width = std::max(483, LabelLogFile->geometry().right() + 9);
    setFixedSize(width, 262);

    btn_Close = new QPushButton(QStringLiteral("Close"), this);
    btn_Close->setObjectName(QStringLiteral("btn_Close"));
    // Half of the extra width moves the button, so it keeps its place relative to the middle: at
    // width 583 its x is 192 + 50 = 242.
    btn_Close->setGeometry(192 + (width - 483) / 2, 228, 89, 29);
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
    // Replaces each dot, not just the first, so a version of three parts gets the locale's
    // separator twice.
    return QString::fromLatin1(ProgramVersion).replace(QLatin1Char('.'), locale.decimalPoint());
}

#include "moc_form2.cpp"

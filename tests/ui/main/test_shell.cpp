/*
 * Exercises the main window, the About window and the application's exception guard through real
 * Qt widgets, with a fake dialog recorder standing in for message boxes. Tests build a form from
 * an AppContext holding the recorder and a config path, drive it by clicks, close() or hand-made
 * events, then read back widget state, recorded messages or the file on disk. The default locale
 * is process-wide state, so it has to be set before a window is built and put back afterwards.
 * Modal showings block the caller, so their closing must be queued before the click that opens
 * them.
 */
#include "ui/main/application.h"
#include "ui/main/form1.h"
#include "ui/main/form2.h"

#include "support/fakes.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTimer>
#include <QTimerEvent>
#include <gtest/gtest.h>

#include <stdexcept>

#include <sys/stat.h>

namespace
{

using testing_fakes::FakeDialogs;

// Restores the default locale, which other tests rely on.
class LocaleScope
{
  public:
    // QLocale() yields the current default, so it has to be captured in the initializer, before
    // the body replaces it.
    explicit LocaleScope(const QLocale& l) : saved_(QLocale()) { QLocale::setDefault(l); }
    ~LocaleScope() { QLocale::setDefault(saved_); }

  private:
    QLocale saved_;
};

// Member order matters: members are destroyed in reverse, so the form goes first, while the
// recorder it was given by pointer and the directory of its config path still exist.
struct Window {
    QTemporaryDir dir;
    FakeDialogs dialogs;
    std::unique_ptr<TForm1> form;
    Window()
    {
        ui::AppContext ctx;
        ctx.dialogs = &dialogs;
        // The directory is new and empty, so the form starts with no options file.
        ctx.configPath = dir.filePath(QStringLiteral("config.ini"));
        form = std::make_unique<TForm1>(ctx);
    }
};

TEST(Shell, CaptionShowsVersionWithTwoDecimalsInTheUsersSeparator)
{
    const struct {
        QLocale locale;
        const char* caption;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "TQRX4-PC ver. 1.10"},
        {QLocale(QLocale::Polish), "TQRX4-PC ver. 1,10"},
    };
    for (const auto& c : cases) {
        // Declared before the window so the locale is in force while the caption is built, and
        // restored only after the window is gone.
        LocaleScope scope(c.locale);
        Window w;
        EXPECT_EQ(w.form->windowTitle(), QString::fromLatin1(c.caption));
    }
}

// Its usual place (790, 171) would put most of it off a small screen.
TEST(Shell, WholeWindowShowsOnASmallScreen)
{
    Window w;
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    // At 790 + 652 = 1442 pixels or more the window would fit at its usual place, and the checks
    // below would prove nothing.
    ASSERT_LT(room.width(), 790 + 652) << "the test needs a screen narrower than that";
    // QRect::right() is left + width - 1, hence the + 1: on an 800 pixel wide area starting at 0,
    // right() is 799 and the window may end at 800.
    EXPECT_LE(w.form->x() + w.form->width(), room.right() + 1);
    EXPECT_GE(w.form->x(), room.left());
    EXPECT_GE(w.form->y(), room.top());
}

TEST(Shell, StartsOnMeasurementPageWithTimerRunningAndModbusListFilled)
{
    Window w;
    EXPECT_EQ(w.form->PageControl1->currentWidget(), w.form->TabSheet_Meas);
    EXPECT_EQ(w.form->PageControl1->count(), 4);
    EXPECT_EQ(w.form->PageControl1->tabText(3), QStringLiteral("Device settings"));
    auto* timer = w.form->findChild<QTimer*>(QStringLiteral("DisplayTimer"));
    ASSERT_NE(timer, nullptr);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(timer->interval(), 50);
    // The list is checked only when the form has this combo box; a null pointer skips the block.
    if (w.form->ComboBox_ModbusAddr) {
        // Entry i shows address i + 1, so index 0 reads 1 and index 246 reads 247.
        ASSERT_EQ(w.form->ComboBox_ModbusAddr->count(), 247);
        EXPECT_EQ(w.form->ComboBox_ModbusAddr->itemText(0), QStringLiteral("1"));
        EXPECT_EQ(w.form->ComboBox_ModbusAddr->itemText(246), QStringLiteral("247"));
    }
    EXPECT_EQ(w.form->EditConnection->text(), QStringLiteral("Disconnected"));
    EXPECT_EQ(w.form->EditConnection->palette().color(QPalette::Base), QColor(252, 147, 84));
    EXPECT_TRUE(w.dialogs.messages.empty());
}

TEST(Shell, FailedOptionsWriteIsReportedAndTheWindowStillCloses)
{
    FakeDialogs dialogs;
    ui::AppContext ctx;
    ctx.dialogs = &dialogs;
    // A directory cannot be written as a file.
    QTemporaryDir dir;
    ctx.configPath = dir.path();
    TForm1 form(ctx);
    form.show();
    EXPECT_TRUE(form.close());
    EXPECT_FALSE(form.isVisible());
    // ASSERT rather than EXPECT, because indexing messages[0] below needs an entry.
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_EQ(dialogs.messages[0].icon, ui::Dialogs::Icon::Error);
    EXPECT_EQ(dialogs.messages[0].caption, QStringLiteral("TQRX4-PC"));
    EXPECT_TRUE(dialogs.messages[0].text.contains(QDir::toNativeSeparators(dir.path())))
        << dialogs.messages[0].text.toStdString();
}

// A config.ini made read-only pins the options: closing leaves it as it is
// (same bytes, same file) and says once that the options were not saved.
TEST(Shell, ReadOnlyOptionsFileIsLeftAloneAndTheUserIsToldOnce)
{
    FakeDialogs dialogs;
    QTemporaryDir dir;
    const QString config = dir.filePath(QStringLiteral("config.ini"));
    // Written and read back without the Text flag, so the CRLF endings take part in the byte
    // comparison.
    const QByteArray before = "[Options]\r\nSampling=3\r\nChartSeries2=1\r\n";
    {
        QFile f(config);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(before);
    }
    ASSERT_TRUE(
        QFile::setPermissions(config, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
    // Matching bytes alone would not reveal a file swapped for an identical copy; the inode number
    // does.
    const auto inodeOf = [&] {
        struct stat st {
        };
        ::stat(QFile::encodeName(config).constData(), &st);
        return st.st_ino;
    };
    const auto inode = inodeOf();
    ui::AppContext ctx;
    ctx.dialogs = &dialogs;
    ctx.configPath = config;
    {
        // The inner scope destroys the form before the checks, so a write made during destruction
        // would be noticed too.
        TForm1 form(ctx);
        EXPECT_EQ(form.ComboB_ChartSampling->currentIndex(), 3);
        // Moves the choice off the stored 3, so saving it would alter the file.
        form.ComboB_ChartSampling->setCurrentIndex(1);
        form.show();
        EXPECT_TRUE(form.close());
    }
    ASSERT_EQ(dialogs.messages.size(), 1u);
    EXPECT_TRUE(dialogs.messages[0].text.contains(QLatin1String("not saved")))
        << dialogs.messages[0].text.toStdString();
    EXPECT_TRUE(dialogs.messages[0].text.contains(QLatin1String("read-only")));
    QFile f(config);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), before);
    EXPECT_EQ(inodeOf(), inode) << "the file was replaced";
}

QString expectedAboutText(const QString& version)
{
    return QStringLiteral("TQRX4-PC  version:  ") + version +
           QStringLiteral("\n \nTQRX4-PC is used to configure and read measurements") +
           QString(26, QLatin1Char(' ')) +
           QStringLiteral("from TQ-RX4 device (dedicated for rotary torque sensors.)\n ");
}

// Ends the next modal showing with `close`, or with reject() as a last
// resort so a broken close cannot hang the run.
void closeSoon(TForm2& about, const std::function<void()>& close, bool* closedByUs)
{
    // Must be called before the click that opens the window: the zero timer fires only once an
    // event loop runs, here the modal one. The callback is copied into the lambda, but closedByUs
    // is a bare pointer and has to outlive the showing.
    QTimer::singleShot(0, &about, [&about, close, closedByUs] {
        *closedByUs = about.isVisible() && about.isModal();
        close();
        if (about.isVisible()) {
            *closedByUs = false;
            // The flag is cleared first, so the test fails even though the showing ends.
            about.reject();
        }
    });
}

TEST(About, InfoButtonShowsAboutModallyAndTheTextStaysTheSame)
{
    LocaleScope scope(QLocale(QLocale::English, QLocale::UnitedStates));
    Window w;
    TForm2 about;
    w.form->setSecondaryWindows(&about, nullptr);
    EXPECT_EQ(about.Info->toPlainText(), expectedAboutText(QStringLiteral("1.10")));

    bool closed = false;
    closeSoon(
        about, [&] { about.btn_Close->click(); }, &closed);
    w.form->btn_Info->click();
    EXPECT_TRUE(closed) << "Close button did not end the showing";

    // Showing the same object a second time also checks that closing it leaves it reusable.
    closeSoon(
        about, [&] { about.close(); }, &closed);
    w.form->btn_Info->click();
    EXPECT_TRUE(closed) << "the caption bar's close did not end the showing";

    EXPECT_EQ(about.Info->toPlainText(), expectedAboutText(QStringLiteral("1.10")));
}

TEST(About, VersionUsesTheUsersDecimalSeparator)
{
    LocaleScope scope(QLocale(QLocale::Polish));
    TForm2 about;
    EXPECT_EQ(about.Info->toPlainText(), expectedAboutText(QStringLiteral("1,10")));
}

TEST(ApplicationErrors, EscapingExceptionShowsBoxAndDeliveryGoesOn)
{
    FakeDialogs dialogs;
    QTimer timer;
    int calls = 0;
    QObject::connect(&timer, &QTimer::timeout, [&calls] {
        ++calls;
        if (calls == 1)
            throw std::runtime_error("Disk full");
        if (calls == 2)
            throw 42;
    });
    // The interval, 1000 seconds, keeps the timer from firing by itself during the test; starting
    // it is still needed to obtain a timer id.
    timer.start(1000000);
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    for (int i = 0; i < 3; ++i) {
        // QTimer emits timeout only for an event carrying its own id, so each pass runs the lambda
        // once: first a std::exception, then an int, then a normal return.
        QTimerEvent tick(timer.timerId());
        ui::Application::guardedNotify(app, &timer, &tick, dialogs);
    }
    EXPECT_EQ(calls, 3);
    // Three deliveries give two boxes, as the third throws nothing.
    ASSERT_EQ(dialogs.messages.size(), 2u);
    EXPECT_EQ(dialogs.messages[0].caption, QStringLiteral("TQRX4-PC"));
    EXPECT_EQ(dialogs.messages[0].text, QStringLiteral("Disk full"));
    EXPECT_EQ(dialogs.messages[1].caption, QStringLiteral("TQRX4-PC"));
    // An int carries no message text, so the second box is expected with an empty one.
    EXPECT_EQ(dialogs.messages[1].text, QString());
}

} // namespace

#ifdef QT_WIDGETS_LIB
#include "ui/main/application.h"

#include <QApplication>
#endif
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace
{

// Each test starts as in a fresh process. A test that ended the
// application's loop (QCoreApplication::exit, as the recorder does when it
// finishes) leaves Qt refusing every later loop: a modal box or dialog
// would return at once. Running the application's loop once clears that.
class FreshEventLoop : public ::testing::EmptyTestEventListener
{
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(0); });
        QCoreApplication::exec();
    }
};

} // namespace

// Every test program gets an application object, so Qt timers, queued
// connections and (where linked) widgets work; GUI runs use offscreen.
int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The programs the tests start log into a folder of the run, not the user's.
    const QTemporaryDir logFolder;
    if (!qEnvironmentVariableIsSet("TQRX4_LOG_DIR") && logFolder.isValid())
        qputenv("TQRX4_LOG_DIR", QFile::encodeName(logFolder.path()));
    ::testing::InitGoogleTest(&argc, argv);
#ifdef QT_WIDGETS_LIB
    QApplication app(argc, argv);
    ui::installFontSubstitutes(); // the fonts the program draws with
#else
    QCoreApplication app(argc, argv);
#endif
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshEventLoop);
    return RUN_ALL_TESTS();
}

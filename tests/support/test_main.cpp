#ifdef QT_WIDGETS_LIB
#include <QApplication>
#include <QWidget>
#endif
#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#ifdef QT_WIDGETS_LIB
namespace
{

// Each test starts as in a fresh process: no window an earlier test left
// open (a box, a modal window) answers for it or stands in its way.
class CloseLeftoverWindows : public ::testing::EmptyTestEventListener
{
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible())
                w->close();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
};

} // namespace
#endif

// Every test program gets an application object, so Qt timers, queued
// connections and (where linked) widgets work; GUI runs use offscreen.
int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
#ifdef QT_WIDGETS_LIB
    QApplication app(argc, argv);
    ::testing::UnitTest::GetInstance()->listeners().Append(new CloseLeftoverWindows);
#else
    QCoreApplication app(argc, argv);
#endif
    return RUN_ALL_TESTS();
}

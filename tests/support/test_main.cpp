#ifdef QT_WIDGETS_LIB
#include "ui/application.h"

#include <QApplication>
#endif
#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

// Every test program gets an application object, so Qt timers, queued
// connections and (where linked) widgets work; GUI runs use offscreen.
int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
#ifdef QT_WIDGETS_LIB
    QApplication app(argc, argv);
    ui::installFontSubstitutes(); // the fonts the program draws with
#else
    QCoreApplication app(argc, argv);
#endif
    return RUN_ALL_TESTS();
}

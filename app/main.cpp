#include "ui/form1.h"

#include <QApplication>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TQRX4-PC"));
    ui::AppContext ctx;
    TForm1 w(ctx);
    w.show();
    return app.exec();
}

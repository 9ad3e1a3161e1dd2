#include "ui/widgets/led.h"

#include <QPainter>
#include <QRadialGradient>

namespace ui
{

Led::Led(QWidget* parent, QColor litColour, QColor unlitColour)
    : QWidget(parent), lit_colour_(litColour), unlit_colour_(unlitColour)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void Led::setLit(bool lit)
{
    // The display refresh sets lamps 20 times a second; repaint only on change.
    if (lit == lit_)
        return;
    lit_ = lit;
    update();
}

void Led::setAlert(bool alert)
{
    if (alert == alert_)
        return;
    alert_ = alert;
    update();
}

void Led::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const int d = qMin(width(), height()) - 2;
    const QRectF r((width() - d) / 2.0, (height() - d) / 2.0, d, d);
    QColor base = alert_ ? kAlertColour : lit_ ? lit_colour_ : unlit_colour_;
    // A disabled lamp tells nothing sure: its state shows in grey.
    if (!isEnabled()) {
        const int g = qGray(base.rgb());
        base = QColor(g, g, g);
    }
    QRadialGradient g(r.center() - QPointF(d / 5.0, d / 5.0), d / 1.5);
    g.setColorAt(0, base.lighter(lit_ || alert_ ? 170 : 130));
    g.setColorAt(1, base);
    p.setPen(QPen(QColor(60, 60, 60), 1));
    p.setBrush(g);
    p.drawEllipse(r);
}

} // namespace ui

#include "moc_led.cpp"

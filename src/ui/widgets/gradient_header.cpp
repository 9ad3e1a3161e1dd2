/*
 * Paints a caption over a left-to-right colour gradient. The setters store new values and schedule
 * a repaint, and paintEvent draws from those stored fields.
 */
#include "ui/widgets/gradient_header.h"

#include <QLinearGradient>
#include <QPainter>

namespace ui
{

GradientHeader::GradientHeader(const QString& text, QWidget* parent, QColor from, QColor to,
                               QColor textColour, int fontPixels)
    : QWidget(parent), text_(text), from_(from), to_(to), text_colour_(textColour)
{
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(fontPixels);
    f.setBold(true);
    setFont(f);
}

QSize GradientHeader::sizeHint() const
{
    // The 16 pixels are the 8-pixel margins that paintEvent leaves on both sides of the text, so a
    // caption 100 pixels wide asks for a width of 116.
    return {fontMetrics().horizontalAdvance(text_) + 16, fontMetrics().height() + 10};
}

void GradientHeader::setText(const QString& text)
{
    if (text == text_)
        return;
    text_ = text;
    update();
}

void GradientHeader::setColours(QColor from, QColor to)
{
    from_ = from;
    to_ = to;
    update();
}

void GradientHeader::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QLinearGradient g(0, 0, width(), 0);
    g.setColorAt(0, from_);
    g.setColorAt(1, to_);
    p.fillRect(rect(), g);
    p.setPen(text_colour_);
    p.drawText(rect().adjusted(8, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, text_);
}

} // namespace ui

#include "moc_gradient_header.cpp"

/*
 * Builds fonts sized in pixels and buttons at fixed coordinates; the style hint steers Qt to a
 * sans-serif face when the named family is missing.
 */
#include "ui/widgets/placed_controls.h"

#include <QPushButton>

namespace ui
{

QFont pixelFont(const QString& family, int pixels)
{
    QFont f(family);
    f.setStyleHint(QFont::SansSerif);
    f.setPixelSize(pixels);
    return f;
}

QPushButton* placedButton(QWidget* parent, const char* name, const QString& caption, int x, int y,
                          int w, int h)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(x, y, w, h);
    return b;
}

} // namespace ui

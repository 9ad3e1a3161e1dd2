#pragma once

#include <QFont>
#include <QString>

class QPushButton;
class QWidget;

namespace ui
{

// The windows are laid out in pixels, so their fonts are sized in pixels too.
QFont pixelFont(const QString& family, int pixels);

// A button at its place in a fixed layout, found by tests through `name`.
QPushButton* placedButton(QWidget* parent, const char* name, const QString& caption, int x, int y,
                          int w, int h = 24);

} // namespace ui

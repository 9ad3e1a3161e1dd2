/*
 * Declares a caption bar that keeps its text and colours as members and paints itself from them.
 */
#pragma once

#include <QColor>
#include <QWidget>

namespace ui
{

// A header bar with a horizontal colour gradient and a bold caption.
class GradientHeader : public QWidget
{
    Q_OBJECT
  public:
    explicit GradientHeader(const QString& text, QWidget* parent = nullptr,
                            QColor from = QColor(243, 192, 141), QColor to = QColor(205, 99, 20),
                            QColor textColour = Qt::white, int fontPixels = 16);

    QString text() const { return text_; }
    void setText(const QString& text);
    void setColours(QColor from, QColor to);
    QSize sizeHint() const override;
    // The minimum equals the preferred size, so a layout that honours it does not squeeze the bar
    // below the width of its caption.
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString text_;
    QColor from_, to_, text_colour_;
};

} // namespace ui

#pragma once

#include "ui/widgets/colours.h"
#include <QColor>
#include <QWidget>

namespace ui
{

// A round lamp: lit or not, in its own colours.
class Led : public QWidget
{
    Q_OBJECT
  public:
    explicit Led(QWidget* parent = nullptr, QColor litColour = QColor(0, 255, 0),
                 QColor unlitColour = QColor(0, 72, 0));

    bool isLit() const { return lit_; }
    void setLit(bool lit);
    QColor litColour() const { return lit_colour_; }
    QColor unlitColour() const { return unlit_colour_; }
    // An alert shows in the alert colour whatever the lit state, until cleared.
    void setAlert(bool alert);
    bool isAlert() const { return alert_; }
    static inline const QColor& kAlertColour = ui::kErrorColour;
    QSize sizeHint() const override { return {20, 20}; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool lit_ = false;
    bool alert_ = false;
    QColor lit_colour_;
    QColor unlit_colour_;
};

} // namespace ui

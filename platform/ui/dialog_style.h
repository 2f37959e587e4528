// The look every dialog window shares, on top of the desktop's style: a
// focus frame that can be seen at a glance, and group-box titles set into
// the top line of their frame.
#pragma once

#include <QProxyStyle>

namespace haldra::ui {

class DialogStyle : public QProxyStyle {
    Q_OBJECT

  public:
    DialogStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                            QPainter* painter, const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                         SubControl subControl, const QWidget* widget = nullptr) const override;
};

// Makes DialogStyle the application's style unless it already is.
void UseDialogStyle();

}  // namespace haldra::ui

/*
 * A proxy over the desktop style that redraws the focus frame and titled group boxes. For a titled
 * group box, subControlRect moves the label right and starts the frame at the label's vertical
 * middle. drawComplexControl then paints an etched frame clipped around the label and lets the
 * base style draw only the label. Every other element, control and rectangle passes to the base
 * style unchanged.
 */
#include "platform/ui/dialog_style.h"

#include <QApplication>
#include <QPainter>
#include <QStyleOption>

namespace haldra::ui {
namespace {

constexpr qreal kFocusPenWidth = 2.0;
constexpr int kTitleIndent = 8;
constexpr int kTitlePadding = 3;

}  // namespace

// The proxy wraps a new instance of the current style, found by name, so everything not overridden
// keeps the desktop look.
DialogStyle::DialogStyle() : QProxyStyle(QApplication::style()->name()) {}

void DialogStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                QPainter* painter, const QWidget* widget) const {
    if (element != PE_FrameFocusRect) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    // The desktop's frame is a faint tint that shows only after Tab; this
    // one is solid and shows whenever the control holds the focus.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setBrush(Qt::NoBrush);
    painter->setPen(QPen(option->palette.color(QPalette::Highlight), kFocusPenWidth));
    // The pen is centred on the path; insetting by half its width keeps the line inside
    // option->rect, so a rect from 0 to 100 gives a path from 1 to 99.
    const qreal inset = kFocusPenWidth / 2;
    painter->drawRoundedRect(QRectF(option->rect).adjusted(inset, inset, -inset, -inset), 2, 2);
    painter->restore();
}

void DialogStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                     QPainter* painter, const QWidget* widget) const {
    const auto* group = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    // Untitled group boxes and all other controls keep the base drawing.
    if (control != CC_GroupBox || !group || group->text.isEmpty()) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // An etched frame whose top line runs through the title, broken where
    // the title stands.
    const QRect title = subControlRect(CC_GroupBox, option, SC_GroupBoxLabel, widget)
                            .adjusted(-kTitlePadding, 0, kTitlePadding, 0);
    // Shrinking by 2 on the right and bottom keeps the light copy, shifted by 1, inside the box.
    const QRect frame =
        subControlRect(CC_GroupBox, option, SC_GroupBoxFrame, widget).adjusted(0, 0, -2, -2);
    painter->save();
    painter->setClipRegion(QRegion(group->rect).subtracted(title));
    painter->setBrush(Qt::NoBrush);
    painter->setPen(group->palette.color(QPalette::Mid));
    painter->drawRect(frame);
    painter->setPen(group->palette.color(QPalette::Light));
    // A dark line with a light one offset by a pixel gives the etched look.
    painter->drawRect(frame.translated(1, 1));
    painter->restore();
    // Only the label is passed on, so the base style does not draw its own frame over the etched
    // one.
    QStyleOptionGroupBox titleOnly = *group;
    titleOnly.subControls = SC_GroupBoxLabel;
    QProxyStyle::drawComplexControl(control, &titleOnly, painter, widget);
}

QRect DialogStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                  SubControl subControl, const QWidget* widget) const {
    const QRect rect = QProxyStyle::subControlRect(control, option, subControl, widget);
    const auto* group = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || !group || group->text.isEmpty()) {
        return rect;
    }
    if (subControl == SC_GroupBoxLabel) {
        return rect.translated(kTitleIndent, 0);
    }
    if (subControl == SC_GroupBoxFrame) {
        const QRect title = QProxyStyle::subControlRect(control, option, SC_GroupBoxLabel, widget);
        // The frame's top sits at the label's middle: for a label from y 0 to 15 the centre is 7,
        // so the frame starts 7 px below the box's top.
        return group->rect.adjusted(0, title.center().y() - group->rect.top(), 0, 0);
    }
    return rect;
}

void UseDialogStyle() {
    // The check keeps a DialogStyle from being wrapped in another one.
    if (!qobject_cast<DialogStyle*>(QApplication::style())) {
        QApplication::setStyle(new DialogStyle);
    }
}

}  // namespace haldra::ui

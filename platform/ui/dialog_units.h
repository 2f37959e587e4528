// Dialog units: a quarter of the font's average character width across, an
// eighth of its height down. Templates are laid out in them.
#pragma once

#include <QFont>
#include <QRect>
#include <QSize>
#include <string>

namespace haldra::ui {

struct DialogBaseUnits {
    int x = 0;  // average character width, pixels
    int y = 0;  // character height, pixels
};

// a * b / c rounded to the nearest integer, halves away from zero.
int MulDivRounded(int a, int b, int c);

// The face at the point size, or the application's default face at that
// size when the machine lacks it.
QFont ResolveDialogFont(const std::string& face, int pointSize);

DialogBaseUnits BaseUnitsOf(const QFont& font);

// Corners are converted separately so that controls that touch in dialog
// units touch on screen.
QRect MapDialogRect(int x, int y, int w, int h, DialogBaseUnits base);
QSize MapDialogSize(int w, int h, DialogBaseUnits base);

}  // namespace haldra::ui

// The application icon: a lamp head over a cone of light falling on a lit
// spot, on a dark rounded tile. Drawn on a 256-unit canvas at any size, and
// written as SVG with the same shapes.
#pragma once

#include <QImage>
#include <string>

namespace haldra::artwork {

QImage RenderAppIcon(int size);
std::string AppIconSvg();

}  // namespace haldra::artwork

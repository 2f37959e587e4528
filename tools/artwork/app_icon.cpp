/*
 * Draws one icon two ways from a single set of shape and colour constants. RenderAppIcon paints it
 * with QPainter into a square image, scaling the 256-unit canvas to the requested size, and
 * AppIconSvg writes the same shapes as SVG text in canvas units. Both draw in the same order,
 * tile, cone, spot, mount, head and lens, so each later shape covers the earlier ones. Paint keeps
 * a hex colour and an opacity apart, so Qt gets an alpha value and the SVG gets a separate opacity
 * attribute.
 */
#include "tools/artwork/app_icon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>
#include <array>
#include <sstream>

namespace haldra::artwork {
namespace {

constexpr double kCanvas = 256.0;

// Shapes on the 256-unit canvas.
constexpr double kTileInset = 8, kTileRadius = 48;
// A trapezoid with its narrow top at y 92, just under the lens, and its wide base at y 204, the
// spot's centre line.
constexpr std::array<QPointF, 4> kCone{{{100, 92}, {156, 92}, {214, 204}, {42, 204}}};
constexpr QPointF kSpotCentre{128, 204};
constexpr double kSpotRx = 86, kSpotRy = 18;
// Wider at the bottom edge, y 94, where the lens ellipse is centred.
constexpr std::array<QPointF, 4> kHead{{{98, 50}, {158, 50}, {170, 94}, {86, 94}}};
// Spans y 22 to 54, so its lower 4 units are hidden behind the head, whose top is at y 50.
constexpr QRectF kMount{114, 22, 28, 32};
constexpr QPointF kLensCentre{128, 94};
constexpr double kLensRx = 42, kLensRy = 8;

// Colours as #rrggbb with a separate opacity, for both renderers.
struct Paint {
    const char* hex;
    double opacity;
    // QColor parses the #rrggbb text, then alpha is set from opacity; an opacity of 0.0 gives a
    // fully transparent colour.
    QColor Colour() const {
        QColor colour(QString::fromLatin1(hex));
        colour.setAlphaF(static_cast<float>(opacity));
        return colour;
    }
};

constexpr Paint kTileTop{"#2b3a5c", 1.0}, kTileBottom{"#111827", 1.0};
constexpr Paint kConeNear{"#fff0aa", 0.9}, kConeFar{"#fff0aa", 0.12};
constexpr Paint kSpotInner{"#fff6cc", 0.95}, kSpotOuter{"#ffe680", 0.0};
constexpr Paint kHeadFill{"#d9dee7", 1.0}, kHeadEdge{"#7d889c", 1.0};
constexpr Paint kLens{"#fffbe6", 1.0};

QPolygonF Polygon(const std::array<QPointF, 4>& points) {
    return QPolygonF({points[0], points[1], points[2], points[3]});
}

// Writes "x,y " pairs with a trailing space, for example "100,92 156,92 214,204 42,204 " for the
// cone.
std::string SvgPoints(const std::array<QPointF, 4>& points) {
    std::ostringstream out;
    for (const QPointF& point : points) {
        out << point.x() << ',' << point.y() << ' ';
    }
    return out.str();
}

std::string SvgStop(double offset, const Paint& paint) {
    std::ostringstream out;
    out << "<stop offset=\"" << offset << "\" stop-color=\"" << paint.hex << "\" stop-opacity=\""
        << paint.opacity << "\"/>";
    return out.str();
}

}  // namespace

// One scale maps every canvas constant to pixels; size 32 scales by 0.125, so the 48-unit tile
// radius becomes 6 pixels.
QImage RenderAppIcon(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // Filling with transparent leaves the area outside the tile's rounded corners clear.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / kCanvas, size / kCanvas);
    painter.setPen(Qt::NoPen);

    // A vertical gradient running from the tile's top edge (y 8) to its bottom edge (y 248).
    QLinearGradient tile(0, kTileInset, 0, kCanvas - kTileInset);
    tile.setColorAt(0, kTileTop.Colour());
    tile.setColorAt(1, kTileBottom.Colour());
    painter.setBrush(tile);
    painter.drawRoundedRect(
        QRectF(kTileInset, kTileInset, kCanvas - 2 * kTileInset, kCanvas - 2 * kTileInset),
        kTileRadius, kTileRadius);

    // Runs from the cone's top (y 92) to its base (y 204), fading from opacity 0.9 to 0.12.
    QLinearGradient cone(0, kCone[0].y(), 0, kCone[2].y());
    cone.setColorAt(0, kConeNear.Colour());
    cone.setColorAt(1, kConeFar.Colour());
    painter.setBrush(cone);
    painter.drawPolygon(Polygon(kCone));

    QRadialGradient spot(kSpotCentre, kSpotRx);
    spot.setColorAt(0, kSpotInner.Colour());
    spot.setColorAt(1, kSpotOuter.Colour());
    // A circle of radius 86 is squashed vertically by 18/86 around the spot centre, giving an 86 ×
    // 18 ellipse whose radial gradient is squashed with it. The translations keep the centre fixed
    // during the scale, and restore() undoes the transform before the head is drawn.
    painter.save();
    painter.translate(kSpotCentre);
    painter.scale(1.0, kSpotRy / kSpotRx);
    painter.translate(-kSpotCentre);
    painter.setBrush(spot);
    painter.drawEllipse(kSpotCentre, kSpotRx, kSpotRx);
    painter.restore();

    // The mount is drawn before the head so the head's polygon covers its lower end.
    painter.setBrush(kHeadEdge.Colour());
    painter.drawRoundedRect(kMount, 6, 6);
    painter.setPen(QPen(kHeadEdge.Colour(), 4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(kHeadFill.Colour());
    painter.drawPolygon(Polygon(kHead));
    // The pen is cleared again so the lens gets no outline.
    painter.setPen(Qt::NoPen);
    painter.setBrush(kLens.Colour());
    painter.drawEllipse(kLensCentre, kLensRx, kLensRy);
    return image;
}

// The linear gradients use userSpaceOnUse, so their endpoints are in the same canvas units as the
// painter's. The radial gradient keeps SVG's default bounding-box units, so it stretches with the
// spot ellipse, as the squashed painter gradient does.
std::string AppIconSvg() {
    std::ostringstream svg;
    // 256 − 2 × 8 = 240, the tile's width and height.
    const double tile = kCanvas - 2 * kTileInset;
    svg << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"256\" height=\"256\" "
           "viewBox=\"0 0 256 256\">\n"
        << "<defs>\n"
        << "<linearGradient id=\"tile\" x1=\"0\" y1=\"" << kTileInset << "\" x2=\"0\" y2=\""
        << kCanvas - kTileInset << "\" gradientUnits=\"userSpaceOnUse\">" << SvgStop(0, kTileTop)
        << SvgStop(1, kTileBottom) << "</linearGradient>\n"
        << "<linearGradient id=\"cone\" x1=\"0\" y1=\"" << kCone[0].y() << "\" x2=\"0\" y2=\""
        << kCone[2].y() << "\" gradientUnits=\"userSpaceOnUse\">" << SvgStop(0, kConeNear)
        << SvgStop(1, kConeFar) << "</linearGradient>\n"
        << "<radialGradient id=\"spot\">" << SvgStop(0, kSpotInner) << SvgStop(1, kSpotOuter)
        << "</radialGradient>\n"
        << "</defs>\n"
        << "<rect x=\"" << kTileInset << "\" y=\"" << kTileInset << "\" width=\"" << tile
        << "\" height=\"" << tile << "\" rx=\"" << kTileRadius << "\" fill=\"url(#tile)\"/>\n"
        << "<polygon points=\"" << SvgPoints(kCone) << "\" fill=\"url(#cone)\"/>\n"
        << "<ellipse cx=\"" << kSpotCentre.x() << "\" cy=\"" << kSpotCentre.y() << "\" rx=\""
        << kSpotRx << "\" ry=\"" << kSpotRy << "\" fill=\"url(#spot)\"/>\n"
        << "<rect x=\"" << kMount.x() << "\" y=\"" << kMount.y() << "\" width=\"" << kMount.width()
        << "\" height=\"" << kMount.height() << "\" rx=\"6\" fill=\"" << kHeadEdge.hex << "\"/>\n"
        << "<polygon points=\"" << SvgPoints(kHead) << "\" fill=\"" << kHeadFill.hex
        << "\" stroke=\"" << kHeadEdge.hex << "\" stroke-width=\"4\" stroke-linejoin=\"round\"/>\n"
        << "<ellipse cx=\"" << kLensCentre.x() << "\" cy=\"" << kLensCentre.y() << "\" rx=\""
        << kLensRx << "\" ry=\"" << kLensRy << "\" fill=\"" << kLens.hex << "\"/>\n"
        << "</svg>\n";
    return svg.str();
}

}  // namespace haldra::artwork

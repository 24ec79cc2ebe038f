// Whether a paint lands pixel for pixel: the raster engine without scaling.
// A picture kept from an earlier paint stands for the style's own only there
// (a render into a PDF or a scaled painter gets the style's own paint).
#pragma once

#include <QPaintEngine>
#include <QPainter>

inline bool OnScreenPixels(const QPainter& painter)
{
    return painter.paintEngine() && painter.paintEngine()->type() == QPaintEngine::Raster &&
           painter.transform().type() <= QTransform::TxTranslate;
}

// The busy indicator: a child window painting a circle filled with one colour (Windows only).
#pragma once

#include <windows.h>

namespace tavrel::demo {

void RegisterShapeClass();
HWND CreateShapeWindow(HWND parent, int id, COLORREF colour);
// Repaints with the new fill colour.
void SetShapeColour(HWND shape, COLORREF colour);
COLORREF ShapeColour(HWND shape);

} // namespace tavrel::demo

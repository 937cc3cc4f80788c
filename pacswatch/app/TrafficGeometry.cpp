/*
 * Computes the widget's drawing rectangles with integer arithmetic and draws nothing itself.
 * GridCells splits the client area row by row into one cell per entity, and LayOutCell divides
 * such a cell into two bars above a baseline and two lamps below it.
 */
#include "pacswatch/app/TrafficGeometry.h"

#include <algorithm>

std::vector<IntRect> GridCells(const IntRect& client, int32_t rows, int32_t cols, size_t entities) {
    rows = std::max(rows, 1);
    cols = std::max(cols, 1);
    // Held in 64 bits so that the products with the row and column numbers below cannot overflow.
    const int64_t width = client.right - client.left;
    const int64_t height = client.bottom - client.top;
    std::vector<IntRect> cells;
    for (int32_t r = 0; r < rows; ++r) {
        for (int32_t c = 0; c < cols; ++c) {
            if (static_cast<size_t>(r) * static_cast<size_t>(cols) + static_cast<size_t>(c) >= entities) return cells;
            // Each edge is taken from the full width or height, so neighbours share an edge and
            // rounding leaves no gap: 100 pixels in 3 columns give the edges 0, 33, 66 and 100.
            cells.push_back({static_cast<int32_t>(client.left + width * c / cols), static_cast<int32_t>(client.top + height * r / rows),
                             static_cast<int32_t>(client.left + width * (c + 1) / cols),
                             static_cast<int32_t>(client.top + height * (r + 1) / rows)});
        }
    }
    return cells;
}

CellLayout LayOutCell(const IntRect& cell, int32_t verificationPercent, int32_t pingPercent) {
    const IntRect r{cell.left + 1, cell.top + 1, cell.right - 1, cell.bottom - 1};
    const int32_t w = r.right - r.left;
    CellLayout l;
    l.baseline = r.bottom - w / 5;
    const int32_t h = l.baseline - r.top;
    // The filled part grows up from the baseline. With r.top 1, h 38 and 50 percent the split lies
    // at 1 + 50 * 38 / 100 = 20.
    const int32_t yA = r.top + (100 - std::clamp(verificationPercent, 0, 100)) * h / 100;
    const int32_t yB = r.top + (100 - std::clamp(pingPercent, 0, 100)) * h / 100;
    const int32_t vLeft = r.left + w / 6, vRight = r.left + 5 * w / 12;
    const int32_t pLeft = r.right - 5 * w / 12, pRight = r.right - w / 6;
    l.verificationEmpty = {vLeft, r.top, vRight, yA};
    l.verificationFilled = {vLeft, yA, vRight, l.baseline};
    l.pingEmpty = {pLeft, r.top, pRight, yB};
    l.pingFilled = {pLeft, yB, pRight, l.baseline};
    const int32_t xm = r.left + w / 2;
    l.verificationLamp = {r.left, l.baseline, xm, r.bottom};
    l.pingLamp = {xm, l.baseline, r.right, r.bottom};
    return l;
}

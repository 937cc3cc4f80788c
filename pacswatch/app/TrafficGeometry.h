// Where the desktop widget draws: the cells of its grid and, in one cell, the two bars and
// the two lamps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct IntRect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool operator==(const IntRect&) const = default;
};

// Rows and cols below 1 count as 1.
std::vector<IntRect> GridCells(const IntRect& client, int32_t rows, int32_t cols, size_t entities);

struct CellLayout {
    IntRect verificationEmpty, verificationFilled;  // hatched red above, solid blue below
    IntRect pingEmpty, pingFilled;
    int32_t baseline = 0;  // the black line from R left to R right
    IntRect verificationLamp, pingLamp;
};
CellLayout LayOutCell(const IntRect& cell, int32_t verificationPercent, int32_t pingPercent);

#pragma once
// Reading a quote picture: the text regions the engine finds, each read as
// one cell, and the cells gathered into visual rows.

#include "engine.h"
#include "text.h"

#include <string>
#include <vector>

namespace ocrx {

// One text region of the page as read. Positions in pixels of the original
// picture, straightened when the page lies askew.
struct Cell {
    text32 text;
    double y = 0; // vertical centre
    double x = 0; // left edge
    double height = 0;
    std::vector<float> xs; // the horizontal centre of each character
    size_t row = 0; // the visual row (Page::lines) it stands in
};

struct Page {
    std::vector<Cell> cells;
    std::vector<TextLine> lines; // visual rows: cells of one height joined by a blank
};

// Cells whose centres lie within half a text height form one visual row;
// each cell learns its row.
std::vector<TextLine> rows_of(std::vector<Cell>& cells);

// Throws Failure with a message for the user.
Page read_image(const std::string& path);

} // namespace ocrx

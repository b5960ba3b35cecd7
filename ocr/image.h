#pragma once
// Reading a quote image with Tesseract and its Simplified-Chinese data.

#include "text.h"

#include <stdexcept>
#include <string>
#include <vector>

namespace ocrx {

// A failure whose message is shown to the user as it is.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One run of words that belong together: words of one recognised line with
// no wide gap between them. Positions in pixels of the original image.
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

// Loads an engine if none is idle, so that the next image starts warm.
void warm_up_engine();

// Throws Failure with a message for the user.
Page read_image(const std::string& path);

} // namespace ocrx

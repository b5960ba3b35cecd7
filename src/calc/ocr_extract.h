#pragma once
// The loader of the outside OCR module.

namespace calc {

// Searches the module's folders and loads the first hit; without one, recognition is off.
void load_ocr_module();
bool ocr_available();

} // namespace calc

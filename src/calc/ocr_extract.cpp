#include "calc/ocr_extract.h"

namespace calc {

// No module is searched for yet: recognition stays off.
void load_ocr_module() { }

bool ocr_available()
{
    return false;
}

} // namespace calc

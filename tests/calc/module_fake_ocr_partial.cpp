// The stand-in module without one of its operations.
#define FAKE_OCR_WITHOUT_TEXT
#include "module_fake_ocr.cpp"

#pragma once
// Quote recognition as the calculator window sees it. The calculator hands
// every drag, drop, Ctrl+V outside its boxes and the "识别规则" link to its one
// Recognition and never calls the outside module itself; recognition writes
// back through CalcDialog's fill, status and spinner operations and its
// ocr_done signal, and raises its own boxes.

#include "calc/recognition.h"

#include <QString>

#include <memory>

class QImage;
class QMimeData;

namespace calc {

class CalcDialog;

inline constexpr const char* DROP_HINT = "松手就开始识别这张报价单…";

// Fills the calculator from a reading over the current rules; whether anything was written.
bool fill_from_result(CalcDialog& dialog, const OcrResult& result);
// Saves picture data as "拖入-<HHmmss>-<ms>.png" in the drop folder; empty on failure (logged).
QString save_dropped_picture(const QImage& image);

// One per calculator; every call comes on the GUI thread.
class Recognition {
public:
    virtual ~Recognition() = default;

    // The outside module is loaded.
    virtual bool available() const = 0;
    // A drag entering (or moving over) the window itself or one of its boxes:
    // whether the calculator takes it. The calculator shows DROP_HINT for a
    // taken drag and restores its status line when the drag leaves.
    virtual bool accept_drag(const QMimeData* data, bool entering, bool on_window) = 0;
    // A drop; the status line is already restored. Whether it was taken.
    virtual bool drop(const QMimeData* data, bool on_window) = 0;
    // Ctrl+V while no input box has the focus: whether the clipboard's quote
    // text filled the calculator (when not, the key goes on as usual).
    virtual bool paste() = 0;
    // The header link "识别规则".
    virtual void open_rules() = 0;
};

// Made by each calculator's constructor; the first one of the process starts
// the module's warm-up.
std::unique_ptr<Recognition> make_recognition(CalcDialog& dialog);

} // namespace calc

// Recognition while no reader of quotes is built in: drags are taken as usual,
// and a drop says that the module is missing.

#include "calc/calc_dialog.h"
#include "calc/recognition.h"

#include <QTimer>

namespace calc {

namespace {

class RecognitionOff final : public Recognition {
public:
    explicit RecognitionOff(CalcDialog& dialog) : m_dialog(dialog) { }

    bool available() const override { return false; }
    bool accept_drag(const QMimeData* data, bool, bool) override { return accepts_quote_drag(data); }
    bool drop(const QMimeData* data, bool) override
    {
        if (!accepts_quote_drag(data))
            return false;
        // After the drop has finished: a box inside the drop would hold up the drag's source.
        QTimer::singleShot(0, &m_dialog, [this] { warn_missing_module(&m_dialog); });
        return true;
    }
    bool paste() override { return false; }
    void open_rules() override { }

private:
    CalcDialog& m_dialog;
};

} // namespace

std::unique_ptr<Recognition> make_recognition(CalcDialog& dialog)
{
    return std::make_unique<RecognitionOff>(dialog);
}

} // namespace calc

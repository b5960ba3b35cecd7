#include "mainwin/companions.h"

#include "mainwin/profit.h"
#include "mainwin/records_model.h"
#include "mainwin/search.h"

namespace mainwin {

QWidget* make_search_dialog(const WindowContext& context)
{
    const std::vector<storage::SheetRow> sheets = context.sheets ? context.sheets() : std::vector<storage::SheetRow> {};
    const std::optional<qint64> current = context.model ? context.model->sheet_id() : std::nullopt;
    auto* dialog = new SearchDialog(context.store.store(), sheets, current, context.store.on_error(), context.parent);
    dialog->sheet_list = context.sheets;
    QObject::connect(dialog, &SearchDialog::jump, dialog, [jump = context.jump_to_record](qint64 id, qint64 sheet) {
        if (jump)
            jump(id, sheet);
    });
    return dialog;
}

QWidget* make_profit_dialog(const WindowContext& context)
{
    if (!context.model)
        return nullptr;
    return new ProfitDialog(context.model, context.parent);
}

} // namespace mainwin

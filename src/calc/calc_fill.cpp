/*
 * Splits the note into lines, matches each against the three labels of META_LABELS and returns
 * what follows; the last reading serves as a whole when no label matched.
 */
#include "calc/calc_fill.h"

#include <optional>

namespace calc {

Identity identity_of(const QString& note, const OcrResult* last_result)
{
    std::array<std::optional<QString>, META_LABELS.size()> found;
    const QString colon = QStringLiteral("：");
    for (const QString& raw : note.split(QLatin1Char('\n'))) {
        QString line = raw.trimmed();
        line.replace(QLatin1Char(':'), colon);
        for (size_t i = 0; i < META_LABELS.size(); ++i) {
            const QString head = utf8(META_LABELS[i].label) + colon;
            if (!found[i] && line.startsWith(head)) {
                found[i] = line.mid(head.size()).trimmed();
                break;
            }
        }
    }
    // A label with nothing behind it still counts as found: a note holding just "车主：" gives three
    // empty strings, not the last reading's values.
    if (!found[0] && !found[1] && !found[2]) {
        if (!last_result)
            return {};
        return { member_text(*last_result, "company").trimmed(), member_text(*last_result, "owner").trimmed(),
                 member_text(*last_result, "plate").trimmed() };
    }
    return { found[0].value_or(QString()), found[1].value_or(QString()), found[2].value_or(QString()) };
}

} // namespace calc

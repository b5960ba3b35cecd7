/*
 * Converts calculator state between the form a quote row stores and the form the calculator works
 * on, and runs one calculator dialog against one target row. Opening sets the target; the dialog's
 * load callback then reads the row through row_calc_state and tk_calc_to_qt, and its save callback
 * writes back through qt_calc_to_tk and store_calc_side. A fill-in takes a separate path, through
 * _on_filled to apply_fill, which writes the row and the header and saves at once. Both callbacks
 * look up m_target when they run, so it has to follow its row through moves and deletions, and has
 * to be dropped before a close whose save must not land.
 */
#include "quote/calc_bridge.h"

#include "quote/header_strip.h"
#include "quote/quote_look.h"
#include "quote/quote_model.h"
#include "quote/quote_view.h"

#include <QMessageBox>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace quote {

using calc::CalcState;
using storage::from_json_string;
using storage::to_json;

namespace {

// The full-width colon that _meta_lines writes and split_meta_note looks for; both must use the
// same one or identity lines stop round-tripping.
const QString COLON = QStringLiteral("：");
const char* const READ_ONLY_TEXT = "这张报价单读不出来，只能看：算好的数填不进去";
constexpr int BESIDE_GAP = 8;
constexpr int SCREEN_MARGIN = 8;
constexpr int BOTTOM_ROOM = 40;
constexpr int BOTTOM_LIFT = 60;

QString text_member(const ordered_json& object, const char* key)
{
    const ordered_json* v = json_member(object, key);
    return v ? value_text(*v) : QString();
}

bool flag_member(const ordered_json& object, const char* key)
{
    const ordered_json* v = json_member(object, key);
    return v && truthy(*v);
}

// The match is exact, so an empty or unknown mode fails here and the converters fall back to
// another one.
bool is_tax_mode(const QString& mode)
{
    return std::any_of(calc::TAX_MODES.begin(), calc::TAX_MODES.end(),
                       [&mode](const char* m) { return mode == QString::fromUtf8(m); });
}

bool is_side(const QString& side)
{
    return side == QLatin1String(calc::CUSTOMER) || side == QLatin1String(calc::COMPANY);
}

// Rows count from zero inside and from one on screen: row 0 is shown as 第 1 行.
QString target_text(int row)
{
    return QStringLiteral("填入第 %1 行").arg(row + 1);
}

// Rounds towards minus infinity, where integer division would round towards zero: -5 gives -3, not
// -2. The value goes negative when the calculator is wider than the window.
int floor_half(int value)
{
    return int(std::floor(value / 2.0));
}

// Runs a calculator call whose failure only goes to the log.
template <typename F>
void logged(const char* place, F&& call)
{
    // Swallows every exception after logging it, so the steps after a failed calculator call still
    // run, such as the retargeting after a failed flush.
    try {
        call();
    } catch (const std::exception& e) {
        log_error(QString::fromUtf8(place), e);
    } catch (...) {
        log_error(QString::fromUtf8(place));
    }
}

} // namespace

// A side that matches no entry gets the first one, the customer settlement field.
QString calc_row_field(const QString& side)
{
    for (const SideField& f : CALC_ROW_FIELD)
        if (calc::side_key(side) == QLatin1String(f.side))
            return QLatin1String(f.field);
    return QLatin1String(CALC_ROW_FIELD[0].field);
}

// ---- conversions

namespace {

// "保险公司：…" lines of the identity, company, owner, plate, empty values left out.
QStringList _meta_lines(const ordered_json& meta)
{
    // Lines come out in META_LABELS order whatever the order of the stored members; anything but
    // an object gives none.
    QStringList lines;
    if (!meta.is_object())
        return lines;
    for (const calc::MetaLabel& m : calc::META_LABELS) {
        const QString value = text_member(meta, m.key).trimmed();
        if (!value.isEmpty())
            lines << QString::fromUtf8(m.label) + COLON + value;
    }
    return lines;
}

} // namespace

// Reads identity lines from the top and stops at the first line that is not one. A blank line
// stops it too, so a labelled line below a blank one stays in the free note.
MetaNote split_meta_note(const QString& note)
{
    QStringList lines = note.split(u'\n');
    // Splitting on the line feed leaves the carriage return of a CRLF note at the end of each
    // line.
    for (QString& line : lines)
        if (line.endsWith(u'\r'))
            line.chop(1);
    QMap<QString, QString> found;
    qsizetype first_free = 0;
    for (; first_free < lines.size(); ++first_free) {
        // The half-width colon is swapped for the full-width one, character for character, so the
        // label's length measured on the probe also cuts the untouched line at the right place.
        const QString line = lines[first_free].trimmed();
        // Only the label's colon decides; a colon inside the value stays as typed.
        const QString probe = QString(line).replace(u':', COLON);
        bool identity = false;
        for (const calc::MetaLabel& m : calc::META_LABELS) {
            const QString head = QString::fromUtf8(m.label) + COLON;
            if (!probe.startsWith(head))
                continue;
            identity = true;
            // A label with nothing after it still counts as an identity line and leaves the note,
            // but stores no value. When a label comes twice, the first non-empty value wins.
            const QString value = line.mid(head.size()).trimmed();
            if (!value.isEmpty() && !found.contains(QLatin1String(m.key)))
                found.insert(QLatin1String(m.key), value);
            break;
        }
        if (!identity)
            break;
    }
    MetaNote out { ordered_json::object(), QString() };
    // Rebuilt in label order, so the same identity gives the same JSON however the lines were
    // typed.
    for (const calc::MetaLabel& m : calc::META_LABELS)
        if (found.contains(QLatin1String(m.key)))
            out.meta[m.key] = to_json(found.value(QLatin1String(m.key)));
    // Only empty lines at the two ends go; blank lines between paragraphs and spaces inside lines
    // stay as typed.
    QString free = lines.mid(first_free).join(u'\n');
    while (free.startsWith(u'\n'))
        free.remove(0, 1);
    while (free.endsWith(u'\n'))
        free.chop(1);
    out.note = free;
    return out;
}

// Renames as it copies: `commission` becomes `comm`, `mode` becomes `tax`, `red_packet` becomes a
// row of its own, and `meta` and `note` are joined into one text. qt_calc_to_tk undoes each of
// these, so a member added here needs its counterpart there.
CalcState tk_calc_to_qt(const StoredCalcState& stored)
{
    const ordered_json empty = ordered_json::object();
    const ordered_json& s = stored.is_object() ? stored : empty;
    CalcState rows = CalcState::object();
    if (const ordered_json* stored_rows = json_member(s, "rows"); stored_rows && stored_rows->is_object()) {
        for (const auto& [key, row] : stored_rows->items()) {
            CalcState r = CalcState::object();
            r["amount"] = to_json(text_member(row, "amount"));
            r["rate"] = to_json(text_member(row, "rate"));
            r["comm"] = to_json(text_member(row, "commission"));
            r["manual"] = flag_member(row, "manual");
            rows[key] = std::move(r);
        }
    }
    // Set after the loop, so the `red_packet` member wins over a stored row that happens to use
    // the same key.
    rows[calc::RED_KEY] = CalcState::object({ { "amount", to_json(text_member(s, "red_packet")) } });

    // Identity lines go first because split_meta_note looks for them only at the top.
    QStringList note = _meta_lines(json_member(s, "meta") ? *json_member(s, "meta") : empty);
    const QString free = text_member(s, "note");
    if (!free.isEmpty())
        note << free;
    const QString mode = text_member(s, "mode");

    CalcState out = CalcState::object();
    out["tax"] = to_json(is_tax_mode(mode) ? mode : QString::fromUtf8(calc::TAX_NONE));
    out["rows"] = std::move(rows);
    out["note"] = to_json(note.join(u'\n'));
    return out;
}

// The new state decides everything except what it leaves open: `old` supplies the identity when
// the note names none, and the tax mode when the state's own is unknown.
StoredCalcState qt_calc_to_tk(const CalcState& state, const StoredCalcState& old)
{
    const ordered_json empty = ordered_json::object();
    const ordered_json& s = state.is_object() ? state : empty;
    StoredCalcState rows = ordered_json::object();
    QString red;
    if (const ordered_json* state_rows = json_member(s, "rows"); state_rows && state_rows->is_object()) {
        for (const auto& [key, row] : state_rows->items()) {
            if (!row.is_object())
                continue;
            // The red packet travels as a row in the calculator but is stored beside the rows, so
            // it is taken out here and does not reach `rows`.
            if (key == calc::RED_KEY) {
                red = text_member(row, "amount");
                continue;
            }
            const QString amount = text_member(row, "amount");
            const QString rate = text_member(row, "rate");
            const QString comm = text_member(row, "comm");
            // A row the calculator hands back blank is stored blank: keeping the
            // old numbers would bring a cleared row back and mix the sides.
            const bool blank = amount.trimmed().isEmpty() && rate.trimmed().isEmpty() && comm.trimmed().isEmpty();
            // A blank row also loses its `manual` flag, so no hand-entered mark outlives the
            // numbers it belonged to.
            rows[key] = ordered_json::object({ { "amount", to_json(amount) },
                                               { "rate", to_json(rate) },
                                               { "commission", to_json(comm) },
                                               { "manual", !blank && flag_member(row, "manual") } });
        }
    }
    MetaNote split = split_meta_note(text_member(s, "note"));
    // The old identity is kept only when the note has no identity value at all. It is not merged
    // member by member: a note naming just the plate replaces the whole stored `meta`, company and
    // owner included.
    if (split.meta.empty()) {
        const ordered_json* old_meta = json_member(old, "meta");
        if (old_meta && old_meta->is_object() && !old_meta->empty())
            split.meta = *old_meta;
    }
    QString mode = text_member(s, "tax");
    // Three steps: the state's mode, then the old stored one, then TAX_NONE, so the stored mode is
    // one the calculator knows.
    if (!is_tax_mode(mode)) {
        mode = text_member(old, "mode");
        if (!is_tax_mode(mode))
            mode = QString::fromUtf8(calc::TAX_NONE);
    }
    StoredCalcState out = ordered_json::object();
    out["rows"] = std::move(rows);
    out["red_packet"] = to_json(red);
    out["note"] = to_json(split.note);
    out["mode"] = to_json(mode);
    out["meta"] = std::move(split.meta);
    return out;
}

// A row index outside the document, or a row without a `calc` object, reads as empty state and not
// as an error.
StoredCalcState row_calc_state(const QuoteDocument& doc, int row, const QString& side)
{
    const ordered_json* rows = json_member(doc, "rows");
    if (!rows || !rows->is_array() || row < 0 || row >= int(rows->size()))
        return ordered_json::object();
    const ordered_json& r = (*rows)[size_t(row)];
    const ordered_json* stored = json_member(r, "calc");
    const StoredCalcState calc_state = stored && stored->is_object() ? *stored : ordered_json::object();
    if (calc::side_key(side) != QLatin1String(calc::COMPANY))
        return calc_state;

    // The company side has no full state of its own. Amounts, note, mode and the rest come from
    // the shared part of `calc`, and only rate, commission and `manual` come from `calc_company`.
    CalcSplit split = split_calc_state(calc_state);
    const ordered_json* company = json_member(r, "calc_company");
    const ordered_json* company_rows = company ? json_member(*company, "rows") : nullptr;
    const ordered_json no_rows = ordered_json::object();
    const ordered_json& rates = company_rows && company_rows->is_object() ? *company_rows : no_rows;
    // Joins one shared amount with the company's own figures. An amount of 1000 with a company
    // rate of 5 and no commission gives amount 1000, rate 5, an empty commission and `manual`
    // false; the customer's rate does not show through.
    const auto side_row = [&rates](const std::string& key, const ordered_json& amount) {
        const ordered_json* own = json_member(rates, key.c_str());
        const ordered_json none = ordered_json::object();
        const ordered_json& o = own && own->is_object() ? *own : none;
        const ordered_json* rate = json_member(o, "rate");
        const ordered_json* commission = json_member(o, "commission");
        return ordered_json::object({ { "amount", amount },
                                      { "rate", rate ? *rate : ordered_json("") },
                                      { "commission", commission ? *commission : ordered_json("") },
                                      { "manual", flag_member(o, "manual") } });
    };
    ordered_json rebuilt = ordered_json::object();
    // Shared rows go first to keep their order. The result is gathered in a separate object
    // because the loop is still reading the one it will replace.
    for (const auto& [key, shared_row] : split.shared["rows"].items()) {
        const ordered_json* amount = json_member(shared_row, "amount");
        rebuilt[key] = side_row(key, amount ? *amount : ordered_json(""));
    }
    // A row only the company has figures for would be lost otherwise; it gets an empty amount.
    for (const auto& [key, own] : rates.items())
        if (!rebuilt.contains(key))
            rebuilt[key] = side_row(key, ordered_json(""));
    split.shared["rows"] = std::move(rebuilt);
    return split.shared;
}

// Saving the customer side replaces `calc` and leaves `calc_company` alone. Saving the company
// side puts its rates in `calc_company` and merges the shared part into the old `calc`, which
// keeps the customer's rates.
void store_calc_side(QuoteRow& row, const QString& side, const CalcState& state)
{
    const ordered_json* old = json_member(row, "calc");
    // A copy, since row["calc"] is overwritten below while the old value is still needed for the
    // merge.
    const StoredCalcState old_calc = old && old->is_object() ? *old : ordered_json::object();
    StoredCalcState converted = qt_calc_to_tk(state, old_calc);
    if (calc::side_key(side) == QLatin1String(calc::COMPANY)) {
        CalcSplit split = split_calc_state(converted);
        row["calc"] = merge_calc_shared(old_calc, split.shared);
        row["calc_company"] = ordered_json::object({ { "rows", std::move(split.rates) } });
    } else {
        row["calc"] = std::move(converted);
    }
}

// ---- the bridge

CalcBridge::CalcBridge(Host host, QObject* parent)
    : QObject(parent)
    , m_host(std::move(host))
{
}

// The dialog has no Qt parent to delete it. If it is already gone the pointer is null and the
// delete does nothing.
CalcBridge::~CalcBridge()
{
    delete m_dialog.data();
}

bool CalcBridge::valid_row(int row) const
{
    return m_host.model && row >= 0 && row < m_host.model->rowCount();
}

// Loads read the document while saves go through the model's row_at, so both have to show the same
// rows for a save to be seen by the next load.
StoredCalcState CalcBridge::_row_calc_state(int row, const QString& side) const
{
    return row_calc_state(*m_host.doc, row, side);
}

void CalcBridge::open_calc(int row, const QString& side_asked)
{
    if (!valid_row(row))
        return;
    // Every side other than the company one opens as the customer side.
    const QString side = side_asked == QLatin1String(calc::COMPANY) ? side_asked : QString::fromLatin1(calc::CUSTOMER);
    try {
        const Target wanted { row, side };
        // The same target only comes to the front: nothing but the calculator changes its side.
        if (m_dialog && m_target != wanted) {
            // Flushed while m_target still names the old row. The save callback writes to whatever
            // row m_target holds, so switching first would put the old row's numbers into the new
            // one.
            logged("计算器存档", [this] { m_dialog->flush(); });
            m_target = wanted;
            logged("计算器换行", [this, &side] {
                m_dialog->set_target(target_text(m_target->row));
                m_dialog->set_mode(side, false);
            });
        } else if (!m_dialog) {
            m_target = wanted;
            // Neither callback captures a row; each looks at m_target when called, which lets one
            // dialog serve any row. With no target, a load gives an empty state.
            calc::LoadState load = [this](const QString& asked) {
                return m_target ? tk_calc_to_qt(_row_calc_state(m_target->row, asked)) : CalcState::object();
            };
            calc::SaveState save = [this](const QString& s, const CalcState& state) { _calc_state_changed(s, state); };
            // No Qt parent: the calculator keeps its own look, not the window's style sheet.
            m_dialog = new calc::CalcDialog(m_host.owner, side, std::move(load), std::move(save));
            connect(m_dialog, &calc::CalcDialog::filled, this, &CalcBridge::_on_filled);
            m_dialog->set_target(target_text(row));
            // Deferred to the event loop, so it runs after the show() below, when the frame size
            // it measures is that of a shown window.
            QTimer::singleShot(0, this, &CalcBridge::place);
        }
        // Checked at each opening, since the answer may change while the dialog lives. A host that
        // gives no writes_allowed counts as writable.
        const bool writable = !m_host.writes_allowed || m_host.writes_allowed();
        m_dialog->set_fill_block(writable ? QString() : QString::fromUtf8(READ_ONLY_TEXT));
        m_dialog->show();
        m_dialog->raise();
        m_dialog->activateWindow();
    } catch (...) {
        const QString message = failure_message(std::current_exception());
        log_error(QStringLiteral("双击结算格开计算器"), message);
        QMessageBox::warning(m_host.window, QStringLiteral("计算器开不出来"),
                             QStringLiteral("详细记录已写进程序目录的 error.log。\n\n") + message);
    }
}

void CalcBridge::place()
{
    if (!m_dialog || !m_host.window)
        return;
    logged("计算器位置", [this] {
        const QRect win = m_host.window->frameGeometry();
        const QSize size = m_dialog->frameGeometry().size();
        int x = win.x() + win.width() + BESIDE_GAP;
        int y = win.y();
        if (QScreen* screen = m_host.window->screen()) {
            const QRect area = screen->availableGeometry();
            // Centred over the window when there is no room to its right. Window at x 100, 1000
            // wide, calculator 400 wide, screen right edge 1279: x starts at 1108, 1508 passes
            // 1271, so x becomes 100 + 300 = 400.
            if (x + size.width() > area.right() - SCREEN_MARGIN)
                x = std::max(win.x() + floor_half(win.width() - size.width()), area.left() + SCREEN_MARGIN);
            // With a screen bottom of 1039, a window top of 400 and a height of 700, 1100 passes
            // 999, so y becomes 1039 - 700 - 60 = 279. The top margin wins when the calculator is
            // too tall for both.
            if (y + size.height() > area.bottom() - BOTTOM_ROOM)
                y = std::max(area.bottom() - size.height() - BOTTOM_LIFT, area.top() + SCREEN_MARGIN);
        }
        m_dialog->move(x, y);
        calc::keep_on_screen(*m_dialog);
    });
}

void CalcBridge::flush()
{
    if (m_dialog)
        logged("计算器存档", [this] { m_dialog->flush(); });
}

void CalcBridge::drop_target()
{
    m_target.reset();
}

void CalcBridge::close_calc()
{
    if (!m_dialog)
        return;
    // The member is cleared before close(), so a fill-in arriving during the close finds no dialog
    // and is ignored. A close-time save still reaches the row, because it depends on m_target
    // alone.
    calc::CalcDialog* dialog = m_dialog;
    m_dialog = nullptr;
    logged("关计算器", [dialog] { dialog->close(); });
    // Deferred deletion, as this may be running inside one of the dialog's own signals.
    dialog->deleteLater();
}

void CalcBridge::row_removed(int row)
{
    if (!m_target)
        return;
    if (m_target->row == row) {
        // Dropped first, so the calculator's close-time save reaches no row.
        drop_target();
        close_calc();
    } else if (m_target->row > row) {
        // Deleting a row above moves the target up: target 5 with row 2 deleted becomes 4. A
        // deletion below leaves it alone.
        --m_target->row;
        retitle();
    }
}

void CalcBridge::retitle()
{
    if (m_dialog && m_target)
        logged("计算器换行", [this] { m_dialog->set_target(target_text(m_target->row)); });
}

void CalcBridge::_calc_state_changed(const QString& side, const CalcState& state)
{
    if (!m_target || !state.is_object())
        return;
    if (m_host.writes_allowed && !m_host.writes_allowed())
        return;
    // A save that names no known side is stored under the side the calculator was opened on.
    const QString named = is_side(side) ? side : m_target->side;
    if (!valid_row(m_target->row))
        return;
    store_calc_side(m_host.model->row_at(m_target->row), named, state);
    // Only marks the document as changed; saving at once is left to a fill-in.
    if (m_host.mark_dirty)
        m_host.mark_dirty();
}

// Follows single-row moves only; a move of several rows leaves the target as it is.
void CalcBridge::_on_rows_moved(int start, int end, int dest)
{
    if (start != end || !m_target)
        return;
    // `dest` is counted before the move, as in Qt's row-move signals, so a downward move ends one
    // lower. Moving row 2 to 5 lands it on 4 and shifts targets 3 and 4 up by one; moving row 5 to
    // 1 shifts targets 1 to 4 down by one.
    const int final_row = dest > start ? dest - 1 : dest;
    int t = m_target->row;
    if (t == start)
        t = final_row;
    else if (start < t && t <= final_row)
        --t;
    else if (final_row <= t && t < start)
        ++t;
    if (t == m_target->row)
        return;
    m_target->row = t;
    retitle();
}

void CalcBridge::_on_filled(const QString& side, const calc::FillPayload& payload)
{
    if (!m_dialog)
        return;
    if (m_host.writes_allowed && !m_host.writes_allowed()) {
        logged("计算器填入", [this] { m_dialog->refuse_fill(QString::fromUtf8(READ_ONLY_TEXT)); });
        return;
    }
    // A refused fill-in has to be told to the calculator, which takes back what it showed for it.
    if (!apply_fill(side, payload))
        logged("计算器填入", [this] { m_dialog->unflash(); });
}

bool CalcBridge::apply_fill(const QString& side_given, const calc::FillPayload& payload)
{
    // Tested here as well as in _on_filled, because this is public and can be called without the
    // dialog.
    if (m_host.writes_allowed && !m_host.writes_allowed())
        return false;
    // Without a target the fill-in goes to the table's current row. With no view either, -1 fails
    // valid_row and only the header is filled.
    const int row = m_target ? m_target->row : (m_host.view ? m_host.view->current_row() : -1);
    const QString side = is_side(side_given) ? side_given
        : m_target                           ? m_target->side
                                             : QString::fromLatin1(calc::CUSTOMER);

    struct HeaderChange {
        const char* key;
        QString value;
    };
    const HeaderChange wanted[] = { { HEADER_FIELDS[2], payload.owner.trimmed() },
                                    { HEADER_FIELDS[4], payload.plate.trimmed() } };
    // The question comes before the first write, so cancelling leaves both row and header
    // unchanged. An empty owner or plate never clears a field, and filling an empty field is asked
    // about too, with （空） as the old value.
    QStringList changes;
    for (const HeaderChange& c : wanted) {
        QLineEdit* edit = m_host.header ? m_host.header->edit(QLatin1String(c.key)) : nullptr;
        const QString old = edit ? edit->text().trimmed() : QString();
        if (!c.value.isEmpty() && c.value != old)
            changes << header_label(QLatin1String(c.key)) + QStringLiteral("由 ")
                    + (old.isEmpty() ? QStringLiteral("（空）") : old) + QStringLiteral(" 变为 ") + c.value;
    }
    if (!changes.isEmpty()
        && !ask_ok_cancel(m_host.window, QStringLiteral("车主 / 车牌号有变化"),
                          changes.join(u'\n') + QStringLiteral("\n\n点「确定」才填入，点「取消」不填入。")))
        return false;

    bool wrote = false;
    // Equal text is not rewritten, so filling in the same numbers twice causes no second save. A
    // value that is not a string is replaced even if it reads the same.
    const auto put = [&wrote](QuoteRow& r, const char* key, const QString& value) {
        if (r.contains(key) && r[key].is_string() && from_json_string(r[key]) == value)
            return;
        r[key] = to_json(value);
        wrote = true;
    };
    if (valid_row(row)) {
        QuoteRow& r = m_host.model->row_at(row);
        const QString company = payload.company.trimmed();
        if (!company.isEmpty())
            put(r, COL_KEYS[1], company);
        // A premium that is zero, negative or not finite leaves both premium and settlement alone.
        // A negative or non-finite commission is written as zero.
        if (std::isfinite(payload.total_premium) && payload.total_premium > 0) {
            put(r, COL_KEYS[2], money_text(payload.total_premium));
            const double commission = std::isfinite(payload.total_commission) ? payload.total_commission : 0.0;
            const QString field = calc_row_field(side);
            // The temporary byte array lives until the end of this statement, which is as long as
            // put needs the key.
            put(r, field.toLatin1().constData(), money_text(std::max(commission, 0.0)));
        }
        // Derived values are worked out before the model announces the row, so whoever reacts to
        // the change reads the new ones.
        m_host.model->recalc(row);
        m_host.model->_row_changed(row);
    }
    for (const HeaderChange& c : wanted) {
        QLineEdit* edit = m_host.header ? m_host.header->edit(QLatin1String(c.key)) : nullptr;
        // Compared untrimmed, unlike in the question above: a field that differs only in outer
        // spaces is tidied without asking.
        if (edit && !c.value.isEmpty() && c.value != edit->text()) {
            edit->setText(c.value);
            wrote = true;
        }
    }
    if (wrote && m_host.save_now)
        m_host.save_now();
    // True means accepted, even when every value was already there and nothing was saved.
    return true;
}

} // namespace quote

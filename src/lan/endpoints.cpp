// The endpoints behind the login gate: each does on the master's computer what
// the local store does for the master, through the same storage steps, after
// checking the login's permission and readable sheets again.

#include "lan/api.h"
#include "lan/sent_dirs.h"
#include "lan/server.h"

#include "storage/attach.h"
#include "storage/files.h"
#include "storage/info_file.h"
#include "storage/lines.h"
#include "storage/lines_json.h"
#include "storage/registry.h"
#include "storage/store.h"

#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <array>
#include <cmath>
#include <limits>

namespace lan {

namespace {

using storage::ordered_json;
using storage::Session;
using storage::Value;

// Stored as UTF-8 bytes, so every use has to go through QString::fromUtf8; a Latin-1 conversion
// would garble the Chinese text.
const char* const BAD_SHEET_ID = "页面编号不对";
const char* const BAD_PATH = "资料路径不合法";
const char* const RECORD_GONE = "这条记录已经不存在了";
const char* const BAD_COLOR = "颜色格式不对";
const char* const SNAPSHOT_NAME = "「记录信息.txt」是程序自动生成的记录快照，名字不能改";
const char* const SNAPSHOT_DELETE = "「记录信息.txt」是程序自动生成的记录快照，不能删";

// Both positions are looked up by key, so they follow the column order if it changes. They index
// record fields; a search row has other cells in front and needs an offset.
const int PROFIT_COL = storage::column_index(std::string_view("profit"));
const int ATTACHMENT_COL = storage::column_index(std::string_view("attachment"));

// ---- reading the request

std::runtime_error not_a_number(const ordered_json& value)
{
    // Returned, not thrown, so the throw stays visible at the end of read_id. cell_colors catches
    // this type there and answers with a text of its own.
    return std::runtime_error("编号不是整数：" + storage::compact_json(value));
}

// A whole number in decimal text, sign allowed; nothing otherwise.
std::optional<qint64> integer_text(const QString& text)
{
    const QString t = text.trimmed();
    // Index of the first digit: 1 after a sign, else 0. " -12 " is trimmed to "-12" and scanned
    // from 1, while "" and a lone "+" have no digit left and give nothing.
    qsizetype i = t.startsWith(u'+') || t.startsWith(u'-') ? 1 : 0;
    if (i == t.size())
        return std::nullopt;
    // Only ASCII digits pass, so "1e3", "12.0" and full-width digits are refused here and never
    // depend on how toLongLong would treat them.
    for (qsizetype j = i; j < t.size(); ++j)
        if (t.at(j) < u'0' || t.at(j) > u'9')
            return std::nullopt;
    // Digits alone can still overflow: "9223372036854775808" is one above the largest qint64, so
    // ok turns false and the result is nothing.
    bool ok = false;
    const qint64 n = t.toLongLong(&ok);
    return ok ? std::optional<qint64>(n) : std::nullopt;
}

// An id as the whole number of the value: missing, null and "" give 0 (no
// record or sheet has it); anything that is no number fails the request.
qint64 read_id(const ordered_json& value)
{
    switch (value.type()) {
    case ordered_json::value_t::null:
        return 0;
    case ordered_json::value_t::number_integer:
        return value.get<std::int64_t>();
    case ordered_json::value_t::number_unsigned:
        // A larger unsigned number would wrap to a negative id in the cast, so it leaves the
        // switch and ends in the throw.
        if (value.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<qint64>::max()))
            return qint64(value.get<std::uint64_t>());
        break;
    case ordered_json::value_t::number_float: {
        // The fraction is cut toward zero, so 7.9 gives 7 and -7.9 gives -7. The bound lies just
        // under 2^63 (about 9.22e18), beyond which the cast to qint64 is undefined.
        const double d = std::trunc(value.get<double>());
        if (std::isfinite(d) && std::fabs(d) < 9.2e18)
            return qint64(d);
        break;
    }
    case ordered_json::value_t::string: {
        // Text of spaces alone counts as empty and gives 0. "12" gives 12, but "12.5" is refused,
        // although the number 12.5 would be cut to 12.
        const QString text = storage::from_json_string(value);
        if (text.trimmed().isEmpty())
            return 0;
        if (const auto n = integer_text(text))
            return *n;
        break;
    }
    // Booleans, lists and objects are no ids and go on to the throw.
    default:
        break;
    }
    throw not_a_number(value);
}

const ordered_json& member(const ordered_json& body, const char* key)
{
    // One shared null value lets a missing key return a reference too. The reference otherwise
    // points into body and must not outlive it. A body that is no object finds nothing, so all its
    // keys read as missing.
    static const ordered_json none;
    const auto found = body.find(key);
    return found == body.end() ? none : *found;
}

qint64 id_of(const Call& call, const char* key)
{
    // A missing id becomes 0 rather than an error, so it is the later record or sheet check that
    // has to deal with it.
    return read_id(member(call.body, key));
}

std::vector<qint64> ids_of(const Call& call, const char* key)
{
    const ordered_json& list = member(call.body, key);
    std::vector<qint64> out;
    // A missing list is an empty one. Order and duplicates are kept, a null item becomes 0, and
    // one unreadable item fails the whole request; callers read the list before they write
    // anything.
    if (list.is_null())
        return out;
    if (!list.is_array())
        throw std::runtime_error(std::string(key) + " 不是编号列表");
    for (const ordered_json& item : list)
        out.push_back(read_id(item));
    return out;
}

// Texts as sent; missing or null is "", any other value its JSON text.
QString text_of(const Call& call, const char* key)
{
    const ordered_json& value = member(call.body, key);
    if (value.is_null())
        return QString();
    if (value.is_string())
        return storage::from_json_string(value);
    // So a name sent as the number 12 is taken as "12" instead of failing the request.
    return QString::fromStdString(storage::compact_json(value));
}

// A field value: null, a number or a text.
Value field_value(const ordered_json& value)
{
    // Booleans, lists and objects are refused rather than turned into text, unlike in text_of,
    // because this value goes on to be stored in a column.
    if (value.is_null() || value.is_number() || value.is_string())
        return storage::json_value(value);
    throw std::runtime_error("字段值只能是文字、数字或空：" + storage::compact_json(value));
}

// A record's own money and an order line's, read, limited and kept by the
// one owner that the records window calls too; refused in its words.
Value stored_money(const storage::ParsedNumber& read)
{
    if (!read.ok())
        throw ApiError(400, read.error);
    // A read can succeed without a value; that stays null and does not become zero, so an amount
    // not given remains distinct from an amount of 0.
    return read.value ? Value(*read.value) : Value();
}

Value money_field(const Value& value)
{
    return stored_money(storage::read_record_money(value));
}

Value money_of(const Call& call, const char* key)
{
    // A missing member goes through as null, the same as one sent as null.
    return money_field(field_value(member(call.body, key)));
}

// Order lines with their money read as the owner reads line money; a line
// that is not an object is left for the normaliser to drop.
ordered_json lines_with_money(const ordered_json& lines)
{
    // Works on a copy because the request body is only lent here as const.
    ordered_json out = lines;
    for (ordered_json& line : out) {
        if (!line.is_object())
            continue;
        // Only amounts that are present are rewritten; an absent key stays absent, so
        // normalize_lines still sees what was left out. One refused amount throws and drops the
        // whole list.
        for (const char* key : storage::LINE_MONEY)
            if (const auto found = line.find(key); found != line.end())
                *found = storage::value_json(stored_money(storage::read_line_money(field_value(*found))));
    }
    return out;
}

// ---- gates and checks

bool limited(const Session& session)
{
    // An empty sheet set means no limit, not "no sheets". Code that takes sheets away from a login
    // must therefore never leave the set empty to mean that nothing may be read.
    return !session.is_master() && !session.sheets.empty();
}

bool sheet_readable(const Session& session, const Value& sheet)
{
    // A record on no sheet cannot be matched against a list of sheets, so only a login without a
    // limit sees it. A sheet value that is neither null nor a number is refused for everyone.
    if (sheet.is_null())
        return !limited(session);
    return sheet.is_number() && session.can_sheet(sheet.as_int());
}

// An attachment path as "/"-joined parts, without empty and "." parts.
QStringList rel_parts(const QString& rel)
{
    QString text = rel;
    // Backslashes count as separators, so "a\b//./c" gives a, b, c. A ".." part is kept as it
    // stands, so this only evens out the spelling and does not judge the path.
    text.replace(u'\\', u'/');
    QStringList parts;
    for (const QString& part : text.trimmed().split(u'/', Qt::SkipEmptyParts))
        if (part != QLatin1String("."))
            parts << part;
    return parts;
}

// The folders above an attachment path, nearest last ("2026-01月", "2026-01月/张三").
QStringList folders_above(const QString& rel)
{
    const QStringList parts = rel_parts(rel);
    QStringList out;
    // Stops before the last part, which is the file's own name. A path of one part therefore has
    // no folder above it and gives an empty list.
    for (qsizetype n = 1; n < parts.size(); ++n)
        out << parts.mid(0, n).join(u'/');
    return out;
}

// A login limited to some sheets reaches a file only through the records
// whose folder holds it, and only when it may read the sheets of all of them.
void check_file(const Session& session, const QString& rel)
{
    if (!limited(session))
        return;
    const std::map<qint64, Value> owners = storage::fetch_dir_owners(folders_above(rel));
    // With no record holding the folder, nothing shows that this login may read the file, so it is
    // refused instead of let through.
    if (owners.empty())
        throw sheet_refused();
    for (const auto& [rid, sheet] : owners)
        if (!sheet.is_null())
            check_sheet(session, sheet.as_int());
}

storage::AttachmentPlace safe_place(const QString& rel)
{
    // The place is returned as well as checked, because delete_file and rename_file go on to ask
    // whether it lies in the account's own root.
    const storage::AttachmentPlace found = storage::place_of_attachment(rel);
    if (found.place == storage::FilePlace::Unsafe)
        throw ApiError(400, QString::fromUtf8(BAD_PATH));
    return found;
}

// Every file entry of an attachment value must pass the safe path rule.
void check_attachment_value(const Value& value)
{
    // One unsafe entry refuses the whole value. This runs before the value is stored, so later
    // steps that follow a stored path do not meet one that a client made up.
    for (const storage::AttachmentEntry& entry : storage::parse_attachments(value))
        if (entry.kind != QLatin1String(storage::KIND_TXT)
            && storage::place_of_attachment(entry.value).place == storage::FilePlace::Unsafe)
            throw ApiError(400, QString::fromUtf8(BAD_PATH));
}

// A colour as "#" and six hex digits (case kept); null or blank clears.
std::optional<QString> checked_color(const ordered_json& value)
{
    if (value.is_null())
        return std::nullopt;
    if (!value.is_string())
        throw ApiError(400, QString::fromUtf8(BAD_COLOR));
    // Trimmed before the test, so " #ffAA00 " is judged and returned as "#ffAA00". Callers pass
    // the empty result on to storage as "remove the colour".
    const QString color = storage::from_json_string(value).trimmed();
    if (color.isEmpty())
        return std::nullopt;
    if (!storage::is_row_color(color))
        throw ApiError(400, QString::fromUtf8(BAD_COLOR));
    return color;
}

void require_record(qint64 rid)
{
    // Gives a clear 404 for a missing record; upload calls it both before and after the body,
    // since the record can vanish in between.
    if (!storage::fetch_row(rid))
        throw ApiError(404, QString::fromUtf8(RECORD_GONE));
}

// ---- shaping the reply

bool sees_profit(const Session& session)
{
    // Handlers whose reply carries the profit column or a computed profit ask this first and send
    // null in its place when it is false.
    return session.can(QString::fromLatin1(storage::P_VIEW_PROFIT));
}

template <size_t N>
ordered_json row_json(const std::array<Value, N>& row, int profit_pos)
{
    ordered_json out = ordered_json::array();
    out.get_ref<ordered_json::array_t&>().reserve(N);
    // The hidden cell becomes null and is not left out, so the cells after it keep their
    // positions. A profit_pos of -1 matches no index and hides nothing.
    for (int i = 0; i < int(N); ++i)
        out.push_back(i == profit_pos ? ordered_json() : storage::value_json(row[size_t(i)]));
    return out;
}

ordered_json color_map_json(const storage::CellColorMap& map)
{
    ordered_json out = ordered_json::object();
    for (const auto& [key, color] : map)
        storage::append_new_member(out, key.toStdString(), storage::to_json(color));
    return out;
}

std::string id_key(qint64 id)
{
    // JSON member names are text, so record 42 goes out under "42".
    return std::to_string(id);
}

// ---- reading

void get_sheets(Call& call)
{
    // Set to a list first, so a login with no readable sheet gets [] and not null. Each sheet goes
    // out as a list by position: id, name, count.
    call.reply = ordered_json::array();
    for (const storage::SheetRow& sheet : storage::fetch_sheets())
        if (call.session.can_sheet(sheet.id))
            call.reply.push_back({ sheet.id, storage::to_json(sheet.name), sheet.count });
}

// The folders of the ledger's records that the login may read.
storage::LedgerDirs readable_dirs(const Session& session, storage::LedgerDirs dirs)
{
    // A login without a limit gets the list back untouched, including folders of records on no
    // sheet. For a limited login those are dropped, because there is no sheet to check them
    // against.
    if (!limited(session))
        return dirs;
    storage::LedgerDirs out;
    for (const storage::LedgerDirs::Entry& dir : dirs.entries)
        if (dir.sheet && session.can_sheet(*dir.sheet))
            out.add(dir.id, dir.sheet, dirs.path(dir));
    return out;
}

// The folder version the client holds, when it asks by one (an older client never does).
std::optional<std::string> dirs_since(const Call& call)
{
    const auto found = call.query->find(DIRS_SINCE);
    if (found == call.query->end())
        return std::nullopt;
    // A parameter that is present but empty still returns a value, so it stays distinct from one
    // that was not sent.
    return found->second;
}

void get_records(Call& call)
{
    // A missing sheet_id reads as empty text, which is no number, so it is refused here; search
    // takes the same absence to mean all sheets.
    const std::optional<qint64> sheet = integer_text(call.query_value("sheet_id").value_or(QString()));
    if (!sheet)
        throw ApiError(400, QString::fromUtf8(BAD_SHEET_ID));
    check_sheet(call.session, *sheet);

    // Written straight to text, the rows as the ledger reads them: as a JSON
    // value first, a sheet of 20,000 records costs more than reading it.
    const int profit_pos = sees_profit(call.session) ? -1 : storage::field_pos(PROFIT_COL);
    // The writer appends in call order, so each open needs its close in the right place and a
    // member's key must come directly before its value.
    storage::CompactWriter out;
    out.open('{');
    // Filled inside the callback below while the rows are written, then read again afterwards for
    // the colours and lines, so those parts belong to the same fetch as the rows.
    storage::RecordsFetch fetched;
    // Used when the call brings no memory of sent folders. It lives for this request only, so
    // nothing is remembered for the next one.
    SentDirs none;
    const storage::SheetSet readable = limited(call.session) ? call.session.sheets : storage::SheetSet();
    (call.sent_dirs ? *call.sent_dirs : none)
        .reply(out, dirs_since(call), readable, [&](const std::optional<storage::LedgerStamp>& unchanged) {
            out.key("rows");
            out.open('[');
            fetched = storage::fetch_records_text(*sheet, out, profit_pos, unchanged);
            out.close(']');
            // The folders start out as absent and stay so when the fetch reports them unread; only
            // the stamp is then handed back. An empty folder list would say something else: that
            // they were read and there were none.
            SentDirs::Read read { std::nullopt, fetched.ledger_stamp };
            if (!fetched.ledger_dirs_unread) {
                // A text that outgrows its room is copied whole.
                out.reserve(out.size() + fetched.ledger_dirs.bytes + fetched.ledger_dirs.entries.size() * 32 + 4096);
                // Filtered after the read and before the folders are handed to the reply, so
                // folders on sheets closed to this login do not go out.
                read.dirs = readable_dirs(call.session, std::move(fetched.ledger_dirs));
            }
            return read;
        });
    // Colours and lines are two objects keyed by record id, apart from the rows. A record absent
    // from the fetched maps has no entry here.
    out.key("colors");
    out.open('{');
    for (const auto& [rid, map] : fetched.cell_colors) {
        out.key(rid);
        out.value(color_map_json(map));
    }
    out.close('}');
    out.key("lines");
    out.open('{');
    for (const auto& [rid, list] : fetched.lines) {
        out.key(rid);
        out.value(storage::lines_json(list));
    }
    out.close('}');
    out.close('}');
    // The finished text goes into reply_text, and reply itself is not set on this path.
    call.reply_text = out.take();
}

void search(Call& call)
{
    const QString keyword = call.query_value("kw").value_or(QString());
    const QString sheet_text = call.query_value("sheet_id").value_or(QString()).trimmed();
    std::optional<qint64> sheet;
    // Blank or missing searches all sheets and leaves the rights to the test on each hit; anything
    // else must be a whole number and a sheet the login may read.
    if (!sheet_text.isEmpty()) {
        sheet = integer_text(sheet_text);
        if (!sheet)
            throw ApiError(400, QString::fromUtf8(BAD_SHEET_ID));
        check_sheet(call.session, *sheet);
    }
    // A search row has cells of its own before the record's fields, so the profit column is
    // shifted by where the fields begin. Without the offset another cell would be blanked and the
    // profit sent.
    const int profit_pos = sees_profit(call.session) ? -1 : storage::SEARCH_FIELD0_IDX + PROFIT_COL;
    call.reply = ordered_json::array();
    // A named sheet was checked once above. Without one, each hit is tested by its own sheet, and
    // hits the login may not read are left out silently instead of failing the search.
    for (const storage::SearchRow& hit : storage::search_records(keyword, sheet))
        if (sheet || sheet_readable(call.session, hit[storage::SEARCH_SHEET_ID_IDX]))
            call.reply.push_back(row_json(hit, profit_pos));
}

void get_file(Call& call)
{
    const QString rel = call.query_value("rel").value_or(QString());
    // Called for its refusal only. It comes first so that an unsafe path is turned away before its
    // folders are looked up or the disk is touched.
    safe_place(rel);
    check_file(call.session, rel);
    // Served from the roots this account writes (its own and the legacy shared
    // one), never from another local account's.
    const QString path = storage::safe_locate_for_write(rel).value_or(QString());
    // Shared ownership keeps the file open after this handler returns, since the reply object
    // carries it on.
    auto file = std::make_shared<QFile>(path);
    // A missing file, a folder and a file that cannot be opened get the same answer. isFile comes
    // before open, so a folder is never opened.
    if (path.isEmpty() || !QFileInfo(path).isFile() || !file->open(QIODevice::ReadOnly))
        throw ApiError(404, QStringLiteral("文件不存在（可能已被删除）"));
    call.file = FileReply { file, file->size() };
}

// ---- sheets

void create_sheet(Call& call)
{
    QString name = text_of(call, "name");
    if (name.isEmpty())
        name = QStringLiteral("页面");
    const qint64 id = storage::create_sheet(name);
    // A new sheet is not in a limited login's set, so its creator could not use it. The id is
    // added for the live token at once and to the stored account for later logins.
    if (limited(call.session)) {
        add_own_sheet(call.token, id);
        // The row as it stands now: the master may have changed it since this login.
        const std::optional<storage::UserRow> row = storage::get_user(call.session.name);
        if (!row)
            throw std::runtime_error("这个账号在主账号那边已经不在了");
        // Blank sheets in the stored row mean the account has no limit by now. Adding the id there
        // would turn "all sheets" into "this one sheet", so the row is left alone.
        if (!row->sheets.trimmed().isEmpty()) {
            storage::SheetSet sheets = storage::sheets_from_text(row->sheets);
            sheets.insert(id);
            storage::update_user_sheets(row->id, storage::sheets_to_text(sheets));
        }
    }
    call.reply = id;
}

void ok(Call& call)
{
    call.reply = { { "ok", true } };
}

void rename_sheet(Call& call)
{
    const qint64 id = id_of(call, "id");
    check_sheet(call.session, id);
    storage::rename_sheet_synced(id, text_of(call, "name"));
    ok(call);
}

void delete_sheet(Call& call)
{
    const qint64 id = id_of(call, "id");
    check_sheet(call.session, id);
    storage::delete_sheet(id);
    ok(call);
}

void reorder_sheets(Call& call)
{
    const std::vector<qint64> ids = ids_of(call, "ids");
    // The whole list is checked before anything moves, so one closed sheet refuses the request and
    // no order is half changed.
    for (const qint64 id : ids)
        check_sheet(call.session, id);
    storage::reorder_sheets(ids);
    ok(call);
}

// ---- records

void insert_record(Call& call)
{
    const ordered_json& sheet_value = member(call.body, "sheet_id");
    // A missing sheet is checked as 0 here, while the raw value is kept because null is told apart
    // from 0 further down.
    const qint64 sheet = read_id(sheet_value);
    check_sheet(call.session, sheet);
    const ordered_json& values_json = member(call.body, "values");
    if (!values_json.is_null() && !values_json.is_array())
        throw ApiError(400, QStringLiteral("记录字段格式不对"));
    const ordered_json& cols = member(call.body, "cols");
    // Values arrive by position, so a client with another column order would store them under the
    // wrong columns. Count, order and keys must all match; a client that sends no cols list is not
    // tested.
    if (cols.is_array()) {
        bool same = cols.size() == storage::COLUMNS.size();
        for (size_t i = 0; same && i < cols.size(); ++i)
            same = cols[i].is_string() && cols[i].get<std::string>() == storage::COLUMNS[i].key;
        if (!same)
            throw ApiError(409, QStringLiteral("两台电脑的程序版本不一致（列顺序已变），请把主账号和子账号都换成同一个"
                                               "版本的「Tovalen」再新建记录"));
    }
    // Starts with a null for each field. A shorter list leaves the remaining fields null, and
    // entries beyond FIELD_COUNT are ignored, as the loop stops at the smaller of the two sizes.
    std::vector<Value> values(storage::FIELD_COUNT);
    if (values_json.is_array())
        for (size_t i = 0; i < values_json.size() && i < values.size(); ++i)
            values[i] = storage::is_money_column(int(i)) ? money_field(field_value(values_json[i]))
                                                         : field_value(values_json[i]);
    check_attachment_value(values[size_t(ATTACHMENT_COL)]);
    // Only null or missing leaves the choice of sheet to the insert. An id sent as "" was read as
    // 0 and is passed on as sheet 0.
    const std::optional<qint64> target = sheet_value.is_null() ? std::nullopt : std::optional<qint64>(sheet);
    const storage::InsertResult inserted = storage::insert_row_synced(values, target);
    call.reply = { { "id", inserted.id }, { "attachment", storage::value_json(inserted.attachment) } };
}

void update_record(Call& call)
{
    const QString col = text_of(call, "col");
    const int index = storage::column_index(col);
    // The column name comes from the client, so it must match a known column before it is handed
    // to storage as the one to write.
    if (index < 0)
        throw ApiError(400, QStringLiteral("没有这一列"));
    if (index == PROFIT_COL)
        throw ApiError(400, QStringLiteral("利润是算出来的，不能直接改"));
    const qint64 id = id_of(call, "id");
    // The value is read and judged in full before the record is checked and written, so a refused
    // amount or path leaves the record as it was.
    const Value sent = field_value(member(call.body, "value"));
    const Value value = storage::is_money_column(index) ? money_field(sent) : sent;
    if (index == ATTACHMENT_COL)
        check_attachment_value(value);
    check_records(call.session, { id });
    const Value attachment = storage::update_row_synced(id, col, value);
    // The attachment value goes back with every update, whichever column was changed, as the
    // update step returned it.
    call.reply = { { "ok", true }, { "attachment", storage::value_json(attachment) } };
}

void rename_dir(Call& call)
{
    const qint64 id = id_of(call, "id");
    check_records(call.session, { id });
    const storage::RenameDirResult moved = storage::rename_record_folder(id);
    call.reply = { { "changed", moved.moved }, { "attachment", storage::value_json(moved.attachment) } };
}

void set_lines(Call& call)
{
    const ordered_json& lines_json = member(call.body, "lines");
    if (!lines_json.is_array())
        throw ApiError(400, QStringLiteral("明细格式不对"));
    // Amounts are read first, so a bad one is refused with its own message before the normaliser
    // sees it. A list such as [1, "x"] has no object in it and ends as empty, which is refused
    // next.
    const std::vector<storage::OrderLine> lines = storage::normalize_lines(lines_with_money(lines_json));
    if (lines.empty())
        throw ApiError(400, QStringLiteral("明细不能是空的"));
    const qint64 id = id_of(call, "id");
    check_records(call.session, { id });
    // Fewer lines than the record holds removes lines: that is a row deletion.
    const size_t held = std::max<size_t>(1, storage::fetch_lines_of(id).size());
    // A record without stored lines counts as holding one. With 3 lines held, sending 2 needs the
    // row deletion right, while sending 3 changed ones or 4 does not.
    if (lines.size() < held)
        require(call.session, storage::P_DEL_ROW);
    // No result means the record went missing, which is answered as 404 and not as an empty
    // success.
    const std::optional<storage::DerivedColumns> derived = storage::set_lines_synced(id, lines);
    if (!derived)
        throw ApiError(404, QString::fromUtf8(RECORD_GONE));
    ordered_json cols = ordered_json::object();
    for (size_t i = 0; i < storage::DERIVED_KEYS.size(); ++i)
        cols[storage::DERIVED_KEYS[i]] = storage::value_json((*derived)[int(i)]);
    // Has to follow the loop, which may have written the real profit; this assignment replaces it.
    // The login can still change the lines, it just does not see that result.
    if (!sees_profit(call.session))
        cols["profit"] = nullptr;
    call.reply = { { "cols", std::move(cols) } };
}

void update_profit(Call& call)
{
    const qint64 id = id_of(call, "id");
    // All three amounts are read before the record is checked or written, so one bad amount leaves
    // the other two unchanged as well.
    const Value customer = money_of(call, "customer_settle");
    const Value channel = money_of(call, "channel_settle");
    const Value fee = money_of(call, "other_fee");
    check_records(call.session, { id });
    const Value profit = storage::update_profit_synced(id, customer, channel, fee);
    // The profit is computed and stored for every login; only the reply hides it from those
    // without the right to view it.
    call.reply = { { "profit", sees_profit(call.session) ? storage::value_json(profit) : ordered_json() } };
}

void delete_record(Call& call)
{
    const qint64 id = id_of(call, "id");
    check_records(call.session, { id });
    // A merge keeps every folder: the head record has taken over the merged one's.
    const bool keep_dirs = member(call.body, "keep_dirs") == true;
    // keep_dirs holds for the JSON value true alone; a missing member, 1 or "true" all mean the
    // folders go too. The list of leftovers stays empty when folders are kept.
    ordered_json left = ordered_json::array();
    // Read while the row still exists, since both ways below need the folder names to find what
    // belongs to the record.
    storage::DirNames dirs = storage::fetch_attach_dirs();
    if (keep_dirs) {
        // The folder stays with the user's files, not with the snapshot (unless
        // the head record took it over); gone first, so that a kill before the
        // row goes leaves a snapshot the next start writes again.
        storage::remove_info_file(id, dirs);
        storage::delete_row(id);
    } else {
        // The returned paths are cut to their relative form before they go out, so the client does
        // not receive full paths of this computer.
        for (const QString& path : storage::delete_record_with_dirs(id, dirs))
            left.push_back(storage::to_json(storage::rel_of(path)));
    }
    call.reply = { { "left", std::move(left) } };
}

void reorder_records(Call& call)
{
    const std::vector<qint64> ids = ids_of(call, "ids");
    // Every record is checked before the order changes, so a single closed one refuses the whole
    // list.
    check_records(call.session, ids);
    storage::reorder_rows_synced(ids);
    ok(call);
}

void sync_info(Call& call)
{
    const qint64 sheet = id_of(call, "sheet_id");
    // A missing or empty id reads as 0 and is answered as done without touching anything; only a
    // real sheet needs the check.
    if (sheet != 0) {
        check_sheet(call.session, sheet);
        storage::sync_sheet_info(sheet);
    }
    ok(call);
}

void row_colors(Call& call)
{
    const std::vector<qint64> ids = ids_of(call, "ids");
    // No colour is a valid request: it clears the colour of all the listed records.
    const std::optional<QString> color = checked_color(member(call.body, "color"));
    check_records(call.session, ids);
    storage::set_row_colors_synced(ids, color);
    ok(call);
}

void cell_colors(Call& call)
{
    const std::optional<QString> color = checked_color(member(call.body, "color"));
    const ordered_json& items = member(call.body, "items");
    if (!items.is_null() && !items.is_array())
        throw ApiError(400, QStringLiteral("格子位置不对"));
    std::vector<std::pair<qint64, QString>> cells;
    std::vector<qint64> ids;
    // A missing list is treated as an empty one. Both branches yield a value that the loop keeps
    // alive until it ends, so the items are safe to refer to inside it.
    for (const ordered_json& item : items.is_array() ? items : ordered_json::array()) {
        // Each item is a pair of record id and cell key; further entries in it are ignored.
        if (!item.is_array() || item.size() < 2 || !item[1].is_string())
            throw ApiError(400, QStringLiteral("格子位置不对"));
        qint64 id = 0;
        // read_id would report the raw value; here any unreadable id is answered with the same
        // text as a malformed item.
        try {
            id = read_id(item[0]);
        } catch (const std::runtime_error&) {
            throw ApiError(400, QStringLiteral("格子位置不对"));
        }
        const QString key = storage::from_json_string(item[1]);
        // The key is kept whole for storage, but only its column part, taken out by
        // cell_color_field, is tested against the known columns.
        if (storage::column_index(storage::cell_color_field(key)) < 0)
            throw ApiError(400, QStringLiteral("列名不对"));
        cells.emplace_back(id, key);
        ids.push_back(id);
    }
    // Set before the early return, so a request without cells gets {} and not null. No check or
    // write is needed then.
    call.reply = ordered_json::object();
    if (cells.empty())
        return;
    check_records(call.session, ids);
    for (const auto& [rid, map] : storage::set_cell_colors(cells, color))
        storage::append_new_member(call.reply, id_key(rid), color_map_json(map));
}

void move_records(Call& call)
{
    const qint64 target = id_of(call, "sheet_id");
    // Rights are needed at both ends: on the sheet that receives the records and on the records
    // being moved.
    check_sheet(call.session, target);
    const std::vector<qint64> ids = ids_of(call, "ids");
    check_records(call.session, ids);
    call.reply = { { "moved", storage::move_to_sheet_synced(ids, target) } };
}

void set_dir(Call& call)
{
    const QString rel = text_of(call, "rel");
    const storage::AttachmentPlace found = safe_place(rel);
    // A path may pass the safe path rule and still not have the form of a record's folder, so this
    // is asked separately.
    if (!storage::is_record_rel(rel))
        throw ApiError(400, QString::fromUtf8(BAD_PATH));
    const qint64 id = id_of(call, "id");
    check_records(call.session, { id });
    // An existing folder is taken only when this record or a record the login
    // may read stores it now (a merge hands a folder over); a new path is free.
    if (QFileInfo::exists(found.path) || QFileInfo(found.path).isSymLink()) {
        // The outer test asks about symbolic links too, because exists() follows a link and is
        // false when its target is gone.
        bool allowed = false;
        // The folder is looked up in its evened-out form, so "a\b/" is searched as "a/b". One
        // match is enough, but a folder that exists with no owner at all leaves allowed false and
        // is refused.
        for (const auto& [rid, sheet] : storage::fetch_dir_owners({ rel_parts(rel).join(u'/') }))
            allowed = allowed || rid == id || sheet_readable(call.session, sheet);
        if (!allowed)
            throw ApiError(400, QString::fromUtf8(BAD_PATH));
    }
    storage::set_attach_dir(id, rel);
    ok(call);
}

// ---- files

// A temporary file in the system temp folder, removed when it goes out of scope.
class UploadFile {
public:
    explicit UploadFile(const QString& ext)
    {
        const QString dir = QDir::tempPath();
        QDir().mkpath(dir);
        // The random id keeps uploads running at the same time apart. The extension is carried
        // over so the temporary file still shows its type.
        m_file.setFileName(dir + QStringLiteral("/tovalen_") + QUuid::createUuid().toString(QUuid::Id128) + ext);
    }
    UploadFile(const UploadFile&) = delete;
    UploadFile& operator=(const UploadFile&) = delete;
    ~UploadFile()
    {
        // Closed before removal, since some systems refuse to delete an open file.
        m_file.close();
        // Without this test, a failed open because the name was already taken would delete a file
        // that belongs to someone else.
        if (m_opened)
            QFile::remove(m_file.fileName());
    }
    bool open()
    {
        // NewOnly makes the open fail if the name exists, so nothing there is overwritten. The
        // permissions let only this user read the upload while it waits.
        m_opened = m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return m_opened;
    }
    QFile& file() { return m_file; }

private:
    QFile m_file;
    bool m_opened = false;
};

// Streams the body into the file in pieces of at most one chunk; false when
// it ended early or could not be written.
bool receive_body(Call& call, QFile& file)
{
    QByteArray buffer;
    buffer.reserve(UPLOAD_CHUNK);
    qint64 received = 0;
    bool written = true;
    const auto flush = [&] {
        // Once a write falls short, written stays false and later calls write nothing more. An
        // empty buffer writes 0 of 0 bytes and counts as success, so the last flush is fine after
        // an exact fit.
        written = written && file.write(buffer) == buffer.size();
        buffer.clear();
        return written;
    };
    const bool complete = call.read_body([&](const char* data, size_t size) {
        // Counted before anything is kept, so a body longer than it declared stops at the piece
        // that crosses the length, and that piece is not written.
        received += qint64(size);
        if (received > call.content_length)
            return false;
        while (size > 0) {
            // Only as much is taken as the chunk has room for. With 10 bytes of room and 25
            // arriving, 10 fill the buffer and are flushed, and the other 15 start the next one.
            const size_t room = size_t(UPLOAD_CHUNK) - size_t(buffer.size());
            const size_t take = std::min(room, size);
            buffer.append(data, qsizetype(take));
            data += take;
            size -= take;
            if (buffer.size() >= UPLOAD_CHUNK && !flush())
                return false;
        }
        return true;
    });
    // The rest of the buffer is flushed only when the body ended properly and has exactly the
    // declared length; a shorter one fails without that last write.
    if (!complete || received != call.content_length || !flush())
        return false;
    // QFile buffers too, so a full disk may show only when closing writes the rest. The error is
    // therefore read after close; otherwise a cut-off file could pass as whole.
    file.close();
    return file.error() == QFileDevice::NoError;
}

void upload(Call& call)
{
    const std::optional<QString> rid_text = call.query_value("rid");
    // A missing rid becomes 0 and is then refused as a record that does not exist, while one that
    // is no number gets its own message.
    const std::optional<qint64> rid = rid_text ? integer_text(*rid_text) : std::optional<qint64>(0);
    if (!rid)
        throw ApiError(400, QStringLiteral("记录编号不对"));
    QString name = call.query_value("name").value_or(QStringLiteral("文件"));
    // Keeps what follows the last slash or backslash, so "C:\docs\a.pdf" becomes "a.pdf". With
    // neither, both searches give -1 and the cut starts at 0, which keeps the whole name.
    name = name.mid(std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\')) + 1);
    const QString ext = storage::lower_ext(name);
    if (!storage::is_allowed_ext(ext))
        throw ApiError(400, QStringLiteral("这种文件类型不支持"));
    // The extension is cut off by length before cleaning, so it cannot be altered by it. The
    // largest int as limit means the name is not shortened at this point.
    const QString stem = storage::shorten_name(storage::clean_name_part(name.left(name.size() - ext.size())),
                                               std::numeric_limits<int>::max());
    if (stem.isEmpty())
        throw ApiError(400, QStringLiteral("文件名不对"));
    // These checks come before the body is read, so a request that will be refused does not first
    // send up to 300 MB.
    require_record(*rid);
    check_records(call.session, { *rid });
    if (call.content_length <= 0)
        throw ApiError(400, QStringLiteral("没有收到文件内容"));
    if (call.content_length > MAX_UPLOAD)
        throw ApiError(413, QStringLiteral("文件太大，超过 300MB"));

    // Declared before the transfer, so every way out of this handler, including each throw below,
    // removes the temporary file.
    UploadFile temp(ext);
    const QString not_stored = QStringLiteral("文件没存进来（可能磁盘已满或没有写入权限）");
    // Nobody waits on the lock while the body streams in.
    call.body_taken = true;
    call.lock->release();
    if (!temp.open())
        throw ApiError(400, not_stored);
    const bool received = receive_body(call, temp.file());
    // Taken again before the result is looked at, so the refusal and everything after it run with
    // the lock held, as in the other handlers.
    call.lock->acquire();
    if (!received)
        throw ApiError(400, QStringLiteral("文件没收完整，什么也没存"));

    // The service may have stopped, the login ended or its rights changed, and
    // the record gone or moved, while the body came in.
    call.regate();
    // Repeats the checks made before the transfer, because their answers may be out of date; the
    // import must rely on these.
    require_record(*rid);
    check_records(call.session, { *rid });
    // The extension comes from the name as sent, not from the lower-case form used for the check:
    // "Scan.PDF" is tested as ".pdf" but stored as "Scan" plus ".PDF".
    const auto stored = storage::import_into_record(*rid, temp.file().fileName(), stem + name.right(ext.size()));
    if (!stored)
        throw ApiError(400, not_stored);
    // The import returns the kind first and the relative path second, so the two are swapped over
    // here.
    call.reply = { { "rel", storage::to_json(stored->second) }, { "kind", storage::to_json(stored->first) } };
}

void note(Call& call)
{
    const QString text = text_of(call, "text");
    // Only the test is trimmed; the note is written with its spaces and line breaks as sent.
    if (text.trimmed().isEmpty())
        throw ApiError(400, QStringLiteral("内容不能是空的"));
    const qint64 rid = id_of(call, "rid");
    require_record(rid);
    check_records(call.session, { rid });
    const std::optional<QString> rel = storage::write_note_into_record(rid, text);
    // Answered as 500, since the request was in order and it was the writing on this computer that
    // failed.
    if (!rel)
        throw ApiError(500, QStringLiteral("写不进资料文件夹（可能没有写入权限或磁盘已满）"));
    call.reply = { { "rel", storage::to_json(*rel) } };
}

void delete_file(Call& call)
{
    const QString rel = text_of(call, "rel");
    const storage::AttachmentPlace found = safe_place(rel);
    check_file(call.session, rel);
    // The account may read files outside its own root through get_file, but it may remove only
    // those inside it.
    if (found.place != storage::FilePlace::OwnRoot)
        throw ApiError(403, QStringLiteral("这个资料不在这本账的资料夹里，删不了"));
    // The snapshot has to be refused by name, because it lies among a record's ordinary files and
    // would pass the checks above.
    if (storage::is_info_file(found.path))
        throw ApiError(400, QString::fromUtf8(SNAPSHOT_DELETE));
    // A folder is no attachment file: "already gone" would report success for nothing.
    if (const QFileInfo fi(found.path); fi.exists() && !fi.isFile())
        throw ApiError(400, QString::fromUtf8(BAD_PATH));
    // The outcome of the removal is reported in "ok", so a client has to read that value and not
    // take the reply itself as success.
    call.reply = { { "ok", storage::remove_own_file(found.path) } };
}

void rename_file(Call& call)
{
    const QString rel = text_of(call, "rel");
    const storage::AttachmentPlace found = safe_place(rel);
    check_file(call.session, rel);
    if (found.place != storage::FilePlace::OwnRoot)
        throw ApiError(403, QStringLiteral("这个资料不在这本账的资料夹里，改不了名"));
    // A renamed snapshot would no longer be recognised as one by this same test and could then be
    // deleted like any other file.
    if (storage::is_info_file(found.path))
        throw ApiError(400, QString::fromUtf8(SNAPSHOT_NAME));
    const storage::RenameResult renamed = storage::rename_own_file(found.path, text_of(call, "name"));
    // The reason given by the rename step is preferred; the general text is used only when there
    // is none.
    if (!renamed.path)
        throw ApiError(400, renamed.reason.isEmpty() ? QStringLiteral("改名没成功") : renamed.reason);
    // The file has a new relative path from here on; a client that keeps the old one would no
    // longer find it.
    call.reply = { { "rel", storage::to_json(*renamed.path) } };
}

// A null permission means none is asked for the endpoint as a whole; handlers still check sheets
// and records themselves, and set_lines asks for a right only when lines go. The flag is true for
// upload alone, the one handler that reads the body itself. The size must equal the number of
// rows: a spare entry would have a null method, which the lookup below must not compare.
const std::array<Endpoint, 24> ENDPOINTS = { {
    { "GET", "/api/sheets", nullptr, false, get_sheets },
    { "GET", "/api/records", nullptr, false, get_records },
    { "GET", "/api/records/search", nullptr, false, search },
    { "GET", "/api/file", nullptr, false, get_file },
    { "POST", "/api/sheets/create", storage::P_SHEET_ADD, false, create_sheet },
    { "POST", "/api/sheets/rename", storage::P_SHEET_RENAME, false, rename_sheet },
    { "POST", "/api/sheets/delete", storage::P_SHEET_DEL, false, delete_sheet },
    { "POST", "/api/sheets/reorder", storage::P_SHEET_REORDER, false, reorder_sheets },
    { "POST", "/api/records/insert", nullptr, false, insert_record },
    { "POST", "/api/records/update", nullptr, false, update_record },
    { "POST", "/api/records/rename_dir", nullptr, false, rename_dir },
    { "POST", "/api/records/lines", nullptr, false, set_lines },
    { "POST", "/api/records/profit", nullptr, false, update_profit },
    { "POST", "/api/records/delete", storage::P_DEL_ROW, false, delete_record },
    { "POST", "/api/records/reorder", nullptr, false, reorder_records },
    { "POST", "/api/records/sync_info", nullptr, false, sync_info },
    { "POST", "/api/records/colors", nullptr, false, row_colors },
    { "POST", "/api/records/cell_colors", nullptr, false, cell_colors },
    { "POST", "/api/records/move", storage::P_MOVE_ROW, false, move_records },
    { "POST", "/api/dirs/set", nullptr, false, set_dir },
    { "POST", "/api/upload", nullptr, true, upload },
    { "POST", "/api/note", nullptr, false, note },
    { "POST", "/api/delete_file", nullptr, false, delete_file },
    { "POST", "/api/rename_file", nullptr, false, rename_file },
} };

} // namespace

const Endpoint* find_endpoint(const std::string& method, const QString& path)
{
    // Method and path must match exactly, including case and any trailing slash. The pointer
    // refers to the constant table, so it stays valid while the program runs; null means there is
    // no such endpoint.
    for (const Endpoint& endpoint : ENDPOINTS)
        if (method == endpoint.method && path == QLatin1String(endpoint.path))
            return &endpoint;
    return nullptr;
}

} // namespace lan

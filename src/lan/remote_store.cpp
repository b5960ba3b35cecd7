/*
 * Runs the store's sheet, record and colour operations as JSON requests to the master and reads
 * the replies into storage types. They go through _call, which decodes what _request returns,
 * except that a sheet's records are parsed inside _request by a digest. Every request is sent by
 * _with_login, which may log in again and send a second time, so the token, the login and the
 * offline flag are shared state. The folder map and its version also outlast a request: the master
 * may send only changes against that version, so the two must stay in step.
 */
#include "lan/remote_store.h"

#include "lan/remote_json.h"
#include "lan/remote_login.h"
#include "lan/remote_records.h"
#include "platform/threads.h"
#include "storage/attach.h"
#include "storage/json_sax.h"
#include "storage/lines_json.h"
#include "storage/work_share.h"

#include <QScopeGuard>

#include <thread>
#include <utility>

namespace lan {

using namespace remote;

namespace {

// About the bytes of a "/api/records" reply that a record's row takes (a
// heavy user's come to some 290): room made for the rows a reply's size gives.
constexpr size_t ROW_BYTES = 256;

} // namespace

// ---- the store

RemoteStore::RemoteStore(const QString& server, const QString& token, const QString& cache, const QString& account)
    : m_server(server)
    , m_token(token)
    , m_root(cache.isEmpty() ? cache_root(account) : cache)
{
}

void RemoteStore::keep_login(const QString& name, const QString& pwd, const std::string& run)
{
    m_login = Login { name, pwd, run };
}

// send may run twice, so it has to build its request anew each time and read m_token then. There
// is one repeat at most: a second 401 is left to the caller.
void RemoteStore::_with_login(const std::function<Sent()>& send)
{
    Sent sent = send();
    if (sent.status == 401 && _relogin(sent.run))
        sent = send();
    // Set only after _relogin, which needs m_offline as the request before this one left it.
    m_offline = !sent.status;
}

// Decides whether a 401 may be mended and, if so, logs in. With a token from run "a" and the store
// online, a 401 naming "a" or no run at all returns false, while one naming "b" leads to a new
// login. After a request without a reply, the run does not matter.
bool RemoteStore::_relogin(const std::string& run)
{
    // A token the master ended on the same run (a deletion, a new password or
    // new rights) stays ended; only a store that was away, or a master that
    // started again, logs in again.
    if (!m_login || !(m_offline || (!run.empty() && run != m_login->run)))
        return false;
    const Exchange got = login_exchange(m_server, m_login->name, m_login->pwd);
    if (!got.status) {
        // The throw skips the last line of _with_login, so the flag is set here. m_login stays,
        // and the next 401 can try again.
        m_offline = true;
        throw StoreOffline(QStringLiteral("连不上主账号（%1）：%2").arg(m_server, offline_reason(got.failure)));
    }
    std::optional<QString> token;
    std::optional<QString> ledger;
    if (got.ok()) {
        // A StoreError from login_reply or token_of leaves the token unset, so an unreadable reply
        // is handled below like a refusal.
        try {
            const ordered_json reply = login_reply(got);
            token = token_of(reply);
            ledger = ledger_of(reply);
        } catch (const StoreError&) {
        }
    }
    // token_of lets an empty text through, so it is tested here.
    if (!token || token->isEmpty()) {
        // A refused password is not tried again; a shut-out address was not asked.
        if (*got.status != 429)
            m_login.reset();
        return false;
    }
    m_token = *token;
    // Without the new run, a token ended during it would look like another restart and be renewed.
    m_login->run = got.run;
    // The master started again, maybe on another ledger file.
    m_ledger = ledger;
    return true;
}

ordered_json RemoteStore::_call(const std::string& path, const std::optional<ordered_json>& payload, bool large)
{
    std::optional<ordered_json> value = decode(_request(path, payload, large));
    if (!value)
        not_understood();
    return std::move(*value);
}

std::string RemoteStore::_request(const std::string& path, const std::optional<ordered_json>& payload, bool large,
                                  const std::function<void(std::string&)>& digest)
{
    // Written once, outside the lambda, and copied into each request, since the payload may be
    // sent twice.
    const std::string body = payload ? storage::compact_json(*payload) : std::string();
    Exchange got;
    _with_login([&] {
        httplib::Request req = make_request(payload ? "POST" : "GET", path, &m_token);
        if (payload) {
            req.body = body;
            req.set_header("Content-Type", "application/json");
        }
        got = exchange(m_server, JSON_DEADLINE, std::move(req), large ? MAX_REPLY : MAX_SMALL_REPLY, {}, {}, digest);
        return Sent { got.status, got.run };
    });
    // The order matters: a lost connection or an error status is reported first, and a digest's
    // failure only for a reply that passed.
    check_reply(got, m_server);
    // The digest runs on another thread, so what it threw was kept in got and is raised again
    // here, on the caller's thread.
    if (got.digest_failure)
        std::rethrow_exception(got.digest_failure);
    return std::move(got.body);
}

std::vector<storage::SheetRow> RemoteStore::fetch_sheets()
{
    const ordered_json reply = _call("/api/sheets");
    std::vector<storage::SheetRow> out;
    for (const ordered_json& item : array_of(reply)) {
        // Items beyond the third are ignored; fewer than three make the reply unreadable.
        if (!item.is_array() || item.size() < 3)
            not_understood();
        out.push_back({ whole(item[0]), text_of(item[1]), whole(item[2]) });
    }
    return out;
}

qint64 RemoteStore::create_sheet(const QString& name)
{
    return whole(_call("/api/sheets/create", object({ { "name", storage::to_json(name) } })));
}

void RemoteStore::rename_sheet(qint64 sheet_id, const QString& name)
{
    // The reply's value is not used, but _call still checks the status and the JSON, so a failed
    // change raises instead of passing silently. The other requests without a result work the same
    // way.
    _call("/api/sheets/rename", object({ { "id", sheet_id }, { "name", storage::to_json(name) } }));
}

void RemoteStore::delete_sheet(qint64 sheet_id)
{
    _call("/api/sheets/delete", object({ { "id", sheet_id } }));
}

void RemoteStore::reorder_sheets(const std::vector<qint64>& sheet_ids)
{
    _call("/api/sheets/reorder", object({ { "ids", id_list(sheet_ids) } }));
}

storage::RecordsFetch RemoteStore::fetch_records(std::optional<qint64> sheet_id)
{
    storage::RecordsFetch out;
    if (!_fetch_records(sheet_id, out)) {
        // Changes to a map this store does not hold: the whole map once more.
        m_dirs_version.clear();
        // With no version held the request asks from "0", and _fetch_records accepts no list of
        // changes. A second false therefore means the master did not send the whole map, and there
        // is no third try.
        if (!_fetch_records(sheet_id, out))
            not_understood();
    }
    return out;
}

bool RemoteStore::_fetch_records(std::optional<qint64> sheet_id, storage::RecordsFetch& out)
{
    // Without a sheet the sheet_id value is left empty. The version is the master's own text, so
    // it is encoded for the query.
    const std::string path = "/api/records?sheet_id=" + (sheet_id ? std::to_string(*sheet_id) : std::string()) + "&"
        + DIRS_SINCE + "=" + (m_dirs_version.empty() ? std::string("0") : encoded(QString::fromStdString(m_dirs_version)));
    // The reader is handed a copy of the folders held: made while the master
    // reads, a reply that changes few of 100,000 folders or none costs no copy
    // after it has come.
    std::optional<storage::DirNames> copy;
    std::optional<std::thread> copying;
    // The thread reads m_dirs, so nothing may write to that map or look at copy until copied() has
    // joined it.
    if (!m_dirs_version.empty())
        copying = platform::start_thread("tovalen-dirs", [this, &copy] { copy = m_dirs; }, platform::RUN_HERE);
    // Called by the digest and again by the guard below; the joinable test makes the second call
    // do nothing.
    const auto copied = [&] {
        if (copying && copying->joinable())
            copying->join();
    };
    // Runs on every way out, a throwing request included. The thread writes to a local of this
    // function, and destroying a std::thread that is still joinable ends the program.
    const auto joined = qScopeGuard([&] {
        copied();
        // A copy the reply had no use for is freed on a thread of its own.
        if (copy)
            storage::free_aside(std::move(*copy));
    });
    bool held = true;
    // The reply of a large sheet takes as long to read as to come: both happen off the window's thread.
    _request(path, std::nullopt, true, [&](std::string& reply) {
        // On the second try out still holds what the first one read, and the reader clears only
        // the sections the reply names.
        out = storage::RecordsFetch();
        // Grown as they come, the rows of a large sheet would be moved a dozen times.
        RecordsReader reader(out, reply.size() / ROW_BYTES);
        // Fails before m_dirs or m_dirs_version is touched, so a broken or cut reply leaves the
        // held folders and their version matching.
        if (!storage::sax_parse_limited(reply, reader) || !reader.complete())
            not_understood();
        // Swapping with a temporary gives the text's memory back now; clear() could keep it until
        // the request ends.
        std::string().swap(reply);
        copied();
        // A reply without a base carries the whole map, which replaces the held one if it names a
        // version.
        if (!reader.dirs_base()) {
            // A master that names no version sends every folder each time: nothing to keep.
            if (reader.dirs_version())
                m_dirs = out.dirs;
            else
                m_dirs.clear();
        } else if (*reader.dirs_base() == m_dirs_version && !m_dirs_version.empty()) {
            // The exchange leaves copy without a value, so the guard has nothing to free; a plain
            // move would leave it holding an emptied map.
            std::optional<storage::DirNames> given = std::exchange(copy, std::nullopt);
            if (!given)
                given = m_dirs;
            // The changes go into both the held map and the one handed out. Holding 1=A, 2=B, 3=C,
            // a reply of 2=D and 3=null gives 1=A, 2=D. The reader lists a null folder in out.dirs
            // as well as in dirs_gone, so the erasing has to come second.
            for (const auto& [id, dir] : out.dirs) {
                m_dirs.insert_or_assign(id, dir);
                given->insert_or_assign(id, dir);
            }
            for (const qint64 id : reader.dirs_gone()) {
                m_dirs.erase(id);
                given->erase(id);
            }
            // Until here out.dirs held only the changes; the caller gets the complete map.
            out.dirs = std::move(*given);
        } else {
            // The changes apply to some other version. Map and version stay as they were, and
            // fetch_records asks again for the whole map.
            held = false;
            return;
        }
        // Stored only once the map matches it. Without a version it becomes "", and the next read
        // asks from "0".
        m_dirs_version = reader.dirs_version().value_or(std::string());
    });
    return held;
}

std::vector<storage::SearchRow> RemoteStore::search_records(const QString& keyword, std::optional<qint64> sheet_id)
{
    const ordered_json reply = _call("/api/records/search?kw=" + encoded(keyword)
                                         + "&sheet_id=" + (sheet_id ? std::to_string(*sheet_id) : std::string()),
                                     std::nullopt, true);
    std::vector<storage::SearchRow> out;
    // The hits may come as a bare array or under "rows" in an object; both are read.
    for (const ordered_json& hit : array_of(reply.is_object() ? member(reply, "rows") : reply))
        out.push_back(row_of<std::tuple_size_v<storage::SearchRow>>(hit, storage::SEARCH_FIELD0_IDX));
    return out;
}

storage::InsertResult RemoteStore::insert_row(const std::vector<Value>& values, std::optional<qint64> sheet_id,
                                              storage::DirNames*, const storage::CalcStateRows*)
{
    // The master would cut the surplus off and store the rest.
    if (values.size() > size_t(storage::FIELD_COUNT))
        throw StoreError(QString::fromUtf8(storage::TOO_MANY_FIELDS));
    ordered_json list = ordered_json::array();
    for (const Value& v : values)
        list.push_back(field_json(v));
    // All column keys are sent, however few values were given, so this list can be longer than the
    // values.
    ordered_json cols = ordered_json::array();
    for (const storage::Column& column : storage::COLUMNS)
        cols.push_back(column.key);
    const ordered_json reply = _call("/api/records/insert", object({ { "sheet_id", optional_id(sheet_id) },
                                                                    { "values", std::move(list) },
                                                                    { "cols", std::move(cols) } }));
    const ordered_json& body = object_of(reply);
    return { whole(member(body, "id")), storage::json_value(member(body, "attachment")) };
}

Value RemoteStore::update_row(qint64 row_id, const QString& key, const Value& value, storage::DirNames*)
{
    const ordered_json reply = _call("/api/records/update", object({ { "id", row_id },
                                                                    { "col", storage::to_json(key) },
                                                                    { "value", field_json(value) } }));
    return storage::json_value(member(object_of(reply), "attachment"));
}

storage::RenameDirResult RemoteStore::rename_record_dir(qint64 row_id, storage::DirNames*)
{
    const ordered_json reply = _call("/api/records/rename_dir", object({ { "id", row_id } }));
    const ordered_json& body = object_of(reply);
    // Only a JSON true counts as changed; null or 1 reads as unchanged instead of failing.
    return { member(body, "changed") == true, storage::json_value(member(body, "attachment")) };
}

Value RemoteStore::update_profit(qint64 row_id, const Value& customer_settle, const Value& channel_settle,
                                 const Value& other_fee, storage::DirNames*)
{
    const ordered_json reply = _call("/api/records/profit", object({ { "id", row_id },
                                                                    { "customer_settle", field_json(customer_settle) },
                                                                    { "channel_settle", field_json(channel_settle) },
                                                                    { "other_fee", field_json(other_fee) } }));
    return storage::json_value(member(object_of(reply), "profit"), true);
}

std::optional<storage::DerivedColumns> RemoteStore::set_lines(qint64 row_id, const std::vector<storage::OrderLine>& lines,
                                                              storage::DirNames*, const storage::LineChange*)
{
    // No line stores nothing, as on the master's own road; the master refuses
    // such a request.
    if (storage::normalize_lines(lines).empty())
        return std::nullopt;
    // The lines go out as the caller gave them; the normalized form above only decides whether
    // there is anything to send.
    const ordered_json reply
        = _call("/api/records/lines", object({ { "id", row_id }, { "lines", storage::lines_json(lines) } }));
    const ordered_json& cols = member(object_of(reply), "cols");
    // The master has already accepted the lines here, so an empty result means only that it named
    // no derived values.
    if (!cols.is_object())
        return std::nullopt;
    storage::DerivedColumns derived;
    for (size_t i = 0; i < storage::DERIVED_KEYS.size(); ++i) {
        const char* key = storage::DERIVED_KEYS[i];
        // A derived key need not be a column: the index is tested for being negative before it is
        // used to ask about money.
        const bool money = storage::column_index(std::string_view(key)) >= 0
            && storage::is_money_column(storage::column_index(std::string_view(key)));
        derived[int(i)] = storage::json_value(member(cols, key), money);
    }
    return derived;
}

void RemoteStore::delete_row(qint64 row_id)
{
    _call("/api/records/delete", object({ { "id", row_id } }));
}

void RemoteStore::delete_row_keep_dirs(qint64 row_id)
{
    // Differs from delete_row only in the keep_dirs member.
    _call("/api/records/delete", object({ { "id", row_id }, { "keep_dirs", true } }));
}

void RemoteStore::sync_sheet_info(std::optional<qint64> sheet_id)
{
    _call("/api/records/sync_info", object({ { "sheet_id", optional_id(sheet_id) } }));
}

void RemoteStore::reorder_rows(const std::vector<qint64>& row_ids)
{
    _call("/api/records/reorder", object({ { "ids", id_list(row_ids) } }));
}

void RemoteStore::set_row_colors(const std::vector<qint64>& row_ids, const std::optional<QString>& color,
                                 storage::DirNames*)
{
    _call("/api/records/colors", object({ { "ids", id_list(row_ids) }, { "color", optional_text(color) } }));
}

std::map<qint64, storage::CellColorMap> RemoteStore::set_cell_colors(const std::vector<std::pair<qint64, QString>>& cells,
                                                                     const std::optional<QString>& color)
{
    ordered_json items = ordered_json::array();
    // Each cell travels as a pair, the record's id first and then the column's key.
    for (const auto& [rid, key] : cells)
        items.push_back(ordered_json::array({ rid, storage::to_json(key) }));
    const ordered_json reply
        = _call("/api/records/cell_colors", object({ { "items", std::move(items) }, { "color", optional_text(color) } }));
    return color_maps_of(object_of(reply));
}

int RemoteStore::move_to_sheet(const std::vector<qint64>& row_ids, qint64 sheet_id)
{
    const ordered_json reply
        = _call("/api/records/move", object({ { "ids", id_list(row_ids) }, { "sheet_id", sheet_id } }));
    const ordered_json& moved = member(object_of(reply), "moved");
    // A null count reads as no rows moved.
    return moved.is_null() ? 0 : int(whole(moved));
}

void RemoteStore::set_attach_dir(qint64 row_id, const QString& folder)
{
    _call("/api/dirs/set", object({ { "id", row_id }, { "rel", storage::to_json(folder) } }));
}

void RemoteStore::close()
{
    try {
        // The empty object matters: with a payload the request is a POST, without one it would be
        // a GET.
        _call("/api/logout", ordered_json::object());
    } catch (const StoreError&) {
        // The program is ending; a master that is gone has forgotten the login anyway.
    }
}

} // namespace lan

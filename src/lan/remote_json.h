#pragma once
// The JSON of the remote store's requests and of its master's replies: the
// reply read defensively (anything unexpected is no master's reply), the
// payloads written so that the master reads them as the ledger would.

#include "lan/remote_http.h"
#include "storage/columns.h"

#include <array>
#include <initializer_list>
#include <map>
#include <utility>
#include <vector>

namespace lan::remote {

// ---- replies

QString text_member(const ordered_json& object, const char* key);
// The master's words of an error reply, fit to show: without control
// characters other than line breaks and tabs; "" when nothing is left to read.
QString error_text(const ordered_json& reply);
std::optional<ordered_json> decode(const std::string& body);
// An HTTP error status as the failure it stands for.
[[noreturn]] void raise_for(int status, const std::string& body);
// Passes an exchange only when the master answered 2xx within the limit; else
// the failure it stands for: offline, the status's error, or not understood.
void check_reply(const Exchange& got, const QString& server);
const ordered_json& member(const ordered_json& object, const char* key);
// The value when it is a container of the kind of `empty`; null gives `empty`;
// anything else is no reply of a master.
const ordered_json& container_of(const ordered_json& value, const ordered_json& empty);
const ordered_json& array_of(const ordered_json& value);
const ordered_json& map_of(const ordered_json& value);
const ordered_json& object_of(const ordered_json& reply);
qint64 whole(const ordered_json& value);
qint64 whole_key(const std::string& key);
QString text_of(const ordered_json& value);
// Row values come in the positions of the ledger's own rows; money fields
// read true and false as no amount.
template <size_t N>
std::array<Value, N> row_of(const ordered_json& items, int first_field)
{
    if (!items.is_array() || items.size() != N)
        not_understood();
    std::array<Value, N> row;
    for (size_t i = 0; i < N; ++i) {
        const int column = int(i) - first_field;
        const bool money = column >= 0 && column < storage::FIELD_COUNT && storage::is_money_column(column);
        row[i] = storage::json_value(items[i], money);
    }
    row[0] = whole(items[0]);
    return row;
}

storage::CellColorMap color_map_of(const ordered_json& value);
std::map<qint64, storage::CellColorMap> color_maps_of(const ordered_json& value);

// ---- payloads

// JSON has no NaN or infinity: written out, either would arrive as null and
// clear the field, where the ledger refuses it.
ordered_json field_json(const Value& v);
ordered_json id_list(const std::vector<qint64>& ids);
ordered_json optional_id(std::optional<qint64> id);
ordered_json optional_text(const std::optional<QString>& text);
ordered_json object(std::initializer_list<std::pair<const char*, ordered_json>> members);

} // namespace lan::remote

#pragma once
// The reply of GET "/api/records" read straight into a RecordsFetch.

#include "lan/remote_json.h"
#include "lan/sent_dirs.h"
#include "storage/json_sax.h"
#include "storage/lines_json.h"

#include <optional>
#include <string>
#include <vector>

namespace lan::remote {

// Reads the reply of GET "/api/records" straight into a RecordsFetch, as the
// parser meets it: a sheet of 20,000 records built as a JSON value first costs
// more than the master's own read of the sheet. Only a row cell, a colour map
// or a record's lines that is itself a container becomes a small JSON value.
// A master that keeps track of the folders it sent names their version, and
// when "dirs" holds the changes only, the version they apply to.
class RecordsReader : public storage::SaxTypes {
public:
    // rows_hint: the rows the reply may hold, room made for them at once.
    explicit RecordsReader(storage::RecordsFetch& out, size_t rows_hint = 0)
        : m_out(out)
        , m_rows_hint(rows_hint)
    {
    }

    bool null() { return scalar(ordered_json()); }
    bool boolean(bool v) { return scalar(ordered_json(v)); }
    bool number_integer(number_integer_t v) { return scalar(ordered_json(v)); }
    bool number_unsigned(number_unsigned_t v) { return scalar(ordered_json(v)); }
    bool number_float(number_float_t v, const string_t&) { return scalar(ordered_json(v)); }
    bool binary(binary_t&) { not_understood(); }
    bool string(string_t& v)
    {
        if (!m_stack.empty())
            return place(ordered_json(std::move(v)));
        if (m_at == At::Section && (m_section == Section::DirsVersion || m_section == Section::DirsBase)) {
            (m_section == Section::DirsVersion ? m_dirs_version : m_dirs_base) = std::move(v);
            m_at = At::Top;
            return true;
        }
        if (m_at == At::Dirs) {
            put_dir(QString::fromStdString(v));
            return true;
        }
        if (m_at == At::Row && m_cells > 0) {
            cell(Value(QString::fromStdString(v)));
            return true;
        }
        return scalar(ordered_json(std::move(v)));
    }

    bool start_object(std::size_t)
    {
        if (!m_stack.empty() || capturing())
            return open(ordered_json::object());
        switch (m_at) {
        case At::Start:
            m_at = At::Top;
            return true;
        case At::Section:
            if (m_section == Section::Rows)
                not_understood();
            m_at = m_section == Section::Dirs ? At::Dirs : At::Map;
            return true;
        default:
            not_understood();
        }
    }
    bool end_object()
    {
        if (!m_stack.empty())
            return close();
        m_at = m_at == At::Top ? At::End : At::Top;
        return true;
    }
    bool start_array(std::size_t)
    {
        if (!m_stack.empty() || capturing())
            return open(ordered_json::array());
        if (m_at == At::Section && m_section == Section::Rows) {
            m_at = At::Rows;
            m_out.rows.reserve(m_rows_hint);
            return true;
        }
        if (m_at == At::Rows) {
            m_at = At::Row;
            m_cells = 0;
            m_out.rows.emplace_back();
            return true;
        }
        not_understood();
    }
    bool end_array()
    {
        if (!m_stack.empty())
            return close();
        if (m_at == At::Row) {
            if (m_cells != m_out.rows.back().size())
                not_understood();
            m_at = At::Rows;
        } else {
            m_at = At::Top;
        }
        return true;
    }
    bool key(string_t& key)
    {
        if (!m_stack.empty()) {
            m_key = std::move(key);
            return true;
        }
        if (m_at == At::Top) {
            m_section = key == "rows" ? Section::Rows
                : key == "dirs"       ? Section::Dirs
                : key == "colors"     ? Section::Colors
                : key == "lines"      ? Section::Lines
                : key == DIRS_VERSION ? Section::DirsVersion
                : key == DIRS_BASE    ? Section::DirsBase
                                      : Section::Other;
            clear_section(); // a member named twice: the last one counts
            m_at = At::Section;
        } else {
            m_id = whole_key(key);
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const ordered_json::exception&) { return false; }

    bool complete() const { return m_at == At::End; }
    const std::optional<std::string>& dirs_version() const { return m_dirs_version; }
    const std::optional<std::string>& dirs_base() const { return m_dirs_base; }
    // The records "dirs" named with null: in a list of changes, those whose folder went.
    const std::vector<qint64>& dirs_gone() const { return m_gone; }

private:
    enum class At { Start, Top, Section, Rows, Row, Dirs, Map, End };
    enum class Section { Rows, Dirs, Colors, Lines, DirsVersion, DirsBase, Other };

    // A value here is kept whole, then taken as a row cell, a record's colour
    // map or lines, or dropped (a member of the reply this reader does not know).
    bool capturing() const
    {
        return m_at == At::Row || m_at == At::Map || (m_at == At::Section && m_section == Section::Other);
    }

    bool scalar(ordered_json v)
    {
        if (!m_stack.empty())
            return place(std::move(v));
        if (m_at == At::Row) {
            const int column = int(m_cells) - 1;
            if (m_cells == 0)
                cell(Value(whole(v)));
            else
                cell(storage::json_value(v, storage::is_money_column(column)));
            return true;
        }
        if (m_at == At::Dirs) {
            if (v.is_null())
                m_gone.push_back(m_id);
            put_dir(text_of(v));
            return true;
        }
        if (m_at == At::Section && m_section != Section::Other) {
            if (!v.is_null())
                not_understood();
            clear_section();
            m_at = At::Top;
            return true;
        }
        if (capturing()) {
            m_value = std::move(v);
            taken();
            return true;
        }
        not_understood();
    }

    // The master names the folders by rising id: the end of the map is their place.
    void put_dir(QString dir)
    {
        if (m_out.dirs.empty() || std::prev(m_out.dirs.end())->first < m_id)
            m_out.dirs.emplace_hint(m_out.dirs.end(), m_id, std::move(dir));
        else
            m_out.dirs.insert_or_assign(m_id, std::move(dir));
    }

    void cell(Value v)
    {
        storage::RecordRow& row = m_out.rows.back();
        if (m_cells >= row.size())
            not_understood();
        row[m_cells++] = std::move(v);
    }

    void clear_section()
    {
        switch (m_section) {
        case Section::Rows:
            m_out.rows.clear();
            break;
        case Section::Dirs:
            m_out.dirs.clear();
            m_gone.clear();
            break;
        case Section::DirsVersion:
            m_dirs_version.reset();
            break;
        case Section::DirsBase:
            m_dirs_base.reset();
            break;
        case Section::Colors:
            m_out.cell_colors.clear();
            break;
        case Section::Lines:
            m_out.lines.clear();
            break;
        case Section::Other:
            break;
        }
    }

    bool open(ordered_json container)
    {
        if (m_stack.empty()) {
            m_value = std::move(container);
            m_stack.push_back(&m_value);
            return true;
        }
        m_stack.push_back(&put(std::move(container)));
        return true;
    }
    bool close()
    {
        m_stack.pop_back();
        if (m_stack.empty())
            taken();
        return true;
    }
    bool place(ordered_json v)
    {
        put(std::move(v));
        return true;
    }
    ordered_json& put(ordered_json v)
    {
        ordered_json& into = *m_stack.back();
        if (into.is_array()) {
            into.push_back(std::move(v));
            return into.back();
        }
        ordered_json& slot = into[m_key];
        slot = std::move(v);
        return slot;
    }

    // A value kept whole is complete.
    void taken()
    {
        if (m_at == At::Row) {
            if (m_cells == 0)
                not_understood();
            cell(storage::json_value(m_value));
        } else if (m_at == At::Map && m_section == Section::Colors) {
            m_out.cell_colors.insert_or_assign(m_id, color_map_of(m_value));
        } else if (m_at == At::Map && m_section == Section::Lines) {
            m_out.lines.insert_or_assign(m_id, storage::normalize_lines(array_of(m_value)));
        } else {
            m_at = At::Top; // a member not known here
        }
        m_value = ordered_json();
    }

    storage::RecordsFetch& m_out;
    size_t m_rows_hint = 0;
    At m_at = At::Start;
    Section m_section = Section::Other;
    size_t m_cells = 0;
    qint64 m_id = 0;
    ordered_json m_value;
    std::vector<ordered_json*> m_stack;
    std::string m_key;
    std::optional<std::string> m_dirs_version;
    std::optional<std::string> m_dirs_base;
    std::vector<qint64> m_gone;
};

} // namespace lan::remote

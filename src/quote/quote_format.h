#pragma once
// The quote document format: its keys, limits and the types that hold it.

#include "storage/json_text.h"

#include <array>
#include <stdexcept>

namespace quote {

using storage::json_member;
using storage::ordered_json;

// ---- the document format
//
// A document, its rows, attachments and calculator states are JSON objects
// kept in the order of the sibling program's files; callers own and edit
// them in place.
using QuoteDocument = ordered_json;
using QuoteRow = ordered_json;
using QuoteAttachment = ordered_json;
using StoredCalcState = ordered_json;

inline constexpr std::array<const char*, 5> HEADER_FIELDS = { "date", "customer", "owner", "car_model", "car_plate" };
// The keys of the table's ten data columns, in column order; a row's `colors`
// are kept under these only.
inline constexpr std::array<const char*, 10> COL_KEYS = {
    "channel", "company", "quote", "company_discount", "discount", "net", "profit", "quote_sheet", "done", "remark"
};
// The text keys of a row: every column but 报价表 and 已成单.
inline constexpr std::array<const char*, 8> ROW_FIELDS = {
    COL_KEYS[0], COL_KEYS[1], COL_KEYS[2], COL_KEYS[3], COL_KEYS[4], COL_KEYS[5], COL_KEYS[6], COL_KEYS[9]
};
inline constexpr std::array<const char*, 6> CALC_KINDS = { "qiang", "cheshui", "shangye", "feiche", "feiche2", "feiche3" };
inline constexpr std::array<const char*, 6> IMG_EXTS = { ".bmp", ".gif", ".jpg", ".png", ".jpeg", ".webp" };

inline constexpr int DOC_VERSION = 2;
inline constexpr int FOLDER_MAX = 60;
inline constexpr int TEXT_NAME_LIMIT = 15;
inline constexpr int HEAD_MIN_W = 60;
// Widths read from a file above this are taken as damage, not as a wish.
inline constexpr int WIDTH_MAX = 10000;
inline constexpr const char* UNNAMED_DOC = "未命名单据";
inline constexpr const char* TAX_FREE = "不扣税";

// Raised by save_doc; the text says what could not be written.
class QuoteStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace quote

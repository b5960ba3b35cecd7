#pragma once
// Quote recognition without a window: what a reading of the outside module
// fills into the calculator, the log, the folder of dropped pictures, and the
// worker's part of a batch. The calculator window's side is recognition_link.h.

#include "calc/calc_state.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <array>
#include <map>
#include <memory>

#include <nlohmann/json.hpp>

class QMimeData;

namespace calc {

// The outside module's reading of one quote: fields, extras, lines, cells,
// company, owner, plate.
using OcrResult = storage::ordered_json;

struct OcrItem {
    QString file;
    OcrResult result;
};
using OcrResults = QList<OcrItem>;

// What a reading writes into the calculator (CalcDialog::apply_fill).
struct QuoteFill {
    std::map<QString, QString> amounts; // row key, the red packet included -> amount text
    QStringList extras; // further non-vehicle amounts, for 非车险2 and 非车险3
    QString total; // the quote's own 合计 or 总计, when it was read
    QString company, owner, plate;
    std::map<QString, QString> rates; // written rates by row key
    std::map<QString, QString> rebates; // written rebates by row key
    // Readings that were not sure, each left empty with its reason for the status line.
    QStringList doubts;
    OcrResult result; // kept as the last recognition result
};

inline constexpr std::array<const char*, 9> IMAGE_SUFFIXES = { ".bmp", ".gif", ".jpg", ".png", ".tif",
                                                               ".jfif", ".jpeg", ".tiff", ".webp" };

// Words that introduce a written rate, and a written rebate, in this order.
inline constexpr std::array<const char*, 9> RATE_WORDS = { "费率", "费点", "返点", "返点率", "佣金率",
                                                          "佣金比例", "提成率", "代理费率", "代理费比例" };
inline constexpr std::array<const char*, 5> COMM_WORDS = { "返佣", "佣金", "返费", "提成", "奖励" };
// The kinds whose written rates and rebates are read.
inline constexpr std::array<const char*, 4> RATE_KINDS = { "qiang", "cheshui", "shangye", "feiche" };
inline constexpr std::array<const char*, 3> SUMMARY_WORDS = { "合计", "总计", "小计" };
// Cells whose vertical centres differ by less than this stand in one visual row.
inline constexpr double CELL_ROW_TOL = 14;
// The module names the heading of a cell's column (a cell's fourth member);
// these two fill the rate and the rebate box.
inline constexpr const char* HEADING_RATE = "rate";
inline constexpr const char* HEADING_REBATE = "rebate";
// Said when the filled amounts do not add up to the quote's own total, and
// when the quote's total was not read, so nothing checked them.
inline constexpr const char* TOTAL_MISMATCH = "识别到的金额和合计对不上，请核对";
inline constexpr const char* TOTAL_UNREAD = "没认出报价单的合计，金额没法核对，请看一眼";

// The recognition log and the folder of dropped picture data, both inside
// this user's private temp folder.
inline constexpr const char* LOG_NAME = "Tovalen-识别.log";
inline constexpr qint64 LOG_LIMIT = 524288;
inline constexpr const char* DROP_FOLDER = "Tovalen-拖入图";

// Kind -> money text.
struct WrittenRates {
    std::map<QString, QString> rates;
    std::map<QString, QString> rebates;
};
// The rates and rebates a quote writes out, by visual row; `fields` is the
// rules' field list (anything else counts as none).
WrittenRates parse_rate_comm(const OcrResult& result, const storage::ordered_json& fields);
// What a reading fills in, with the rules' field list deciding which amounts count.
// A row whose written rate lies outside 0–100 % or whose written rebate is
// above its amount is left empty, with the reason among the doubts, as the
// module leaves the amounts it is not sure of; a row without an amount takes
// no rate and no rebate.
QuoteFill quote_fill(const OcrResult& result, const storage::ordered_json& fields);
void drop_unsure_rows(QuoteFill& fill, const storage::ordered_json& fields);
// quote_fill over the field list of the current rules; without rules only
// the extras can fill.
QuoteFill quote_fill_by_rules(const OcrResult& result);

// Appends one line; a log grown past LOG_LIMIT starts afresh. Never fails.
void ocr_log(const QString& text);
// Empty when no private temp folder can be had.
QString ocr_log_path();
QString drop_folder();
// Deletes the paths that lie in the drop folder; failures are ignored.
void remove_dropped_pictures(const QStringList& paths);
// "urls=… image=… 格式=…" for the log, or "无数据".
QString drag_summary(const QMimeData* data);

// The worker's part of a batch, touching no widget: every image read in
// order, a failure becoming "<file>：<message>", the dropped pictures removed.
struct BatchOutcome {
    OcrResults results;
    QStringList errors;
};
BatchOutcome read_batch(const QStringList& paths);

// The path ends in one of IMAGE_SUFFIXES, case ignored.
bool is_image_path(const QString& path);
// The local files among the drag's links that are images, in link order.
QStringList dropped_image_files(const QMimeData* data);
// Links decide: a drag with links needs a local image file among them; one
// without links needs picture data.
bool accepts_quote_drag(const QMimeData* data);
// The text of the warning "缺少依赖" for a run without the outside module; a
// module that was found but refused is named with the loader's reason.
QString missing_module_text();

} // namespace calc

#pragma once
// Icons drawn for each quote document: a rounded square, blue or green for
// new-energy cars, with the owner's name (else customer, plate or the day) in
// white, packed as a multi-size ".ico" with a PNG beside it for launchers.

#include "storage/json_text.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <array>

namespace quote {

inline constexpr const char* ICON_DIR_NAME = "图标";
inline constexpr const char* ICON_STYLE_TAG = "1.18.2";
inline constexpr int ICON_TEXT_MAX = 9;
inline constexpr int ICON_LINE_MAX = 3;
inline constexpr int ICON_TEXT_SMALL = 48;
inline constexpr double ICON_FILL = 0.9;
inline constexpr std::array<int, 7> ICON_SIZES { 256, 128, 64, 48, 32, 24, 16 };
inline constexpr const char* ICON_TOP = "#3f9bea";
inline constexpr const char* ICON_BOTTOM = "#0f4c8a";
inline constexpr const char* ICON_EV_BG = "#2f9e4f";
inline constexpr const char* FONT_NAME = "Microsoft YaHei UI";
inline constexpr std::array<const char*, 2> EV_WORDS { "电", "新能源" };

// The owner, customer or plate (first 9 characters), else the day of the date, else "报价".
QString doc_icon_text(const storage::ordered_json& doc);
bool is_new_energy(const storage::ordered_json& doc);

// The icons folder in the data root; empty when there is no data root.
QString icon_dir();
// The brand icon: "Pendrast.ico"/".png" in the data root, else "图标.ico"/".png"
// in the program folder; empty when none exists.
QString icon_file();

// The document's ".ico", drawn when it does not exist yet; empty when none can
// be had (logged). GUI thread only: drawing text needs the font engine.
QString doc_icon_file(const QString& doc_path);
// The drawn icon, else the brand icon, else empty (GUI thread only).
QString doc_or_brand_icon(const QString& doc_path);
// What a launcher shows for an icon: the PNG drawn beside a ".ico" when there is one.
QString launcher_icon(const QString& icon);

// Deletes drawn icons of documents that no longer exist; nothing when no
// document can be listed. Icons younger than 10 s stay. Any thread.
void prune_icons();

namespace detail {
// One image of the icon, transparent outside the rounded square.
QImage _draw_doc_icon(const QString& text, int side, bool ev);
} // namespace detail

} // namespace quote

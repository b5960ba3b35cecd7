#pragma once
// The plain white look of the quote windows: their colours, the one style
// sheet set on each window (it reaches every widget parented to it, dialogs
// included), the two kinds of toolbar button and the question box that every
// quote window asks with.

#include "quote/doc_icons.h"
#include "quote/quote_model.h"
#include "quote/quote_view.h"

#include <QString>

#include <exception>
#include <functional>
#include <utility>

class QPushButton;
class QWidget;

namespace quote {

// C_PANEL, C_SUB, C_BORDER and C_SELECT come with the table (quote_model.h),
// C_ACCENT with the view, FONT_NAME with the document icons.
inline constexpr const char* C_BG = "#ffffff";
inline constexpr const char* C_TEXT = "#1f2430";
inline constexpr const char* C_FIELD_LINE = "#b7c4d9";
inline constexpr const char* C_FIELD_HOVER = "#8fa2bf";
inline constexpr const char* C_BTN = "#f2f5fa";
inline constexpr const char* C_HEAD = "#ffffff";
inline constexpr const char* C_LABEL = "#ffffff";
inline constexpr const char* C_LABEL_FG = "#5f6b7d";
inline constexpr const char* C_HANDLE_BAR = "#eef1f6";
inline constexpr const char* C_HANDLE_LINE = "#cbd4e3";
inline constexpr const char* C_SELECT_FG = "#ffffff";

inline constexpr const char* C_PRIMARY_HOVER = "#2559c9";
inline constexpr const char* C_PRIMARY_PRESSED = "#1f4bb0";
inline constexpr const char* C_GHOST_HOVER = "#e6ebf5";
inline constexpr const char* C_HANDLE_HOVER = "#b4c0d4";

inline constexpr int BAR_H = 52;
inline constexpr int ATTACH_H = 200;
inline constexpr int BUTTON_H = 30;

inline constexpr const char* PRIMARY_NAME = "quotePrimary";
inline constexpr const char* GHOST_NAME = "quoteGhost";

// Selection colour and its text colour as "#rrggbb": the application
// palette's, or the defaults before an application exists.
std::pair<QString, QString> select_colors();

// The window's style sheet; the selection colours are read at each call.
QString quote_qss();

// A 30-pixel push button, blue ("quotePrimary") or grey ("quoteGhost"),
// running `action` when clicked.
QPushButton* make_button(const QString& text, bool primary, std::function<void()> action, QWidget* parent = nullptr);

// The message a box shows for a caught failure.
QString failure_message(const std::exception_ptr& failure);

// A question with "确定" (the default) and "取消"; true only for "确定", so
// Esc and the title bar's close answer no.
bool ask_ok_cancel(QWidget* parent, const QString& title, const QString& text);

} // namespace quote

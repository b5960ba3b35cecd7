/*
 * Builds the style sheet, the buttons and the question box shared by the quote windows. The sheet
 * is a template whose colour and font names are swapped for values: the selection pair comes from
 * the application palette, the rest from constants. Buttons are tied to the sheet only by their
 * object names, which pick the filled or the plain rule, so names and selectors must stay in step.
 * Two further helpers turn a caught exception into text and ask the user to confirm.
 */
#include "quote/quote_look.h"

#include <QApplication>
#include <QMessageBox>
#include <QPalette>
#include <QPushButton>

namespace quote {

namespace {

// Placeholders are replaced longest first, so "C_SELECT_FG" never meets "C_SELECT".
constexpr const char* QSS_TEMPLATE = R"(
* { color: C_TEXT; font-family: "FONT_NAME"; font-size: 10pt; }
QWidget#quoteRoot, QWidget#quoteWrap, QDialog { background: C_BG; }
QLabel, QCheckBox { background: transparent; }
QLabel#quoteTitle { font-size: 13pt; font-weight: bold; color: C_TEXT; }
QFrame#quoteBar { background: C_PANEL; border: none; border-bottom: 1px solid C_BORDER; }
QFrame#quoteHeader { background: C_PANEL; border: 1px solid C_BORDER; }
QLabel#quoteTag { background: C_LABEL; color: C_LABEL_FG; font-size: 11pt; }
QFrame#quoteHeadGrip { background: transparent; border: none; }
QFrame#quoteDropLine { background: C_ACCENT; border: none; }
QLineEdit { background: C_PANEL; border: none; color: C_TEXT; font-size: 10pt; padding: 0px 12px 0px 6px; }
QLineEdit:focus { background: C_PANEL; }
QLineEdit#quoteHeadEdit { border: 1px solid C_FIELD_LINE; border-radius: 5px; margin: 5px 7px 5px 7px; padding: 0px 8px 0px 8px; font-size: 11pt; }
QLineEdit#quoteHeadEdit:hover { border: 1px solid C_FIELD_HOVER; }
QLineEdit#quoteHeadEdit:focus { border: 1px solid C_ACCENT; }
QPushButton { border: none; border-radius: 6px; font-size: 9pt; padding: 0px 14px 0px 14px; }
QPushButton#quotePrimary { background: C_ACCENT; color: #ffffff; }
QPushButton#quotePrimary:hover { background: C_PRIMARY_HOVER; }
QPushButton#quotePrimary:pressed { background: C_PRIMARY_PRESSED; }
QPushButton#quoteGhost { background: C_BTN; color: C_TEXT; }
QPushButton#quoteGhost:hover { background: C_GHOST_HOVER; }
QCheckBox { color: C_SUB; font-size: 9pt; spacing: 4px; }
QFrame#quoteAttach { background: C_PANEL; border: none; }
QListWidget { background: C_PANEL; border: none; font-size: 9pt; }
QListWidget::item { color: C_TEXT; padding: 2px; }
QListWidget::item:selected { background: C_SELECT; color: C_SELECT_FG; border-radius: 6px; }
QTableView { background: C_PANEL; border: 1px solid C_BORDER; border-top: none; gridline-color: C_BORDER; font-size: 10pt; selection-background-color: C_SELECT; selection-color: C_SELECT_FG; }
QTableView::item:selected { background: C_SELECT; color: C_SELECT_FG; }
QHeaderView::section { background: C_HEAD; color: C_LABEL_FG; font-size: 9pt; font-weight: bold; padding: 0px; border: none; border-right: 1px solid C_BORDER; border-bottom: 1px solid C_BORDER; }
QScrollBar:vertical { background: C_PANEL; width: 12px; margin: 0px; border: none; }
QScrollBar::handle:vertical { background: C_HANDLE_LINE; border-radius: 6px; min-height: 28px; }
QScrollBar::handle:vertical:hover { background: C_HANDLE_HOVER; }
QScrollBar:horizontal { background: C_PANEL; height: 12px; margin: 0px; border: none; }
QScrollBar::handle:horizontal { background: C_HANDLE_LINE; border-radius: 6px; min-width: 28px; }
QScrollBar::handle:horizontal:hover { background: C_HANDLE_HOVER; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }
QSplitter::handle:vertical { background: C_HANDLE_BAR; border-top: 2px solid C_HANDLE_LINE; }
)";

} // namespace

// The palette is asked only once an application object exists; until then the constants stand in.
// Both colours come from the same Normal group, so the text colour belongs to its background.
std::pair<QString, QString> select_colors()
{
    if (!qApp)
        return { QLatin1String(C_SELECT), QLatin1String(C_SELECT_FG) };
    const QPalette pal = QApplication::palette();
    return { pal.color(QPalette::Normal, QPalette::Highlight).name(),
             pal.color(QPalette::Normal, QPalette::HighlightedText).name() };
}

QString quote_qss()
{
    // The colours are baked into the returned text, so a later palette change shows only after the
    // sheet is built and set again.
    const auto [select, select_fg] = select_colors();
    // A name that begins with another name must stand above it. With C_LABEL first, "C_LABEL_FG"
    // in the template would turn into "#ffffff_FG", which is no colour.
    const std::pair<const char*, QString> fills[] = {
        { "C_PRIMARY_PRESSED", QLatin1String(C_PRIMARY_PRESSED) },
        { "C_PRIMARY_HOVER", QLatin1String(C_PRIMARY_HOVER) },
        { "C_HANDLE_HOVER", QLatin1String(C_HANDLE_HOVER) },
        { "C_HANDLE_LINE", QLatin1String(C_HANDLE_LINE) },
        { "C_HANDLE_BAR", QLatin1String(C_HANDLE_BAR) },
        { "C_FIELD_HOVER", QLatin1String(C_FIELD_HOVER) },
        { "C_FIELD_LINE", QLatin1String(C_FIELD_LINE) },
        { "C_GHOST_HOVER", QLatin1String(C_GHOST_HOVER) },
        { "C_SELECT_FG", select_fg },
        { "C_LABEL_FG", QLatin1String(C_LABEL_FG) },
        { "C_BORDER", QLatin1String(C_BORDER) },
        { "C_SELECT", select },
        { "C_ACCENT", QLatin1String(C_ACCENT) },
        { "C_PANEL", QLatin1String(C_PANEL) },
        { "C_LABEL", QLatin1String(C_LABEL) },
        { "C_TEXT", QLatin1String(C_TEXT) },
        { "C_HEAD", QLatin1String(C_HEAD) },
        { "C_BTN", QLatin1String(C_BTN) },
        { "C_SUB", QLatin1String(C_SUB) },
        { "C_BG", QLatin1String(C_BG) },
        { "FONT_NAME", QString::fromUtf8(FONT_NAME) },
    };
    QString qss = QString::fromUtf8(QSS_TEMPLATE).trimmed();
    // Each pass runs over the whole text, values already filled in included, so a value must not
    // contain a name that comes further down the list.
    for (const auto& [name, value] : fills)
        qss.replace(QLatin1String(name), value);
    return qss;
}

QPushButton* make_button(const QString& text, bool primary, std::function<void()> action, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    // The object name is what the "#quotePrimary" and "#quoteGhost" rules match; without it the
    // button gets only the general QPushButton rule.
    button->setObjectName(QLatin1String(primary ? PRIMARY_NAME : GHOST_NAME));
    button->setCursor(Qt::PointingHandCursor);
    button->setFixedHeight(BUTTON_H);
    // Calling an empty std::function would throw on the click, so such a button stays unconnected.
    // The lambda owns the action and drops the signal's checked argument; with the button as
    // context, the connection ends with the button.
    if (action)
        QObject::connect(button, &QPushButton::clicked, button, [action = std::move(action)] { action(); });
    return button;
}

// Rethrows the failure to get at its type, so the pointer must hold an exception. Anything not
// derived from std::exception has no text to show and gets a fixed message.
QString failure_message(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("未知错误");
    }
}

bool ask_ok_cancel(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    // Plain text keeps markup characters in the message, such as "<" in a file name, from being
    // read as rich text.
    box.setTextFormat(Qt::PlainText);
    QPushButton* ok = box.addButton(QStringLiteral("确定"), QMessageBox::AcceptRole);
    QPushButton* cancel = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(ok);
    // Naming the escape button gives Esc and the title bar's close a definite answer, which the
    // comparison below reads as no.
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == ok;
}

} // namespace quote

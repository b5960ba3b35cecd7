/*
 * Shows the recognition rules as categories of words, lets the user add, change and delete words,
 * and writes them back as JSON. The whole document is kept in m_rules; build_categories() gives
 * each category a JSON pointer into it, and edits go straight to the array behind that pointer.
 * After an edit the window is marked unsaved, the lists are rebuilt from m_rules and the status is
 * set, in that order, since the status colour follows the unsaved flag. m_seen holds the file's
 * bytes as last read or written, so save() can notice a change made elsewhere. Message boxes run
 * through boxed(), which holds back a close until they are gone.
 */
#include "calc/ocr_rules_editor.h"

#include "calc/calc_look.h"
#include "calc/ocr_extract.h"
#include "platform/replace_file.h"
#include "storage/paths.h"
#include "storage/run_log.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QFontMetrics>
#include <QMessageBox>
#include <QScreen>
#include <QSet>
#include <QScopeGuard>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

namespace calc {

namespace {

using storage::ordered_json;

// Together these give a hidden list about 150 ms to appear before scroll_to() gives up.
constexpr int SCROLL_RETRY_MS = 50;
constexpr int SCROLL_RETRIES = 3;
constexpr const char* UNSAVED_FG = "#f57c00";
constexpr const char* SAVED_FG = "#98a4ae";
constexpr const char* HINT = "#98a4ae";
constexpr const char* CAPTION_FG = "#5b6773";
constexpr const char* TEXT_FG = "#2c3e50";
constexpr const char* BORDER = "#dce3ea";
constexpr const char* SELECTED = "#2196f3";
constexpr const char* SAVE_REMINDER = "　→　记得点保存";

const char* const FIELD_TIP = "报价单上表示这个险种金额的写法，命中后取同一行/邻近行的数字";
// The category column: its narrowest, the horizontal padding of an item (as
// its style sheet gives it, with a little to spare), and the margins beside
// the list (a scroll bar's width is added to them).
constexpr int LEFT_WIDTH = 200;
// The item style has 4 px on the left and 4 px on the right, which leaves 8 px to spare.
constexpr int ITEM_PADDING = 16;
// The 5 px left and 5 px right margins of the category column's layout.
constexpr int LEFT_CHROME = 10;

const char* const OWNER_TIP = "表示车主/被保险人的标签词，命中后取它后面或邻格的名字";
const char* const BRAND_TIP
    = "保险公司名称（简称即可），只在版面靠前的几行里找。序号就是匹配优先顺序：同一段文字里排前面的先命中"
      "（「中国人寿」要排在「人寿」前面）；外文名、全称（PICC、中国人民保险）不用列，那些走别名表归成中文简称，"
      "列了也会在读取时自动去掉";

QString u(const char* text)
{
    return QString::fromUtf8(text);
}

QString text_entry(const ordered_json& value)
{
    return storage::from_json_string(value);
}

// Holds the members the editor works with, each already of the right type, so a window without
// usable rules still has its fixed categories.
ordered_json empty_rules()
{
    return ordered_json { { "fields", ordered_json::array() },
                          { "owner_synonyms", ordered_json::array() },
                          { "brand_list", ordered_json::array() },
                          { "brand_alias", ordered_json::object() } };
}

// Replaces a member of another type with an empty array, dropping what it held. The reference
// stays good only until another member is added to the same object, because ordered_json keeps
// members in a vector that may move.
ordered_json& make_list(ordered_json& rules, const char* member)
{
    if (!rules.contains(member) || !rules[member].is_array())
        rules[member] = ordered_json::array();
    return rules[member];
}

QString button_style(const char* background, const char* hover, const char* text)
{
    return QStringLiteral("QPushButton { border: none; border-radius: 4px; padding: 4px 14px; background: %1; color: %3; }"
                          "QPushButton:hover { background: %2; }")
        .arg(u(background), u(hover), u(text));
}

QPushButton* make_button(const QString& text, const char* name, const QString& style, bool bold = false)
{
    auto* button = new QPushButton(text);
    button->setObjectName(QLatin1String(name));
    button->setFont(font_of(11, bold));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    // In a dialog an auto-default button would also be pressed by Enter, on top of the entry
    // field's own returnPressed handling.
    button->setAutoDefault(false);
    button->setStyleSheet(style);
    return button;
}

QLabel* make_label(const QString& text, const char* name, int size, bool bold, const char* color)
{
    auto* label = new QLabel(text);
    label->setObjectName(QLatin1String(name));
    label->setFont(font_of(size, bold));
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(u(color)));
    // Titles come from the rules file, so text such as "<b>" must appear as written and not be
    // taken for markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

// Writes next to the file first, so a failed write never leaves a torn file.
QString write_whole(const QString& path, const QByteArray& bytes)
{
    platform::ReplaceOptions options;
    // For "ocr_rules.json" the temporary name is "ocr_rules.json.tmp".
    options.temp_name = QFileInfo(path).fileName() + QStringLiteral(".tmp");
    const platform::ReplaceResult written = platform::replace_file(path, bytes, options);
    if (written.failure == platform::ReplaceResult::Failure::Rename)
        return QStringLiteral("换不上新文件：%1").arg(written.why());
    // An empty string stands for success; save() relies on that.
    return written ? QString() : written.why();
}

// A QPointer turns null by itself when the window is destroyed, so open_rule_editor() can test it
// at any time.
QPointer<RulesEditor> g_editor;

// The file as it is on disk now; nothing when there is none.
std::optional<QByteArray> disk_bytes(const QString& path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// Where the module failed to give what the editor asked, which it then does
// without: each kind logged once, the last one kept for the status line.
QString g_module_note;

// The key for logging is what alone: the same failure with a new reason is not logged again, yet
// the note is replaced each time. take_module_note() picks the note up.
void module_failed(const QString& what, const QString& why)
{
    static QSet<QString> logged;
    if (!logged.contains(what)) {
        logged.insert(what);
        storage::log_run_error(what, why);
    }
    g_module_note = what + QStringLiteral("（") + why + QStringLiteral("）");
}

} // namespace

// Asks the module on each call and falls back to the program folder when it is absent or throws.
// Reading, comparing and saving all go through here, so they agree on the path as long as the
// module's answer stays the same.
QString rules_path()
{
    if (ocr_available()) {
        try {
            return ocr::RULES_FILE();
        } catch (const OcrError& e) {
            module_failed(QStringLiteral("识别模块说不出规则文件在哪，改用程序文件夹里的 ocr_rules.json"), e.text());
        }
    }
    return storage::app_file(QStringLiteral("ocr_rules.json"));
}

// An answer that is not an object leads to the empty rules as well, but without a note; only an
// exception leaves one.
ordered_json fallback_rules()
{
    if (ocr_available()) {
        try {
            const ordered_json rules = ocr::DEFAULT_RULES();
            if (rules.is_object())
                return rules;
        } catch (const OcrError& e) {
            module_failed(QStringLiteral("识别模块给不出默认规则，改用空规则"), e.text());
        }
    }
    return empty_rules();
}

// Reading the note clears it, so one failure is not shown twice.
QString take_module_note()
{
    return std::exchange(g_module_note, QString());
}

// Three outcomes: no file gives the fallback with unreadable false; a file with a "fields" array
// gives its content; anything else gives the fallback with unreadable true. save() uses that flag
// to copy the old file aside before replacing it.
ordered_json load_rules_raw(bool* unreadable)
{
    if (unreadable)
        *unreadable = false;
    QFile file(rules_path());
    if (!file.exists())
        return fallback_rules();
    std::optional<ordered_json> rules;
    if (file.open(QIODevice::ReadOnly)) {
        QByteArray bytes = file.readAll();
        // A UTF-8 byte order mark is three bytes long; once it is cut off, the parser starts at
        // the JSON itself.
        if (bytes.startsWith("\xEF\xBB\xBF"))
            bytes.remove(0, 3);
        rules = storage::parse_json_bytes(bytes);
    }
    // Only "fields" is demanded here. The other lists may be missing or of another type, as
    // build_categories() puts them right.
    if (rules && rules->is_object() && rules->contains("fields") && (*rules)["fields"].is_array())
        return *rules;
    if (unreadable)
        *unreadable = true;
    return fallback_rules();
}

// Trims, drops blanks and keeps the first of equal words in their given order. The comparison is
// case-sensitive, so "Abc" and "abc" both stay.
QStringList dedup(const QStringList& items)
{
    QStringList out;
    for (const QString& item : items) {
        const QString word = item.trimmed();
        if (!word.isEmpty() && !out.contains(word))
            out << word;
    }
    return out;
}

QStringList split_input(const QString& text)
{
    // A run of separators counts as one: "甲、，乙；甲" splits into 甲, 乙, 甲, and dedup() leaves 甲, 乙. An
    // ordinary space is no separator, so a word may contain one.
    static const QRegularExpression separators(QStringLiteral("[、,，;；\\r\\n\\t]+"));
    return dedup(text.split(separators));
}

// Changes rules as well as reading them: missing lists are created so that each returned pointer
// leads to an array, and brand words that are aliases are taken out. The pointers name positions
// in "fields", so they must be built anew whenever m_rules is replaced.
std::vector<RuleCategory> build_categories(ordered_json& rules)
{
    std::vector<RuleCategory> categories;
    ordered_json& fields = make_list(rules, "fields");
    for (size_t i = 0; i < fields.size(); ++i) {
        ordered_json& field = fields[i];
        const QString key = field.is_object() && field.contains("key") ? text_entry(field["key"]) : QString();
        // A field without a usable key gets no category but stays in the document, and is written
        // back on saving.
        if (key.isEmpty())
            continue;
        const QString name = field.contains("name") ? text_entry(field["name"]) : QString();
        make_list(field, "synonyms");
        // The index is the position in the file's array, not among the categories. If fields[0]
        // has no key, the first category points to /fields/1/synonyms. A field without a name
        // shows its key instead.
        categories.push_back({ name.isEmpty() ? key : name, u(FIELD_TIP),
                               ordered_json::json_pointer("/fields/" + std::to_string(i) + "/synonyms"), false });
    }
    make_list(rules, "owner_synonyms");
    categories.push_back({ QStringLiteral("车主/被保险人标签"), u(OWNER_TIP),
                           ordered_json::json_pointer("/owner_synonyms"), false });

    ordered_json& brands = make_list(rules, "brand_list");
    // contains() is asked first because operator[] would add a missing member, and that could move
    // the array brands refers to. aliases is a copy, so defaults put into it below do not enter
    // the rules.
    ordered_json aliases = rules.contains("brand_alias") ? rules["brand_alias"] : ordered_json();
    if (!aliases.is_object() || aliases.empty())
        aliases = fallback_rules().value("brand_alias", ordered_json::object());
    QStringList alias_names;
    if (aliases.is_object())
        for (const auto& [alias, name] : aliases.items())
            alias_names << QString::fromStdString(alias).trimmed().toCaseFolded();
    if (!alias_names.isEmpty()) {
        // With the alias "picc", the list ["人保", "PICC"] becomes ["人保"]. Entries that are not
        // strings are kept, and so is the order, which the brand tip gives as the matching
        // priority.
        ordered_json kept = ordered_json::array();
        for (const auto& entry : brands)
            if (!entry.is_string() || !alias_names.contains(text_entry(entry).trimmed().toCaseFolded()))
                kept.push_back(entry);
        brands = kept;
    }
    // The last value marks the brand category, which confirm_vague() lets through without asking.
    categories.push_back({ QStringLiteral("保险公司品牌"), u(BRAND_TIP), ordered_json::json_pointer("/brand_list"), true });
    return categories;
}

// ---- RulesEditor ----

// The window goes only once no box of its own runs inside it: a close asked
// for meanwhile (a screen reader can press 关闭 under a box) comes after it.
template <class Show>
auto RulesEditor::boxed(Show&& show)
{
    // A counter rather than a flag, since boxes can nest: going from 2 to 1 does nothing, and the
    // last one to end starts the pending close. The return type is deduced, so this definition has
    // to stand before its first use.
    ++m_boxes;
    // The guard also runs when show() throws, so the count cannot stay raised and block closing
    // for good.
    const auto done = qScopeGuard([this] {
        if (--m_boxes == 0 && m_close_pending) {
            m_close_pending = false;
            // Queued instead of called directly: the function that opened the box, such as save(),
            // still has to return before the window may go.
            QTimer::singleShot(0, this, &RulesEditor::close);
        }
    });
    return show();
}

// The dialog gets no Qt parent; owner is kept for centring. The widgets are built first because
// choosing a category and setting the status write into them.
RulesEditor::RulesEditor(QWidget* owner)
    : QDialog(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                  | Qt::WindowCloseButtonHint)
    , m_owner(owner)
{
    setObjectName(QStringLiteral("rules_editor"));
    setWindowTitle(QStringLiteral("识别规则编辑器"));
    setModal(false);
    resize(760, 540);
    build();
    take_module_note(); // what an earlier read left: this window tells its own
    // Taken before the rules are parsed. If the file changes between the two reads, m_seen holds
    // the older bytes and the next save asks; the other order would hide the change.
    m_seen = disk_bytes(rules_path());
    m_rules = load_rules_raw(&m_unreadable);
    m_categories = build_categories(m_rules);
    choose_category(0);
    set_status(take_module_note());
}

// Creates the widgets and connects them, without touching the rules. Those that later methods
// update are kept in members; the others are reached through the layout or their connections.
void RulesEditor::build()
{
    setStyleSheet(QStringLiteral("QDialog#rules_editor { background: #f5f7fa; }"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* header = new QFrame;
    header->setObjectName(QStringLiteral("header"));
    header->setStyleSheet(QStringLiteral("QFrame#header { background: #1a2b45; }"));
    auto* header_box = new QVBoxLayout(header);
    header_box->setContentsMargins(18, 10, 18, 10);
    header_box->setSpacing(3);
    header_box->addWidget(make_label(QStringLiteral("识别规则"), "heading", 16, true, "#ffffff"));
    header_box->addWidget(make_label(QStringLiteral("往选中的类别里加词条，点「保存」后下次拖图就生效，不用重启计算器"),
                                     "subheading", 9, false, "#b9c4d4"));
    outer->addWidget(header);

    auto* bar = new QFrame;
    bar->setObjectName(QStringLiteral("bar"));
    bar->setStyleSheet(QStringLiteral("QFrame#bar { background: #f4f6f8; border-top: 1px solid #dce3ea; }"));
    auto* bar_box = new QHBoxLayout(bar);
    bar_box->setContentsMargins(16, 8, 14, 8);
    bar_box->setSpacing(8);
    m_status = make_label(QString(), "status", 9, false, SAVED_FG);
    // The stretch gives the status text the free width and pushes the buttons to the right.
    bar_box->addWidget(m_status, 1);
    const QString grey = button_style("#e9edf1", "#cfd6dd", CAPTION_FG);
    auto* save_button = make_button(QStringLiteral("保 存"), "save", button_style("#f57c00", "#e65100", "#ffffff"), true);
    auto* close_button = make_button(QStringLiteral("关闭"), "close", grey);
    auto* reload_button = make_button(QStringLiteral("重新读取"), "reload", grey);
    bar_box->addWidget(save_button);
    bar_box->addWidget(close_button);
    bar_box->addWidget(reload_button);
    outer->addWidget(bar);

    auto* body = new QHBoxLayout;
    body->setContentsMargins(16, 14, 16, 14);
    body->setSpacing(14);

    auto* left = new QFrame;
    // Kept so that fit_categories() can widen the column once the labels are known.
    m_left = left;
    left->setObjectName(QStringLiteral("left"));
    left->setFixedWidth(LEFT_WIDTH);
    left->setStyleSheet(QStringLiteral("QFrame#left { background: #eef2f6; border: 1px solid #dce3ea; }"));
    auto* left_box = new QVBoxLayout(left);
    left_box->setContentsMargins(5, 9, 5, 5);
    left_box->addWidget(make_label(QStringLiteral("类　别"), "categories_caption", 10, true, CAPTION_FG));
    m_category_list = new QListWidget;
    m_category_list->setObjectName(QStringLiteral("categories"));
    m_category_list->setFont(font_of(12));
    m_category_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A long label loses its middle, not the word count at its end.
    m_category_list->setTextElideMode(Qt::ElideMiddle);
    m_category_list->setStyleSheet(
        QStringLiteral("QListWidget { background: transparent; border: none; color: %1; outline: none; }"
                       "QListWidget::item { padding: 5px 4px; }"
                       "QListWidget::item:selected { background: %2; color: #ffffff; }")
            .arg(u(TEXT_FG), u(SELECTED)));
    left_box->addWidget(m_category_list, 1);
    body->addWidget(left);

    auto* right = new QVBoxLayout;
    right->setSpacing(0);
    auto* title_line = new QHBoxLayout;
    title_line->setSpacing(9);
    m_title = make_label(QString(), "title", 14, true, TEXT_FG);
    m_count = make_label(QString(), "count", 10, false, CAPTION_FG);
    title_line->addWidget(m_title);
    title_line->addWidget(m_count);
    title_line->addStretch(1);
    right->addLayout(title_line);
    m_tip = make_label(QString(), "tip", 9, false, HINT);
    m_tip->setWordWrap(true);
    right->addWidget(m_tip);

    auto* card = new QFrame;
    card->setObjectName(QStringLiteral("card"));
    card->setStyleSheet(QStringLiteral("QFrame#card { background: #ffffff; border: 1px solid %1; }").arg(u(BORDER)));
    auto* card_box = new QVBoxLayout(card);
    card_box->setContentsMargins(1, 1, 1, 1);
    m_word_list = new QListWidget;
    m_word_list->setObjectName(QStringLiteral("words"));
    m_word_list->setFont(font_of(12));
    // Lets several rows be marked at once, which delete_selected() handles in one go.
    m_word_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_word_list->setAlternatingRowColors(true);
    m_word_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_word_list->setStyleSheet(
        QStringLiteral("QListWidget { background: #ffffff; alternate-background-color: #f8fafc; border: none;"
                       " color: %1; outline: none; }"
                       "QListWidget::item { padding: 4px 6px; }"
                       "QListWidget::item:selected { background: %2; color: #ffffff; }")
            .arg(u(TEXT_FG), u(SELECTED)));
    card_box->addWidget(m_word_list);
    right->addSpacing(6);
    right->addWidget(card, 1);
    right->addSpacing(11);

    auto* entry_line = new QHBoxLayout;
    entry_line->setSpacing(8);
    m_entry_label = make_label(QStringLiteral("新增"), "entry_label", 12, true, TEXT_FG);
    m_entry = new QLineEdit;
    m_entry->setObjectName(QStringLiteral("entry"));
    m_entry->setFont(font_of(12));
    m_entry->setFixedHeight(30);
    m_entry->setStyleSheet(QStringLiteral("QLineEdit { background: #ffffff; border: 1px solid %1; border-radius: 4px;"
                                          " padding: 0 8px; color: %2; }"
                                          "QLineEdit:focus { border-color: %3; }")
                               .arg(u(BORDER), u(TEXT_FG), u(SELECTED)));
    m_add = make_button(QStringLiteral("添加"), "add", button_style("#2196f3", "#1976d2", "#ffffff"), true);
    auto* delete_button = make_button(QStringLiteral("删除选中"), "delete", grey);
    entry_line->addWidget(m_entry_label);
    entry_line->addWidget(m_entry, 1);
    entry_line->addWidget(m_add);
    entry_line->addWidget(delete_button);
    right->addLayout(entry_line);
    right->addSpacing(6);
    auto* hint = make_label(QStringLiteral("可以一次粘贴多个词，用 、 ， ; 或换行分开，会自动拆开并去重；双击列表里的词就能改它"),
                            "hint", 9, false, HINT);
    hint->setWordWrap(true);
    right->addWidget(hint);
    body->addLayout(right, 1);
    outer->addLayout(body, 1);

    // itemClicked comes from the user's clicks, not from setCurrentRow(), so restoring the
    // highlight in refresh_categories() does not lead back here. The row is worked out before the
    // call, because choose_category() rebuilds this list and deletes item.
    connect(m_category_list, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { choose_category(m_category_list->row(item)); });
    connect(m_word_list, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem* item) { begin_change(m_word_list->row(item)); });
    connect(m_add, &QPushButton::clicked, this, &RulesEditor::add_or_replace);
    // Enter in the field takes the same path as the button, both when adding and when changing a
    // word.
    connect(m_entry, &QLineEdit::returnPressed, this, &RulesEditor::add_or_replace);
    connect(delete_button, &QPushButton::clicked, this, &RulesEditor::delete_selected);
    connect(save_button, &QPushButton::clicked, this, &RulesEditor::save);
    connect(close_button, &QPushButton::clicked, this, &RulesEditor::close);
    connect(reload_button, &QPushButton::clicked, this, &RulesEditor::reload);
}

// Needs a chosen category, as m_current is used unchecked. The reference leads into m_rules, so
// what is done to it changes the document itself.
ordered_json& RulesEditor::list()
{
    return m_rules[m_categories[size_t(m_current)].list];
}

// Maps a shown row to its index in the JSON array, which differ once the array holds something
// other than strings. For ["甲", 5, "乙"] the result is {0, 2}: row 1 on screen is slot 2.
std::vector<size_t> RulesEditor::text_slots() const
{
    std::vector<size_t> places;
    if (m_current < 0)
        return places;
    const ordered_json& entries = m_rules[m_categories[size_t(m_current)].list];
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].is_string())
            places.push_back(i);
    return places;
}

// Built from text_slots(), so words()[n] and text_slots()[n] speak of the same entry as long as
// the array is not changed between the two calls.
QStringList RulesEditor::words() const
{
    QStringList out;
    if (m_current < 0)
        return out;
    const ordered_json& entries = m_rules[m_categories[size_t(m_current)].list];
    for (size_t slot : text_slots())
        out << text_entry(entries[slot]);
    return out;
}

// Counts strings alone, like the number beside each category, so entries the window does not show
// are left out of the total.
int RulesEditor::word_total() const
{
    int total = 0;
    for (const auto& category : m_categories)
        for (const auto& entry : m_rules[category.list])
            total += entry.is_string() ? 1 : 0;
    return total;
}

QString RulesEditor::status_text() const
{
    return m_status->text();
}

// The colour is read from m_unsaved at this moment; set or clear the flag before calling.
void RulesEditor::set_status(const QString& text)
{
    m_status->setText(text);
    m_status->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(u(m_unsaved ? UNSAVED_FG : SAVED_FG)));
}

// Changes the flag alone. The status line takes on the new colour with the next set_status().
void RulesEditor::mark_unsaved()
{
    m_unsaved = true;
}

// Builds the column anew so that the counts follow the edits, then restores the highlight that
// clear() removed.
void RulesEditor::refresh_categories()
{
    m_category_list->clear();
    for (const auto& category : m_categories) {
        int count = 0;
        for (const auto& entry : m_rules[category.list])
            count += entry.is_string() ? 1 : 0;
        const QString text = QStringLiteral("  %1（%2）").arg(category.label).arg(count);
        // Passing the list to the constructor appends the item and makes the list its owner.
        auto* item = new QListWidgetItem(text, m_category_list);
        item->setToolTip(text.trimmed());
    }
    fit_categories();
    if (m_current >= 0)
        m_category_list->setCurrentRow(m_current);
}

void RulesEditor::fit_categories()
{
    // The column is as wide as its longest label needs, in whatever font the
    // system has, as long as the screen has room for it.
    const QFontMetrics metrics(m_category_list->font());
    int widest = 0;
    for (int i = 0; i < m_category_list->count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(m_category_list->item(i)->text()));
    const int chrome = LEFT_CHROME + m_category_list->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // With a 16 px scroll bar chrome is 26. A widest label of 190 px gives 190 + 16 + 26 = 232;
    // one of 120 px gives 162, so the minimum of 200 holds.
    int width = std::max(LEFT_WIDTH, widest + ITEM_PADDING + chrome);
    // The cap comes last and outranks the minimum: a screen 1200 px wide allows 400, and one under
    // 600 px allows less than 200.
    if (const QScreen* screen = this->screen())
        width = std::min(width, screen->availableGeometry().width() / 3);
    m_left->setFixedWidth(width);
}

void RulesEditor::choose_category(int index)
{
    // Choosing the shown category again does nothing, so a word being changed there is not lost to
    // a stray click.
    if (index < 0 || index >= int(m_categories.size()) || index == m_current)
        return;
    // The remembered row belongs to the old category and would mean a different word in the new
    // one.
    if (changing())
        end_change();
    m_current = index;
    m_title->setText(m_categories[size_t(index)].label);
    m_tip->setText(m_categories[size_t(index)].tip);
    rebuild_words();
}

// Fills the word list from m_rules and refreshes the category counts with it. A negative target
// scrolls to the last row, where newly added words are.
void RulesEditor::rebuild_words(int target)
{
    const QStringList list = words();
    m_word_list->clear();
    // Numbers are padded to a common width, at least 2: with 120 words it is 3, so row 7 is shown
    // with two spaces before it.
    const int width = std::max(2, int(QString::number(list.size()).size()));
    for (int i = 0; i < list.size(); ++i)
        m_word_list->addItem(QStringLiteral("%1  %2").arg(i + 1, width).arg(list[i]));
    m_count->setText(QStringLiteral("共 %1 条").arg(list.size()));
    refresh_categories();
    // A target past the end is pulled back to the last row, as after removing the bottom word. An
    // empty list gives -1, which scroll_to() treats as the top.
    scroll_to(target < 0 ? int(list.size()) - 1 : std::min(target, int(list.size()) - 1));
}

void RulesEditor::scroll_to(int row, int attempt)
{
    // While the window is not shown yet there is nothing to scroll. The first try and three
    // retries are made, then the request is dropped.
    if (m_word_list->viewport()->height() <= 0 || !m_word_list->isVisible()) {
        if (attempt < SCROLL_RETRIES)
            QTimer::singleShot(SCROLL_RETRY_MS, this, [this, row, attempt] { scroll_to(row, attempt + 1); });
        return;
    }
    // After the view has laid out the rebuilt rows; before, their heights are guesses.
    QTimer::singleShot(0, this, [this, row] {
        // Checked again here, since the list may have been rebuilt before the timer fired. A
        // scroll bar maximum of 0 means that the rows fit without scrolling.
        if (row < 0 || row >= m_word_list->count() || m_word_list->verticalScrollBar()->maximum() == 0)
            m_word_list->scrollToTop();
        else if (row == m_word_list->count() - 1)
            m_word_list->scrollToBottom();
        else
            m_word_list->scrollToItem(m_word_list->item(row), QAbstractItemView::PositionAtBottom);
    });
}

// True means go ahead. Words of at most two characters and those in VAGUE_WORDS need a yes from
// the user, with No as the default answer; brands are exempt.
bool RulesEditor::confirm_vague(const QStringList& candidates)
{
    if (m_categories[size_t(m_current)].brands)
        return true;
    QStringList risky;
    for (const QString& word : candidates) {
        const bool vague = std::any_of(VAGUE_WORDS.begin(), VAGUE_WORDS.end(), [&](const char* v) { return word == u(v); });
        // toUcs4() counts code points, so a rare character stored as a surrogate pair counts as
        // one. 「合计」 has length 2 and is asked about.
        if (word.toUcs4().size() <= 2 || vague)
            risky << word;
    }
    if (risky.isEmpty())
        return true;
    const QString text = QStringLiteral("这几个词太短、可能命中别的行了：\n\n　") + risky.join(QStringLiteral("、"))
        + QStringLiteral("\n\n比如「合计」会先认出「商业险合计」那一行，导致取错金额。\n确定还要加进去吗？");
    return boxed([&] {
               return QMessageBox::question(this, QStringLiteral("确认一下"), text, QMessageBox::Yes | QMessageBox::No,
                                            QMessageBox::No);
           })
        == QMessageBox::Yes;
}

void RulesEditor::add_or_replace()
{
    if (changing())
        replace_word();
    else
        add_words();
}

// Splits the input into new and known words, asks about vague ones, then appends. Nothing is added
// if the user declines, and the text stays in the field for correcting.
void RulesEditor::add_words()
{
    const QStringList given = split_input(m_entry->text());
    if (given.isEmpty()) {
        set_status(QStringLiteral("先输入要添加的名称"));
        return;
    }
    const QStringList existing = words();
    QStringList fresh, skipped;
    // split_input() has already removed repeats within the input, so comparing with the existing
    // words is enough to keep the addition free of duplicates.
    for (const QString& word : given)
        (existing.contains(word) ? skipped : fresh) << word;
    QString status;
    if (!fresh.isEmpty()) {
        if (!confirm_vague(fresh)) {
            set_status(QStringLiteral("这几个词太短、太笼统，已取消这次添加"));
            return;
        }
        // The order typed is the order appended, so a new brand ranks after those already listed.
        for (const QString& word : fresh)
            list().push_back(storage::to_json(word));
        mark_unsaved();
        rebuild_words();
        m_entry->clear();
        status = QStringLiteral("已添加：") + fresh.join(QStringLiteral("、")) + u(SAVE_REMINDER);
    } else {
        status = QStringLiteral("没有新增词条");
    }
    if (!skipped.isEmpty())
        status += QStringLiteral("　（已存在，跳过：") + skipped.join(QStringLiteral("、")) + QStringLiteral("）");
    set_status(status);
}

void RulesEditor::begin_change(int row)
{
    const QStringList list = words();
    if (row < 0 || row >= list.size())
        return;
    m_change = row;
    // The word is remembered beside its row, so that replace_word() can tell whether the row still
    // holds it.
    m_change_word = list[row];
    m_entry->setText(m_change_word);
    m_entry->setFocus();
    // Puts the caret after the last character without selecting, so typing extends the word
    // instead of replacing it.
    m_entry->end(false);
    m_word_list->setCurrentRow(row);
    m_entry_label->setText(QStringLiteral("修改"));
    m_add->setText(QStringLiteral("替换"));
    set_status(QString());
}

// Empties the entry field too, so a caller that needs the typed text has to read it first, as
// replace_word() does.
void RulesEditor::end_change()
{
    m_change = -1;
    m_change_word.clear();
    m_entry_label->setText(QStringLiteral("新增"));
    m_add->setText(QStringLiteral("添加"));
    m_entry->clear();
}

// Swaps one word for another in place. Blank input, several words or a refused vague word leave
// the change open, so the user can correct it and try again.
void RulesEditor::replace_word()
{
    const QStringList given = split_input(m_entry->text());
    if (given.isEmpty()) {
        set_status(QStringLiteral("改好了再点「替换」；按 Esc 取消"));
        return;
    }
    if (given.size() > 1) {
        set_status(QStringLiteral("修改只能填一个词（多个词请用「新增」加）"));
        return;
    }
    QStringList current = words();
    int row = m_change;
    // Saving while a change is open may drop blanks or repeats above the row. If the word moved
    // from row 3 to row 2, indexOf() finds it there; if it is gone, row becomes -1.
    if (row >= current.size() || current[row] != m_change_word)
        row = int(current.indexOf(m_change_word));
    if (row < 0) {
        end_change();
        set_status(QStringLiteral("那一条已经不在列表里了，请改用「新增」加词"));
        return;
    }
    // Copied before end_change() clears the remembered word, as the messages below still name it.
    const QString old_word = current[row];
    const QString new_word = given.first();
    if (!confirm_vague(given)) {
        set_status(QStringLiteral("这个词太短、太笼统，已取消这次修改"));
        return;
    }
    end_change();
    // The same word again ends the change without marking the window unsaved.
    if (new_word == old_word) {
        set_status(QStringLiteral("没改动（还是「%1」）").arg(old_word));
        return;
    }
    // row counts shown words, while the array may hold other entries as well, so it is translated
    // before the array is touched.
    const size_t slot = text_slots()[size_t(row)];
    QString status;
    // Changing 乙 to 甲 in ["甲", "乙"] would leave 甲 twice, so the changed entry is removed and the
    // existing one keeps its place.
    if (current.contains(new_word)) {
        list().erase(slot);
        status = QStringLiteral("「%1」与已有词条重复，已删掉这一条").arg(old_word) + u(SAVE_REMINDER);
    } else {
        list()[slot] = storage::to_json(new_word);
        status = QStringLiteral("已修改：%1 → %2").arg(old_word, new_word) + u(SAVE_REMINDER);
    }
    mark_unsaved();
    // Staying at the edited row spares the user a jump to the end of a long list.
    rebuild_words(row);
    set_status(status);
}

void RulesEditor::delete_selected()
{
    const QList<QListWidgetItem*> selected = m_word_list->selectedItems();
    if (selected.isEmpty()) {
        set_status(QStringLiteral("先在右侧列表里选中要删的词"));
        return;
    }
    // Words and slots are both taken before anything is erased, so they match each other and the
    // rows on screen.
    const QStringList current = words();
    const std::vector<size_t> places = text_slots();
    std::vector<int> rows;
    for (QListWidgetItem* item : selected) {
        const int row = m_word_list->row(item);
        if (row >= 0 && row < current.size())
            rows.push_back(row);
    }
    if (rows.empty()) {
        set_status(QStringLiteral("那几条已经不在列表里了，点「重新读取」刷一下"));
        return;
    }
    // selectedItems() promises no order. Sorting makes the message follow the list and prepares
    // the backward pass below.
    std::sort(rows.begin(), rows.end());
    QStringList gone;
    for (int row : rows)
        gone << current[row];
    // Erased from the back: with slots 1 and 3, removing 3 first leaves 1 where it was. From the
    // front, the entry at 3 would already have slid to 2.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it)
        list().erase(places[size_t(*it)]);
    // The row being changed may have moved or been deleted itself, so the change is given up.
    if (changing())
        end_change();
    mark_unsaved();
    rebuild_words();
    set_status(QStringLiteral("已删除：") + gone.join(QStringLiteral("、")) + u(SAVE_REMINDER));
}

// Drops unsaved edits without asking. As in the constructor, the raw bytes are taken before the
// rules are parsed.
void RulesEditor::reload()
{
    if (changing())
        end_change();
    m_seen = disk_bytes(rules_path());
    m_rules = load_rules_raw(&m_unreadable);
    m_categories = build_categories(m_rules);
    // Without this, choose_category(0) would return at once when the first category is already
    // shown, leaving the old words on screen.
    m_current = -1;
    choose_category(0);
    // Cleared before the status is set, so the message appears in the saved colour.
    m_unsaved = false;
    set_status(QStringLiteral("已按文件内容重新载入"));
}

// True lets save() go on. Contents are compared, not times, so a file rewritten with the same
// bytes raises no question, while one that has appeared since the last look does.
bool RulesEditor::changed_on_disk_confirmed()
{
    const std::optional<QByteArray> now = disk_bytes(rules_path());
    // Gone meanwhile: writing it again loses nobody's words.
    if (!now || now == m_seen)
        return true;
    QMessageBox box(QMessageBox::Question, QStringLiteral("规则文件被改过"),
                    QStringLiteral("打开这里以后，规则文件又在别处被改过了：\n") + rules_path()
                        + QStringLiteral("\n\n点「覆盖」用这里的词条盖掉它；点「重新读取」丢掉这里没保存的改动，"
                                         "载入文件现在的内容；点「取消」先不保存。"),
                    QMessageBox::Yes | QMessageBox::Reset | QMessageBox::Cancel, this);
    // Standard buttons with new captions, so they can still be identified by their codes after the
    // box has closed.
    box.button(QMessageBox::Yes)->setText(QStringLiteral("覆盖"));
    box.button(QMessageBox::Reset)->setText(QStringLiteral("重新读取"));
    box.button(QMessageBox::Cancel)->setText(QStringLiteral("取消"));
    box.setDefaultButton(QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    boxed([&] { return box.exec(); });
    if (box.clickedButton() == box.button(QMessageBox::Yes))
        return true;
    // Reloading also returns false: the edits are gone by then, and save() has nothing left to
    // write.
    if (box.clickedButton() == box.button(QMessageBox::Reset))
        reload();
    else
        set_status(QStringLiteral("没有保存：规则文件在别处被改过"));
    return false;
}

// Asks about outside changes, tidies the lists, copies an unreadable old file aside and then
// writes. The flags change only after the write has succeeded, so a failed save leaves the edits
// marked as they were.
bool RulesEditor::save()
{
    if (!changed_on_disk_confirmed())
        return false;
    for (const auto& category : m_categories) {
        ordered_json& entries = m_rules[category.list];
        ordered_json cleaned = ordered_json::array();
        QStringList seen;
        for (const auto& entry : entries) {
            // Entries that are not strings cannot be seen in the window, so they are carried over
            // untouched instead of being silently lost.
            if (!entry.is_string()) {
                cleaned.push_back(entry);
                continue;
            }
            const QString word = text_entry(entry).trimmed();
            // [" 甲", "甲", 7, ""] becomes ["甲", 7]: trimming comes first, so the two spellings of 甲
            // count as one.
            if (word.isEmpty() || seen.contains(word))
                continue;
            seen << word;
            cleaned.push_back(storage::to_json(word));
        }
        entries = cleaned;
    }

    const QString path = rules_path();
    QString kept_aside;
    QString failure;
    // A file that could not be taken over is copied aside once, so its content
    // is never lost to the first save.
    if (m_unreadable && QFile::exists(path)) {
        kept_aside = path + QStringLiteral(".unreadable-")
            + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        // QFile::copy() does not overwrite, so an existing copy of that name makes it fail. The
        // failure text then keeps the write below from happening.
        if (!QFile::copy(path, kept_aside))
            failure = QStringLiteral("原来那个读不了的文件没能另存一份（%1），为了不丢内容，这次没有保存").arg(kept_aside);
    }
    const QByteArray bytes = QByteArray::fromStdString(storage::indented_json(m_rules));
    if (failure.isEmpty())
        failure = write_whole(path, bytes);
    if (!failure.isEmpty()) {
        boxed([&] { return QMessageBox::critical(this, QStringLiteral("保存失败"), QStringLiteral("写不进去：\n") + failure); });
        set_status(status_text());
        return false;
    }
    // The old content has been copied aside or the file was readable, so later saves make no
    // further copy.
    m_unreadable = false;
    m_unsaved = false;
    // The bytes just written become the known state; otherwise the next save would take this one
    // for a change from elsewhere.
    m_seen = bytes;
    // Tidying may have removed or trimmed words, so the rows and counts are read anew.
    rebuild_words();
    QString status = QStringLiteral("已保存（共 %1 个词条）").arg(word_total());
    if (!kept_aside.isEmpty())
        status += QStringLiteral("　原文件读不了，已另存为 ") + QFileInfo(kept_aside).fileName();
    set_status(status);
    // Shown last, with the flags already settled: a close asked for during this box goes through
    // afterwards without the unsaved question.
    boxed([&] {
        return QMessageBox::information(this, QStringLiteral("已保存"),
                                        QStringLiteral("规则已写入：\n") + path
                                            + QStringLiteral("\n\n开着的计算器下次拖图片就会用新规则，不用重启。"));
    });
    return true;
}

// Once confirmed, it does not ask again. That matters because QDialog::closeEvent() calls
// reject(), which comes through here a second time in the same close.
bool RulesEditor::confirm_close()
{
    if (!m_unsaved || m_close_confirmed)
        return true;
    return boxed([&] {
               return QMessageBox::question(this, QStringLiteral("还没保存"), QStringLiteral("有改动没保存，确定直接关掉吗？"),
                                            QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
           })
        == QMessageBox::Yes;
}

// Handles the close button and the title bar. With a box open the request is remembered and
// boxed() repeats it later; otherwise the base class carries on to reject().
void RulesEditor::closeEvent(QCloseEvent* event)
{
    if (m_boxes > 0) {
        m_close_pending = true;
        event->ignore();
        return;
    }
    if (!confirm_close()) {
        event->ignore();
        return;
    }
    m_close_confirmed = true;
    QDialog::closeEvent(event);
}

// Escape arrives here directly and a normal close through closeEvent(), so the checks are made in
// both places and the final clearing up is done here.
void RulesEditor::reject()
{
    if (m_boxes > 0) {
        m_close_pending = true;
        return;
    }
    if (!confirm_close())
        return;
    m_close_confirmed = true;
    // Cleared at once, as the deletion comes later: opening the editor in between then creates a
    // fresh window.
    if (g_editor == this)
        g_editor = nullptr;
    QDialog::reject();
    // Deferred, because event handlers of this window may still be running further up the stack.
    deleteLater();
}

void RulesEditor::keyPressEvent(QKeyEvent* event)
{
    // The first Escape just leaves the change; the event is accepted so that QDialog does not
    // close the window. With no change open, Escape closes as usual.
    if (event->key() == Qt::Key_Escape && changing()) {
        end_change();
        set_status(QString());
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void RulesEditor::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Centred on the first show alone, so a window the user has moved stays put when it is shown
    // again.
    if (m_placed)
        return;
    m_placed = true;
    centre_on_owner(*this, m_owner);
}

// Keeps one editor at a time. A visible one is brought forward with its unsaved words intact; a
// hidden one is scheduled for deletion and replaced by a new window that reads the file afresh.
RulesEditor* open_rule_editor(QWidget* owner)
{
    if (g_editor && g_editor->isVisible()) {
        g_editor->raise();
        g_editor->activateWindow();
        return g_editor;
    }
    if (g_editor)
        g_editor->deleteLater();
    g_editor = new RulesEditor(owner);
    g_editor->show();
    g_editor->raise();
    g_editor->activateWindow();
    return g_editor;
}

} // namespace calc

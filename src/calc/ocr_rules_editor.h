#pragma once
// The editor of the recognition rules "ocr_rules.json": the words of each
// kind of amount, the owner labels and the insurers' short names. It edits
// only those word lists; every other member of the file is kept as it is.

#include "storage/json_text.h"

#include <QDialog>
#include <QByteArray>
#include <QPointer>
#include <QStringList>

#include <array>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

class QLabel;
class QLineEdit;
class QFrame;
class QListWidget;
class QPushButton;

namespace calc {

inline constexpr std::array<const char*, 10> VAGUE_WORDS = { "元", "税", "险", "保费", "合计",
                                                            "小计", "总计", "税额", "费用", "金额" };

// One edited list of the rules object.
struct RuleCategory {
    QString label;
    QString tip;
    storage::ordered_json::json_pointer list; // where the list lies in the rules object
    bool brands = false;
};

// The rules file: the module's RULES_FILE, else "ocr_rules.json" in the program folder.
QString rules_path();
// The stand-in for a missing or unreadable file: the module's DEFAULT_RULES, else empty lists.
storage::ordered_json fallback_rules();
// What the module last failed to give since the last call (the rules file's
// place, the default rules) that the editor does without, with the module's
// reason; "" when nothing failed. The failure is in the run log too.
QString take_module_note();
// The rules object from the file; the fall-back for a missing file, bad JSON
// or another shape. `unreadable` tells a file that exists but was not taken.
storage::ordered_json load_rules_raw(bool* unreadable = nullptr);
// Outer blanks removed, empty entries and repeats dropped, order kept.
QStringList dedup(const QStringList& items);
// Split at "、", ",", "，", ";", "；", line breaks and tabs, then cleaned.
QStringList split_input(const QString& text);
// The categories of a rules object; makes missing or broken lists empty ones
// and drops brands that are aliases.
std::vector<RuleCategory> build_categories(storage::ordered_json& rules);

class RulesEditor : public QDialog {
    Q_OBJECT
public:
    explicit RulesEditor(QWidget* owner = nullptr);

    const storage::ordered_json& rules() const { return m_rules; }
    const std::vector<RuleCategory>& categories() const { return m_categories; }
    int current_index() const { return m_current; }
    // The text words of the current category.
    QStringList words() const;
    bool unsaved() const { return m_unsaved; }
    bool changing() const { return m_change >= 0; }
    QString status_text() const;

    void choose_category(int index);
    // "添加" or Enter: adds the entry's words, or replaces in change mode.
    void add_or_replace();
    // Puts word `row` into the entry to be changed.
    void begin_change(int row);
    void end_change();
    void delete_selected();
    void reload();
    bool save();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void reject() override;

private:
    void build();
    void add_words();
    void replace_word();
    bool confirm_vague(const QStringList& words);
    // When the file changed on disk since it was read: asks whether to
    // overwrite it, reload it, or leave it; true to go on saving.
    bool changed_on_disk_confirmed();
    bool confirm_close();
    storage::ordered_json& list();
    // Indexes in the JSON list of the text entries, in order.
    std::vector<size_t> text_slots() const;
    void refresh_categories();
    void rebuild_words(int target = -1);
    void scroll_to(int row, int attempt = 0);
    void set_status(const QString& text);
    void fit_categories();
    void mark_unsaved();
    int word_total() const;

    template <class Show>
    auto boxed(Show&& show);

    QPointer<QWidget> m_owner;
    bool m_placed = false;
    int m_boxes = 0; // boxes of this window running now
    bool m_close_pending = false;
    bool m_close_confirmed = false;
    storage::ordered_json m_rules;
    std::vector<RuleCategory> m_categories;
    int m_current = -1;
    int m_change = -1;
    QString m_change_word;
    bool m_unsaved = false;
    bool m_unreadable = false;
    // The file's bytes when they were read (or written) last; none when there was no file.
    std::optional<QByteArray> m_seen;

    QFrame* m_left = nullptr;
    QListWidget* m_category_list = nullptr;
    QListWidget* m_word_list = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_count = nullptr;
    QLabel* m_tip = nullptr;
    QLabel* m_entry_label = nullptr;
    QLineEdit* m_entry = nullptr;
    QPushButton* m_add = nullptr;
    QLabel* m_status = nullptr;
};

// The one editor of the process: raised when it is open, else a new one for `owner`.
RulesEditor* open_rule_editor(QWidget* owner);

} // namespace calc

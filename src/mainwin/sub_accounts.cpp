/*
 * One form edits the sub-account picked in the combo box, or creates a new one when nothing is
 * picked. _reload_users and _on_selected read the users and hand one row, or none, to _fill_sub,
 * which rewrites the fields, the ticks and the sheet list. Saving runs the other way: inputs are
 * checked, ticks become text, the row is written and the list is read again. Changes the code
 * makes to the combo or the sheet list run with signals blocked, so an explicit refresh has to
 * follow them. Login tokens are dropped by name, which is read before the list is rebuilt.
 */
#include "mainwin/sub_accounts.h"

#include "lan/server.h"
#include "mainwin/login_dialog.h"
#include "mainwin/messages.h"
#include "storage/auth.h"
#include "storage/sheets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>

namespace mainwin {

namespace {

struct PermTip {
    const char* key;
    const char* tip;
};
// In the order of PERM_LABELS.
constexpr std::array<PermTip, 7> PERM_TIPS = { {
    { storage::P_VIEW_PROFIT, "管工具栏上那个「利润统计」按钮：不勾就不显示；表里的金额不受这条影响" },
    { storage::P_SHEET_ADD, "管页签右键菜单里的「新增页面」；不勾那一项是灰的" },
    { storage::P_SHEET_DEL, "管页签右键菜单里的「删除页面」；只有把那一页删空了才允许删，防止连着记录一起没了" },
    { storage::P_SHEET_RENAME, "管页签右键菜单里的「重命名」；不勾那一项是灰的" },
    { storage::P_SHEET_REORDER,
      "能拖动页签调先后顺序（不勾时页签根本拖不动，右键菜单里也没有「移到最左/最右」）" },
    { storage::P_MOVE_ROW, "管行右键菜单里的「移到其他页面」；不勾那一项点不动" },
    { storage::P_DEL_ROW,
      "管删表格里选中的记录（右键菜单那一项与 Delete 键）；不勾只是删不了，改记录、加记录不受这条限制" },
} };
// The constructor pairs PERM_TIPS[i] with PERM_LABELS[i] by index. Equal sizes keep that index
// inside both tables; the matching order has to be kept by hand when a right is added or moved.
static_assert(PERM_TIPS.size() == storage::PERM_LABELS.size());

constexpr const char* TITLE_EDIT_FAIL = "存不了";
constexpr const char* TITLE_CREATE_FAIL = "建不了";
constexpr const char* TITLE_DUPLICATE = "用户名重复";
constexpr const char* PLACEHOLDER_KEEP = "不改就留空";
constexpr const char* PLACEHOLDER_NEW = "至少 4 位";

// Built on the first call and reused afterwards. The rules here are appended to the login
// window's, so on equal specificity they win over them.
const QString& sub_style_sheet()
{
    static const QString sheet = login_style_sheet() + QStringLiteral(R"(
QGroupBox {
    border: 1px solid #e6ebf2; border-radius: 6px; background: #fbfcfe;
    margin-top: 10px; padding-top: 8px;
}
QGroupBox::title { subcontrol-origin: margin; left: 10px; padding: 0 4px; font-weight: bold; color: #1f2329; }
QListWidget { border: 1px solid #d5dae2; border-radius: 6px; background: #ffffff; }
QListWidget::item { padding: 4px 6px; }
QListWidget::item:selected { background: #eaf2ff; color: #1677ff; }
QPushButton[look="primary"]:disabled { background: #a8c6f5; border-color: #a8c6f5; color: #ffffff; }
)");
    return sheet;
}

QString duplicate_text(const QString& name)
{
    return QStringLiteral("已经有叫「") + name + QStringLiteral("」的账号了，换一个名字");
}

QPushButton* click_focus_button(const QString& text, const QString& tip, int min_width, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setToolTip(tip);
    button->setMinimumWidth(min_width);
    // A click can focus the button but Tab passes over it, which keeps keyboard travel on the
    // input fields.
    button->setFocusPolicy(Qt::ClickFocus);
    return button;
}

QLineEdit* password_field(const QString& placeholder, QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setEchoMode(QLineEdit::Password);
    // The field itself cuts typed or pasted text at this length, so _check_pwd_inputs does not see
    // a longer password.
    field->setMaxLength(storage::PWD_MAX);
    field->setPlaceholderText(placeholder);
    field->setToolTip(QStringLiteral("要改密码就两个格子都填上；都留空 = 不改密码"));
    return field;
}

} // namespace

// ---------------------------------------------------------------------------
// CheckListWidget

QListWidgetItem* CheckListWidget::_checkable_at(const QMouseEvent* event) const
{
    if (event->button() != Qt::LeftButton)
        return nullptr;
    QListWidgetItem* item = itemAt(event->position().toPoint());
    // A hit needs both flags; blank space, a disabled item or one without a check box gives
    // nullptr, and the callers then fall back to the stock list behaviour.
    return item && (item->flags() & Qt::ItemIsUserCheckable) && (item->flags() & Qt::ItemIsEnabled) ? item : nullptr;
}

void CheckListWidget::mousePressEvent(QMouseEvent* event)
{
    QListWidgetItem* item = _checkable_at(event);
    if (!item) {
        QListWidget::mousePressEvent(event);
        return;
    }
    // The base class is not called for this press, so moving the current row has to be done here.
    setCurrentItem(item);
    // Changing the state emits itemChanged, which is how the dialog's tick count follows a click.
    item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
    m_pressed = true;
    event->accept();
}

// The box under the pointer would toggle the item again on release.
void CheckListWidget::mouseReleaseEvent(QMouseEvent* event)
{
    // Cleared before the hit test, so a release over blank space or with another button also ends
    // the press.
    m_pressed = false;
    if (!_checkable_at(event)) {
        QListWidget::mouseReleaseEvent(event);
        return;
    }
    event->accept();
}

// The second click of a double click comes as a press followed by this event,
// or as this event alone; either way it toggles once.
void CheckListWidget::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (!_checkable_at(event)) {
        QListWidget::mouseDoubleClickEvent(event);
        return;
    }
    // Press, release, press, double click: the second press has already toggled and m_pressed is
    // true, so the event is just accepted. Press, release, double click: m_pressed is false, so
    // this event does the toggling as a press would.
    if (m_pressed)
        event->accept();
    else
        mousePressEvent(event);
}

// ---------------------------------------------------------------------------
// SubUserDialog

SubUserDialog::SubUserDialog(QWidget* parent)
    : RememberSizeDialog(parent)
{
    QSettings& settings = get_settings();
    // size_key() names SubUserDialog.v4, so entries under these other keys are not used for this
    // window. Removing a key that is absent does nothing, which makes repeating this on every
    // construction harmless.
    for (const char* old : { "窗口尺寸/SubUserDialog", "窗口尺寸/SubUserDialog.v2", "窗口尺寸/SubUserDialog.v3" })
        settings.remove(QString::fromUtf8(old));

    setWindowTitle(QStringLiteral("子账号与权限"));
    setStyleSheet(sub_style_sheet());
    resize(620, 640);
    setMinimumSize(560, 560);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 14);
    layout->setSpacing(12);

    // Heading
    auto* heading = new SelectableLabel(QStringLiteral("子账号与权限"), this);
    QFont heading_font = heading->font();
    heading_font.setPointSizeF(heading_font.pointSizeF() + 4);
    heading_font.setBold(true);
    heading->setFont(heading_font);
    layout->addWidget(heading);
    auto* intro = new SelectableLabel(
        QStringLiteral("建在这里的子账号只作用于当前这本账；对方在自己电脑上选「连主账号」，用户名密码就填下面这套。"), this);
    intro->setProperty("look", QStringLiteral("hint"));
    intro->setWordWrap(true);
    layout->addWidget(intro);
    auto* rule = new QFrame(this);
    rule->setProperty("look", QStringLiteral("rule"));
    layout->addWidget(rule);

    // Who
    auto* form = new QFormLayout;
    auto* pick_row = new QHBoxLayout;
    m_users = new QComboBox(this);
    m_users->setPlaceholderText(QStringLiteral("选一个子账号，或点「新增子账号」"));
    m_users->setToolTip(QStringLiteral("子账号就这几个；下拉里没名字 = 还没建过"));
    m_add = click_focus_button(QStringLiteral("新增子账号"), QStringLiteral("把下面清成空白，填好用户名密码再点「保存修改」"),
                               112, this);
    m_del = click_focus_button(QStringLiteral("删除子账号"), QStringLiteral("删掉上面选中的那个人；他传过的资料不会动"), 112,
                               this);
    pick_row->addWidget(m_users, 1);
    pick_row->addWidget(m_add);
    pick_row->addWidget(m_del);
    form->addRow(new SelectableLabel(QStringLiteral("子账号"), this), pick_row);

    m_name = new QLineEdit(this);
    m_name->setMaxLength(storage::NAME_MAX);
    m_name->setToolTip(QStringLiteral("要改名就直接改这里，点「保存修改」生效"));
    form->addRow(new SelectableLabel(QStringLiteral("用户名"), this), m_name);

    auto* pwd_row = new QHBoxLayout;
    m_pwd = password_field(QString::fromUtf8(PLACEHOLDER_KEEP), this);
    m_again = password_field(QStringLiteral("再输一遍"), this);
    pwd_row->addWidget(m_pwd);
    pwd_row->addWidget(m_again);
    form->addRow(new SelectableLabel(QStringLiteral("密码"), this), pwd_row);
    layout->addLayout(form);

    // Rights
    auto* perms = new QGroupBox(QStringLiteral("操作权限（勾上的才允许，没勾的界面置灰、接口也拒）"), this);
    auto* grid = new QGridLayout(perms);
    for (size_t i = 0; i < storage::PERM_LABELS.size(); ++i) {
        auto* box = new QCheckBox(QString::fromUtf8(storage::PERM_LABELS[i].label), perms);
        box->setToolTip(QString::fromUtf8(PERM_TIPS[i].tip));
        // The key travels with the box: _fill_sub looks it up among the granted rights and
        // _perms_text collects it, so neither depends on the position in m_perms.
        box->setProperty("perm", QString::fromLatin1(storage::PERM_LABELS[i].key));
        // Four boxes to a row: the seven rights fill row 0 and three cells of row 1; i = 5 lands
        // in row 1, column 1.
        grid->addWidget(box, int(i / 4), int(i % 4));
        m_perms[i] = box;
    }
    layout->addWidget(perms);

    // Sheets
    auto* sheets = new QGroupBox(QStringLiteral("可读页面（勾上的才看得到；一个都不勾 = 全部页面都能看）"), this);
    auto* sheets_layout = new QVBoxLayout(sheets);
    m_sheets = new CheckListWidget(sheets);
    m_sheets->setToolTip(QStringLiteral("点整行任意位置都能勾上 / 取消，不用瞄那个小方框"));
    // The items are drawn on the viewport, a child widget of the list, so the hand cursor is set
    // there.
    m_sheets->viewport()->setCursor(Qt::PointingHandCursor);
    m_sheets->setMinimumHeight(160);
    sheets_layout->addWidget(m_sheets, 1);
    auto* sheet_row = new QHBoxLayout;
    auto* all = click_focus_button(QStringLiteral("全选"), QStringLiteral("把上面列出的页面全部勾上"), 64, sheets);
    auto* none = click_focus_button(QStringLiteral("清空"),
                                    QStringLiteral("一个都不勾 = 不限制，全部页面都能看（不是“什么都看不到”）"), 64, sheets);
    all->setFixedWidth(64);
    none->setFixedWidth(64);
    m_sheet_hint = new SelectableLabel(QString(), sheets);
    m_sheet_hint->setProperty("look", QStringLiteral("hint"));
    sheet_row->addWidget(all);
    sheet_row->addWidget(none);
    sheet_row->addWidget(m_sheet_hint, 1);
    sheets_layout->addLayout(sheet_row);
    layout->addWidget(sheets, 1);

    // Save
    auto* bottom = new QHBoxLayout;
    m_status = new SelectableLabel(QString(), this);
    m_status->setProperty("look", QStringLiteral("hint"));
    m_status->setWordWrap(true);
    m_save = new QPushButton(QStringLiteral("保存修改"), this);
    m_save->setProperty("look", QStringLiteral("primary"));
    // Return pressed in one of the line edits triggers the default button, so it saves the form.
    m_save->setDefault(true);
    m_save->setMinimumWidth(112);
    m_save->setToolTip(QStringLiteral("把上面这几项写回库（密码留空 = 不改密码）"));
    auto* close_button = new QPushButton(QStringLiteral("关闭"), this);
    bottom->addWidget(m_status, 1);
    bottom->addWidget(m_save);
    bottom->addSpacing(12);
    bottom->addWidget(close_button);
    layout->addLayout(bottom);

    // Tab goes from the account through name and both password fields straight to saving, ahead of
    // the right boxes and the sheet list.
    setTabOrder(m_users, m_name);
    setTabOrder(m_name, m_pwd);
    setTabOrder(m_pwd, m_again);
    setTabOrder(m_again, m_save);

    connect(m_users, &QComboBox::currentIndexChanged, this, &SubUserDialog::_on_selected);
    connect(m_add, &QPushButton::clicked, this, &SubUserDialog::_on_sub_add);
    connect(m_del, &QPushButton::clicked, this, &SubUserDialog::_on_sub_del);
    connect(m_name, &QLineEdit::textChanged, this, &SubUserDialog::_sync_form_state);
    connect(m_sheets, &QListWidget::itemChanged, this, &SubUserDialog::_refresh_sheet_hint);
    connect(all, &QPushButton::clicked, this, [this] { _set_all_sheets(true); });
    connect(none, &QPushButton::clicked, this, [this] { _set_all_sheets(false); });
    connect(m_save, &QPushButton::clicked, this, &SubUserDialog::_on_sub_save);
    connect(close_button, &QPushButton::clicked, this, &QDialog::close);

    // Has to come last: filling the form touches the fields, the boxes, the sheet list and both
    // hint labels, which must all exist by now.
    _reload_users();
}

void SubUserDialog::showEvent(QShowEvent* event)
{
    // Each show reads users and sheets again, so unsaved edits give way to what is stored. The
    // account is found again by the name in the field; if that name is not listed, the first
    // account is taken.
    _reload_users(m_name->text().trimmed());
    RememberSizeDialog::showEvent(event);
}

void SubUserDialog::hideEvent(QHideEvent* event)
{
    RememberSizeDialog::hideEvent(event);
    emit hidden();
}

std::optional<qint64> SubUserDialog::_selected_id() const
{
    // No selection is the form's create mode. It needs its own answer, because the missing item
    // data would otherwise turn into the id 0.
    if (m_users->currentIndex() < 0)
        return std::nullopt;
    return m_users->currentData().toLongLong();
}

// Rebuilds the combo from the stored sub-accounts and fills the form from the row that ends up
// selected. Other roles are left out, so they cannot be edited or deleted from here.
void SubUserDialog::_reload_users(const QString& select_name)
{
    std::vector<storage::UserRow> subs;
    for (storage::UserRow& user : storage::fetch_users())
        if (user.role == QLatin1String(storage::ROLE_SUB))
            subs.push_back(std::move(user));
    {
        // Clearing and refilling moves the current index; unblocked, that would run _on_selected,
        // with another fetch and fill, on a half-built list.
        const QSignalBlocker quiet(m_users);
        m_users->clear();
        for (const storage::UserRow& user : subs)
            m_users->addItem(user.name, user.id);
        // The match is exact and case-sensitive. With accounts "a" and "b", asking for "b" gives
        // 1, an unknown or empty name falls back to 0, and with no accounts the index stays -1.
        int index = select_name.isEmpty() ? -1 : m_users->findText(select_name, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index < 0 && !subs.empty())
            index = 0;
        m_users->setCurrentIndex(index);
    }
    const int index = m_users->currentIndex();
    // subs has the same order as the combo items, so the combo index picks the row directly. The
    // fill is called by hand because the signals were blocked.
    _fill_sub(index < 0 ? std::nullopt : std::optional<storage::UserRow>(subs[size_t(index)]));
}

void SubUserDialog::_on_selected()
{
    // The row is read afresh instead of being kept with the combo item, so the form shows the
    // rights as stored at this moment. No selection or no matching row blanks the form.
    const auto id = _selected_id();
    std::optional<storage::UserRow> user;
    if (id)
        for (storage::UserRow& row : storage::fetch_users())
            if (row.id == *id && row.role == QLatin1String(storage::ROLE_SUB))
                user = std::move(row);
    _fill_sub(user);
}

void SubUserDialog::_fill_sub(const std::optional<storage::UserRow>& user)
{
    m_name->setText(user ? user->name : QString());
    // Both passwords are emptied on each fill, so one typed for an account is not carried over to
    // the next.
    m_pwd->clear();
    m_again->clear();
    m_pwd->setPlaceholderText(QString::fromUtf8(user ? PLACEHOLDER_KEEP : PLACEHOLDER_NEW));

    // Without a user the set is empty, so a new account starts with every right unticked.
    const storage::PermSet granted = user ? storage::perms_from_text(user->perms) : storage::PermSet {};
    for (QCheckBox* box : m_perms)
        box->setChecked(granted.count(box->property("perm").toString()) > 0);

    const storage::SheetSet readable = user ? storage::sheets_from_text(user->sheets) : storage::SheetSet {};
    {
        // Creating an item inside the list and then setting its data, flags and state emits
        // itemChanged repeatedly; the hint is refreshed once at the end instead.
        const QSignalBlocker quiet(m_sheets);
        m_sheets->clear();
        for (const storage::SheetRow& sheet : storage::fetch_sheets()) {
            auto* item = new QListWidgetItem(sheet.name + QStringLiteral("（%1 条）").arg(sheet.count), m_sheets);
            // The visible text mixes name and record count, so the id is stored separately for
            // _sheets_text to read back.
            item->setData(Qt::UserRole, sheet.id);
            // CheckListWidget toggles an item on a click only if it is both enabled and
            // user-checkable.
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable);
            item->setCheckState(readable.count(sheet.id) ? Qt::Checked : Qt::Unchecked);
        }
    }
    // Called even though the name field is connected to it: setText emits nothing when the text
    // stays the same, while the selection may still have changed.
    _sync_form_state();
    _refresh_sheet_hint();
}

void SubUserDialog::_sync_form_state()
{
    // A picked account enables both buttons. With none picked, a name such as "li" enables saving
    // alone, and a blank or all-space name enables neither.
    const bool editing = _selected_id().has_value();
    const bool creating = !editing && !m_name->text().trimmed().isEmpty();
    m_del->setEnabled(editing);
    m_save->setEnabled(editing || creating);
    _refresh_status();
}

void SubUserDialog::_refresh_status()
{
    // The status quotes the text being typed, not the stored name, and is renewed through
    // textChanged on each edit.
    const QString name = m_name->text().trimmed();
    if (_selected_id())
        m_status->setText(QStringLiteral("正在改「") + name + QStringLiteral("」，改完点「保存修改」才生效"));
    else if (!name.isEmpty())
        m_status->setText(QStringLiteral("新账号：填好用户名和密码（输两遍），点「保存修改」就建出来"));
    else
        m_status->setText(QStringLiteral("先在顶上选一个子账号，或点「新增子账号」"));
}

void SubUserDialog::_refresh_sheet_hint()
{
    const int total = m_sheets->count();
    int ticked = 0;
    for (int i = 0; i < total; ++i)
        ticked += m_sheets->item(i)->checkState() == Qt::Checked;
    if (total == 0)
        m_sheet_hint->setText(QStringLiteral("这本账还没有页面"));
    else if (ticked == 0)
        m_sheet_hint->setText(QStringLiteral("当前一个都没勾 → 全部页面都能看"));
    else
        m_sheet_hint->setText(QStringLiteral("已勾 %1 / %2 个页面").arg(ticked).arg(total));
}

void SubUserDialog::_set_all_sheets(bool checked)
{
    {
        // Each changed item would otherwise recount the whole list: ticking 40 sheets would look
        // at 40 items up to 40 times. One count afterwards is enough.
        const QSignalBlocker quiet(m_sheets);
        for (int i = 0; i < m_sheets->count(); ++i)
            m_sheets->item(i)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
    _refresh_sheet_hint();
}

void SubUserDialog::_on_sub_add()
{
    {
        const QSignalBlocker quiet(m_users);
        // Index -1 switches to create mode and must be set before _fill_sub, whose button and
        // status updates read the selection.
        m_users->setCurrentIndex(-1);
    }
    _fill_sub(std::nullopt);
    m_name->clear();
    m_name->setFocus();
}

// Gives nothing once a warning has been shown, so callers simply stop. A result without a password
// means both password fields were empty; whether that is acceptable is left to the caller.
std::optional<SubUserDialog::Inputs> SubUserDialog::_check_pwd_inputs(const QString& title)
{
    // The name handed back by the check, not the raw field text, is what gets looked up and
    // stored.
    const auto [name, name_error] = storage::check_username(m_name->text());
    if (!name_error.isEmpty()) {
        msg_warn(this, title, name_error);
        return std::nullopt;
    }
    Inputs out { name, std::nullopt };
    const QString pwd = m_pwd->text();
    const QString again = m_again->text();
    // Both fields must be empty to skip the password. Text in the second one alone goes on to the
    // checks below, where the comparison refuses it at the latest.
    if (pwd.isEmpty() && again.isEmpty())
        return out;
    if (const auto [ok, pwd_error] = storage::check_password(pwd); !pwd_error.isEmpty()) {
        msg_warn(this, title, pwd_error);
        return std::nullopt;
    }
    if (again != pwd) {
        msg_warn(this, title, QStringLiteral("两次密码不一样"));
        return std::nullopt;
    }
    out.pwd = pwd;
    return out;
}

QString SubUserDialog::_perms_text() const
{
    storage::PermSet perms;
    for (const QCheckBox* box : m_perms)
        if (box->isChecked())
            perms.insert(box->property("perm").toString());
    return storage::perms_to_text(perms);
}

QString SubUserDialog::_sheets_text() const
{
    // Collects ids from the ticked items; with none ticked the set is empty, the state the form
    // presents as all sheets readable.
    storage::SheetSet ids;
    for (int i = 0; i < m_sheets->count(); ++i)
        if (m_sheets->item(i)->checkState() == Qt::Checked)
            ids.insert(m_sheets->item(i)->data(Qt::UserRole).toLongLong());
    return storage::sheets_to_text(ids);
}

void SubUserDialog::_on_sub_save()
{
    // The selection decides the path: an id means that account is updated, none means a new one is
    // created.
    const auto id = _selected_id();
    const auto inputs = _check_pwd_inputs(QString::fromUtf8(id ? TITLE_EDIT_FAIL : TITLE_CREATE_FAIL));
    if (!inputs)
        return;
    const QString& name = inputs->name;
    if (!id) {
        // An empty password can mean "keep the old one" when editing, but a new account has none
        // to keep.
        if (!inputs->pwd) {
            msg_warn(this, QString::fromUtf8(TITLE_CREATE_FAIL), QStringLiteral("新子账号必须设密码（至少 4 位）"));
            m_pwd->setFocus();
            return;
        }
        _create_sub(name, *inputs->pwd);
        return;
    }
    // Finding the account itself is fine. Account 7 saved again as "li" finds id 7 and goes on;
    // renamed to "wang", held by id 9, it is refused.
    if (const auto other = storage::get_user(name); other && other->id != *id) {
        msg_warn(this, QString::fromUtf8(TITLE_DUPLICATE), duplicate_text(name));
        return;
    }
    std::optional<QString> hash;
    if (inputs->pwd) {
        // Hashed before anything is written, so a failure here leaves the name, rights and sheets
        // unchanged too.
        hash = storage::hash_password(*inputs->pwd);
        // An empty hash never verifies: storing it would lock the sub-account out.
        if (hash->isEmpty()) {
            msg_warn(this, QString::fromUtf8(TITLE_EDIT_FAIL), QStringLiteral("系统给不出随机数，密码没改"));
            return;
        }
    }
    // Taken from the combo, which still shows the stored name; the name field may already hold the
    // new one. Renaming "li" to "wang" must end the logins made as "li".
    const QString old_name = m_users->currentText();
    // Written before the tokens are dropped: in the reverse order, a login between the two steps
    // could still use the old row and keep its token.
    storage::save_user(*id, name, hash, _perms_text(), _sheets_text());
    // Logins made with the old rights, password or name end now.
    lan::drop_tokens(old_name);
    _reload_users(name);
    msg_info(this, QStringLiteral("已保存"), QStringLiteral("子账号「") + name + QStringLiteral("」的密码、权限和可读页面已更新。"));
}

void SubUserDialog::_create_sub(const QString& name, const QString& pwd)
{
    // The lookup is by name without regard to role, so a new sub-account cannot take the name of
    // another kind of account either.
    if (storage::get_user(name)) {
        msg_warn(this, QString::fromUtf8(TITLE_DUPLICATE), duplicate_text(name));
        return;
    }
    const QString hash = storage::hash_password(pwd);
    // An empty hash marks failure; returning here keeps the account from being created without a
    // usable password.
    if (hash.isEmpty()) {
        msg_warn(this, QString::fromUtf8(TITLE_CREATE_FAIL), QStringLiteral("系统给不出随机数，子账号没建"));
        return;
    }
    storage::add_user(name, hash, QString::fromLatin1(storage::ROLE_SUB), _perms_text(), _sheets_text());
    // Selecting the new name moves the form from create to edit mode, so pressing save again
    // updates this account.
    _reload_users(name);
    msg_info(this, QStringLiteral("已新增"),
             QStringLiteral("子账号「") + name + QStringLiteral("」建好了。\n他在自己电脑上选「连主账号」，用户名密码就填这个。"));
}

void SubUserDialog::_on_sub_del()
{
    const auto id = _selected_id();
    if (!id)
        return;
    // Read before the reload, which replaces the combo's items; the question and the token drop
    // both need the name.
    const QString name = m_users->currentText();
    if (!msg_confirm(this, QStringLiteral("确认删除"),
                     QStringLiteral("确定删除子账号「") + name
                         + QStringLiteral("」吗？\n删了他就登不上来了（已经登录的那边也马上断开）。\n他传过的资料不会动。"),
                     QStringLiteral("确定删除")))
        return;
    // The row goes first, so that a client whose token is dropped finds no account to log in to
    // again.
    storage::delete_user(*id);
    lan::drop_tokens(name);
    // With no name to look for, the first remaining account is selected, or the form is blanked
    // when none is left.
    _reload_users();
}

} // namespace mainwin

/*
 * Lets the logged-in account change its password, switch automatic login and run the LAN service,
 * and opens the sub-account and restore windows. The constructor builds two groups of widgets and
 * then fills them through refresh methods that run again on each showing. Edits to address, port
 * and auto start go straight to the settings store, except while m_loading marks the address list
 * as being rebuilt. The child windows are created at first use, owned by the dialog and reused;
 * their signals lead back to the summary line and the ledger reload callback.
 */
#include "mainwin/settings_window.h"

#include "lan/server.h"
#include "mainwin/lan_switch.h"
#include "mainwin/login_dialog.h"
#include "mainwin/messages.h"
#include "mainwin/restore_window.h"
#include "mainwin/sub_accounts.h"
#include "mainwin/version.h"
#include "storage/files.h"
#include "storage/ledger_file.h"
#include "storage/registry.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <functional>
#include <optional>

namespace mainwin {

namespace {

constexpr QChar IDEOGRAPHIC_SPACE = QChar(0x3000);
constexpr const char* TITLE_PWD_FAIL = "改不了";
constexpr const char* GREY = "color: gray;";
constexpr const char* STATE_ON_STYLE = "color: #2e7d32;";

// The name of the account's own attachment folder, as the user sees it beside the program.
QString root_folder()
{
    return QFileInfo(storage::root()).fileName();
}

SelectableLabel* grey_label(const QString& text, QWidget* parent, bool wrap = false)
{
    auto* label = new SelectableLabel(text, parent);
    label->setStyleSheet(QString::fromLatin1(GREY));
    label->setWordWrap(wrap);
    return label;
}

// The port box: what is typed stays in sight until it is handed in, and
// text that is no port is refused by name (the box then goes back to the
// port it had) instead of being dropped without a word.
class PortBox : public QSpinBox {
public:
    using QSpinBox::QSpinBox;

    // The refused text ("" when nothing was typed), after the box has gone back to its port.
    std::function<void(const QString&)> refused;

protected:
    // QSpinBox turns Invalid input away at the keystroke, so it is passed off as Intermediate to
    // stay in the box: "80a" is Invalid to the base class and Intermediate here. Beyond 12
    // characters the base verdict stands and the keystroke is not taken in.
    QValidator::State validate(QString& input, int& pos) const override
    {
        const QValidator::State state = QSpinBox::validate(input, pos);
        return state == QValidator::Invalid && input.size() <= 12 ? QValidator::Intermediate : state;
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        // Judged before the base class handles the key, because handling Enter puts the old port
        // back and the refused text would be gone.
        const auto typed = enter ? unacceptable() : std::nullopt;
        QSpinBox::keyPressEvent(event);
        tell(typed);
    }
    // Leaving the box hands the text in as Enter does. After a refused Enter the box already shows
    // its port again, so losing the focus to the message reports nothing a second time.
    void focusOutEvent(QFocusEvent* event) override
    {
        const auto typed = unacceptable();
        QSpinBox::focusOutEvent(event);
        tell(typed);
    }

private:
    // The text when it is no port of the range.
    std::optional<QString> unacceptable() const
    {
        // Anything short of Acceptable counts, so an empty box or a number below the range is
        // refused as well as letters. validate takes text and position by reference, hence the
        // local copies.
        QString text = cleanText();
        int pos = 0;
        if (QSpinBox::validate(text, pos) == QValidator::Acceptable)
            return std::nullopt;
        return text;
    }
    // The queued call carries its own copy of the text and is bound to the box, so it is discarded
    // if the box is destroyed before it runs.
    void tell(const std::optional<QString>& typed)
    {
        if (typed && refused)
            // After the event: the box goes back to its port first.
            QMetaObject::invokeMethod(this, [this, text = *typed] { refused(text); }, Qt::QueuedConnection);
    }
};

// Puts the keyboard on the field to correct, its text selected.
void correct(QLineEdit* field)
{
    field->setFocus(Qt::OtherFocusReason);
    field->selectAll();
}

QLineEdit* password_field(QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    field->setEchoMode(QLineEdit::Password);
    // Characters typed or pasted beyond the limit are not taken in, so they never reach the checks
    // in _on_save.
    field->setMaxLength(storage::PWD_MAX);
    return field;
}

QString loopback_hint(int port)
{
    return QStringLiteral("只监听本机：本机子账号填 127.0.0.1:%1，其他电脑连不上（要让别的电脑连，请选「自动（所有网卡）」）")
        .arg(port);
}

QString login_hint(const QString& host, int port)
{
    return QStringLiteral("子账号登录时填：%1:%2").arg(host).arg(port);
}

} // namespace

// ---------------------------------------------------------------------------
// Password reset

MasterPwdDialog::MasterPwdDialog(const storage::Session& session, QWidget* parent)
    : RememberSizeDialog(parent)
    , m_session(session)
{
    setWindowTitle(QStringLiteral("重置密码"));
    resize(420, 240);

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    form->addRow(new SelectableLabel(QStringLiteral("当前账号"), this), new SelectableLabel(session.name, this));
    m_old = password_field(this);
    m_new = password_field(this);
    m_again = password_field(this);
    form->addRow(new SelectableLabel(QStringLiteral("旧密码"), this), m_old);
    form->addRow(new SelectableLabel(QStringLiteral("新密码"), this), m_new);
    form->addRow(new SelectableLabel(QStringLiteral("确认新密码"), this), m_again);
    layout->addLayout(form);
    layout->addWidget(grey_label(QStringLiteral("改的是「") + session.name
                                     + QStringLiteral("」这把钥匙，只影响下次登录；子账号的密码在「子账号与权限」里改。"),
                                 this, true));
    layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* save = new QPushButton(QStringLiteral("保存新密码"), this);
    // As the default button it is also pressed by Enter in a password field.
    save->setDefault(true);
    auto* close_button = new QPushButton(QStringLiteral("关闭"), this);
    buttons->addWidget(save);
    buttons->addWidget(close_button);
    layout->addLayout(buttons);

    connect(save, &QPushButton::clicked, this, &MasterPwdDialog::_on_save);
    connect(close_button, &QPushButton::clicked, this, &QDialog::close);
}

// The dialog is reused between openings, so the fields are emptied before it appears and a
// password typed and abandoned last time does not come back.
void MasterPwdDialog::showEvent(QShowEvent* event)
{
    _clear();
    RememberSizeDialog::showEvent(event);
}

// Serves the opening and a successful save. A failed save does not come here, so the user corrects
// one field and keeps the others.
void MasterPwdDialog::_clear()
{
    m_old->clear();
    m_new->clear();
    m_again->clear();
    m_old->setFocus();
}

// The checks go from the account record to the old password, the rules for the new one and its
// repetition. Each failure returns before anything is written, so a refused save leaves registry,
// ledger and LAN logins as they were.
void MasterPwdDialog::_on_save()
{
    const QString title = QString::fromUtf8(TITLE_PWD_FAIL);
    // Read afresh rather than taken from m_session, so the old password is checked against the
    // hash that the registry holds now.
    const auto account = storage::reg_get(m_session.name);
    if (!account) {
        msg_warn(this, title, QStringLiteral("找不到当前账号的登记信息，请重新登录"));
        return;
    }
    if (!storage::verify_password(m_old->text(), account->pwd)) {
        msg_warn(this, title, QStringLiteral("旧密码不对（密码区分大小写）"));
        correct(m_old);
        return;
    }
    const QString pwd = m_new->text();
    // An empty error text means that the password is accepted; any other text is shown to the user
    // as it stands.
    if (const auto [ok, error] = storage::check_password(pwd); !error.isEmpty()) {
        msg_warn(this, title, error);
        correct(m_new);
        return;
    }
    // The comparison is exact and minds the case: "Abc1" repeated as "abc1" stops here.
    if (m_again->text() != pwd) {
        msg_warn(this, title, QStringLiteral("两次新密码不一样"));
        correct(m_again);
        return;
    }
    // An empty hash never verifies: storing it would lock the account out.
    const QString hash = storage::hash_password(pwd);
    if (hash.isEmpty()) {
        msg_warn(this, title, QStringLiteral("系统给不出随机数，密码没改"));
        return;
    }
    // The registry first: it is the truth that the next login copies into the ledger.
    storage::reg_set_pwd(m_session.name, hash);
    storage::sync_master_row(m_session.name, hash);
    // Logins made over the LAN with the old password end now, as a sub-account's do.
    lan::drop_tokens(m_session.name);
    _clear();
    msg_info(this, QStringLiteral("已修改"), QStringLiteral("密码改好了，下次登录用新密码。"));
}

// ---------------------------------------------------------------------------
// Settings window

SettingsDialog::SettingsDialog(const WindowContext& context)
    : RememberSizeDialog(context.parent)
    , m_session(context.session)
{
    QSettings& settings = get_settings();
    // size_key names the entry "SettingsDialog.v5", which is not among these, so removing them at
    // each construction leaves the current one alone and does nothing once they are gone.
    for (const char* old : { "窗口尺寸/SettingsDialog", "窗口尺寸/SettingsDialog.v2", "窗口尺寸/SettingsDialog.v3",
                             "窗口尺寸/SettingsDialog.v4" })
        settings.remove(QString::fromUtf8(old));

    setWindowTitle(QStringLiteral("设置"));
    resize(520, 452);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 12);
    layout->setSpacing(12);

    const QString sep(IDEOGRAPHIC_SPACE);
    auto* where = grey_label(QStringLiteral("当前账号：") + m_session.name + sep + QStringLiteral("这本账：")
                                 + storage::ledger_name() + sep + QStringLiteral("资料夹：") + root_folder()
                                 + sep + QStringLiteral("版本：")
                                 + QString::fromLatin1(APP_VERSION),
                             this, true);
    where->setObjectName(QStringLiteral("where"));
    layout->addWidget(where);
    layout->addWidget(_build_account_group());
    layout->addWidget(_build_lan_group());
    layout->addStretch(1);

    auto* bottom = new QHBoxLayout;
    auto* quit = new QPushButton(QStringLiteral("退出程序"), this);
    quit->setToolTip(QStringLiteral("直接关掉程序（跟右下角托盘菜单里那个一样）；\n下次打开重新登录，开了「启动后自动登录」就直接进去"));
    auto* close_button = new QPushButton(QStringLiteral("关闭"), this);
    bottom->addWidget(quit);
    bottom->addStretch(1);
    bottom->addWidget(close_button);
    layout->addLayout(bottom);
    // The callbacks are copied into the lambdas, so they do not need the context to outlive the
    // constructor. Either may be unset, and calling an empty std::function would throw.
    connect(quit, &QPushButton::clicked, this, [ask = context.ask_quit] {
        if (ask)
            ask();
    });
    connect(this, &SettingsDialog::restored, this, [reload = context.ledger_reloaded] {
        if (reload)
            reload();
    });
    connect(close_button, &QPushButton::clicked, this, &QDialog::close);

    // These come last because they write to widgets that the two builders create, such as the
    // summary label, the address box and the hint.
    _refresh_sub_summary();
    _reload_ips();
    _refresh_lan();
}

QWidget* SettingsDialog::_build_account_group()
{
    auto* group = new QGroupBox(QStringLiteral("账号"), this);
    auto* grid = new QGridLayout(group);
    grid->setColumnMinimumWidth(0, 52);
    // The middle column takes the spare width, which keeps the buttons of column 2 in line at the
    // right.
    grid->setColumnStretch(1, 1);
    const auto add_button = [group](const QString& text, const QString& tip) {
        auto* button = new QPushButton(text, group);
        button->setToolTip(tip);
        button->setMinimumWidth(112);
        return button;
    };

    grid->addWidget(new SelectableLabel(QStringLiteral("本机账号"), group), 0, 0);
    grid->addWidget(new SelectableLabel(m_session.name, group), 0, 1);
    auto* reset = add_button(QStringLiteral("重置密码"), QStringLiteral("先填旧密码，再设新密码"));
    grid->addWidget(reset, 0, 2);

    grid->addWidget(new SelectableLabel(QStringLiteral("子账号"), group), 1, 0);
    // Empty for now: _refresh_sub_summary writes the text at construction and on each showing.
    m_sub_summary = grey_label(QString(), group);
    m_sub_summary->setObjectName(QStringLiteral("sub_summary"));
    grid->addWidget(m_sub_summary, 1, 1);
    auto* subs = add_button(QStringLiteral("子账号与权限"), QStringLiteral("左边选人，右边改名字、密码、权限、可读页面"));
    grid->addWidget(subs, 1, 2);

    grid->addWidget(new SelectableLabel(QStringLiteral("恢复数据"), group), 2, 0);
    auto* restore_hint = grey_label(QStringLiteral("拿自己那份「") + root_folder()
                                        + QStringLiteral("」里的 记录信息.txt 补回记录、页面、行序、颜色"),
                                    group, true);
    restore_hint->setObjectName(QStringLiteral("restore_hint"));
    grid->addWidget(restore_hint, 2, 1);
    auto* restore = add_button(QStringLiteral("恢复数据"),
                               QStringLiteral("这本账的记录与页面被清了、库文件坏了的时候，拿资料夹里的「记录信息.txt」把它重建一遍"));
    grid->addWidget(restore, 2, 2);

    grid->addWidget(new SelectableLabel(QStringLiteral("启动时"), group), 3, 0);
    m_auto_login = new QCheckBox(QStringLiteral("打开程序就直接登上次这个账号（不用点登录）"), group);
    m_auto_login->setToolTip(QStringLiteral("要用登录窗「记住密码」存下来的那份密码（加密存在本机）。\n"
                                            "没记住、密码不对、或子账号连不上主账号时，还是照常弹登录框让人接手，不会登错人。"));
    // Set before toggled is connected below, so loading the stored switch neither writes it back
    // nor brings up the message of _save_auto_login.
    m_auto_login->setChecked(read_switch(QString::fromUtf8(KEY_AUTO_LOGIN), false));
    grid->addWidget(m_auto_login, 3, 1, 1, 2);

    connect(reset, &QPushButton::clicked, this, &SettingsDialog::_open_password);
    connect(subs, &QPushButton::clicked, this, &SettingsDialog::_open_sub_users);
    connect(restore, &QPushButton::clicked, this, &SettingsDialog::_open_restore);
    connect(m_auto_login, &QCheckBox::toggled, this, &SettingsDialog::_save_auto_login);
    return group;
}

QWidget* SettingsDialog::_build_lan_group()
{
    auto* group = new QGroupBox(QStringLiteral("局域网服务（子账号靠它读数据）"), this);
    auto* column = new QVBoxLayout(group);
    auto* form = new QFormLayout;
    column->addLayout(form);
    m_address = new QComboBox(group);
    form->addRow(new SelectableLabel(QStringLiteral("监听地址"), group), m_address);

    auto* port = new PortBox(group);
    // Called after the box has returned to its port, so value() is the port still in force. An
    // empty text gets its own wording, as there is nothing to quote.
    port->refused = [this, port](const QString& typed) {
        const QString what = typed.isEmpty() ? QStringLiteral("端口没填") : QStringLiteral("「%1」不能当端口").arg(typed);
        msg_warn(this, QStringLiteral("端口不对"),
                 QStringLiteral("%1：请填 %2 到 %3 之间的整数。\n端口还是 %4。")
                     .arg(what)
                     .arg(PORT_MIN)
                     .arg(PORT_MAX)
                     .arg(port->value()));
        // Once the message is closed the keyboard returns to the box with the port selected, so
        // the next digits replace it.
        port->setFocus(Qt::OtherFocusReason);
        port->selectAll();
    };
    m_port = port;
    // The port is taken when it is handed in, never halfway through typing it.
    m_port->setKeyboardTracking(false);
    // The range must precede the value: a QSpinBox clamps to the range it has at the time, and its
    // default upper limit of 99 would cut a larger stored port.
    m_port->setRange(PORT_MIN, PORT_MAX);
    m_port->setMaximumWidth(96);
    // Set before valueChanged is connected. Otherwise loading the port would call _save_lan_prefs
    // while m_auto_start is still null.
    m_port->setValue(lan_port_setting());
    form->addRow(new SelectableLabel(QStringLiteral("端口"), group), m_port);

    m_auto_start = new QCheckBox(QStringLiteral("程序启动时自动开启"), group);
    m_auto_start->setChecked(read_switch(QString::fromUtf8(KEY_LAN_AUTO), true));
    form->addRow(m_auto_start);

    auto* state_row = new QHBoxLayout;
    m_state = new SelectableLabel(QString(), group);
    m_state->setObjectName(QStringLiteral("lan_state"));
    m_service = new QPushButton(group);
    m_service->setMinimumWidth(96);
    state_row->addWidget(m_state);
    state_row->addWidget(m_service);
    state_row->addStretch(1);
    form->addRow(new SelectableLabel(QStringLiteral("状态"), group), state_row);

    m_hint = grey_label(QString(), group, true);
    m_hint->setObjectName(QStringLiteral("lan_hint"));
    // Wrapped lines get their height only outside the form.
    column->addWidget(m_hint);
    auto* firewall = grey_label(QStringLiteral("如果这台电脑开着防火墙，要放行这个端口，否则子账号连不上。"), group, true);
    firewall->setObjectName(QStringLiteral("firewall_tip"));
    column->addWidget(firewall);

    // This also fires while _reload_ips fills the list; the save then returns early because of
    // m_loading.
    connect(m_address, &QComboBox::currentIndexChanged, this, [this] {
        _save_lan_prefs();
        _update_lan_hint();
    });
    // With keyboard tracking off, typing gets here once the port is handed in. The setValue in
    // _toggle_lan gets here too.
    connect(m_port, &QSpinBox::valueChanged, this, [this] {
        _save_lan_prefs();
        _update_lan_hint();
    });
    // The hint does not depend on this switch, so a change is only saved.
    connect(m_auto_start, &QCheckBox::toggled, this, &SettingsDialog::_save_lan_prefs);
    connect(m_service, &QPushButton::clicked, this, &SettingsDialog::_toggle_lan);
    return group;
}

// State is read again before the window appears, because accounts, network addresses and the
// service may have changed while it was hidden. The address chosen in the box is kept in
// preference to the stored one.
void SettingsDialog::showEvent(QShowEvent* event)
{
    _refresh_sub_summary();
    _reload_ips(_selected_address());
    _refresh_lan();
    RememberSizeDialog::showEvent(event);
}

// An empty list has no current data, so it too yields the bind-to-any address and callers always
// get something to bind.
QString SettingsDialog::_selected_address() const
{
    const QString address = m_address->currentData().toString();
    return address.isEmpty() ? QString::fromLatin1(lan::BIND_ANY) : address;
}

// Puts the automatic entry at index 0, then selects keep if given, else the stored address. For an
// address that has gone from the machine findData returns -1, which max turns into 0, the
// automatic entry. That fallback is not saved here, so the stored address stays until a later
// save.
void SettingsDialog::_reload_ips(const std::optional<QString>& keep)
{
    // Clearing, adding and selecting can each fire currentIndexChanged; without the flag the
    // half-built list would overwrite the stored address.
    m_loading = true;
    m_address->clear();
    m_address->addItem(QString::fromUtf8(ADDRESS_ANY_TEXT), QString::fromLatin1(lan::BIND_ANY));
    for (const QString& ip : local_ipv4_list())
        m_address->addItem(ip, ip);
    const QString wanted = keep ? *keep : get_settings().value(QString::fromUtf8(KEY_LAN_BIND)).toString().trimmed();
    m_address->setCurrentIndex(std::max(0, m_address->findData(wanted)));
    m_loading = false;
    _update_lan_hint();
}

// Writes all three preferences from the widgets, whichever of them changed, so address, port and
// switch must exist before the first call.
void SettingsDialog::_save_lan_prefs()
{
    if (m_loading)
        return;
    QSettings& settings = get_settings();
    settings.setValue(QString::fromUtf8(KEY_LAN_BIND), _selected_address());
    settings.setValue(QString::fromUtf8(KEY_LAN_PORT), QString::number(m_port->value()));
    write_switch(QString::fromUtf8(KEY_LAN_AUTO), m_auto_start->isChecked());
}

// While the service runs the hint follows the address it is bound to. Otherwise it follows the
// fields, as a preview of what a sub-account would have to enter.
void SettingsDialog::_update_lan_hint()
{
    if (lan::running()) {
        const QString bound = lan::bind_addr();
        // The last colon parts host from port: in "box:8080" it is at index 3, which gives "box"
        // and 8080.
        const qsizetype colon = bound.lastIndexOf(u':');
        const QString host = bound.left(colon);
        const int port = bound.mid(colon + 1).toInt();
        // Bound to loopback, no other computer can use the address the hint would name.
        m_hint->setText(host == QLatin1String(LOOPBACK) ? loopback_hint(port) : login_hint(lan_hint_addr(host), port));
        return;
    }
    const QString address = _selected_address();
    m_hint->setText(address == QLatin1String(LOOPBACK) ? loopback_hint(m_port->value())
                                                       : login_hint(lan_hint_addr(address), m_port->value()));
}

// Address and port are locked while the service is on, because a change would reach the settings
// but not the running service.
void SettingsDialog::_refresh_lan()
{
    const bool on = lan::running();
    m_service->setText(on ? QStringLiteral("停止服务") : QStringLiteral("开启服务"));
    m_address->setEnabled(!on);
    m_port->setEnabled(!on);
    m_state->setText(on ? QStringLiteral("已开启") : QStringLiteral("未开启"));
    m_state->setStyleSheet(QString::fromLatin1(on ? STATE_ON_STYLE : GREY));
    _update_lan_hint();
}

void SettingsDialog::_toggle_lan()
{
    // The service's own state decides between stop and start, not the caption of the button, so a
    // stale caption does no harm.
    if (lan::running()) {
        lan::stop();
        _refresh_lan();
        return;
    }
    const QString address = _selected_address();
    // Kept apart because the box may take on another port below and the message names both: with
    // 8000 asked for and 8001 given, it says that 8000 was taken and 8001 is used.
    const int wanted = m_port->value();
    const LanStart result = start_lan(address, wanted);
    // A new value fires valueChanged, which saves the port and rewrites the hint.
    if (result.moved)
        m_port->setValue(result.port);
    if (!result.ok) {
        msg_warn(this, QStringLiteral("服务没开起来"), result.text);
    } else {
        // Needed even if no field was touched: an address that _reload_ips fell back to has not
        // been written yet, and a successful start makes it the stored choice.
        _save_lan_prefs();
        if (result.moved)
            msg_info(this, QStringLiteral("端口已自动调整"),
                     QStringLiteral("端口 %1 被别的程序占着，已自动改用 %2。\n").arg(wanted).arg(result.port)
                         + login_hint(lan_hint_addr(address), result.port));
    }
    _refresh_lan();
}

// Rows of other roles are left out. Two sub-accounts A and B give "2 个" with the tooltip "A、B";
// with none, the tooltip is cleared so that no former names linger.
void SettingsDialog::_refresh_sub_summary()
{
    QStringList names;
    for (const storage::UserRow& user : storage::fetch_users())
        if (user.role == QLatin1String(storage::ROLE_SUB))
            names << user.name;
    if (names.isEmpty()) {
        m_sub_summary->setText(QStringLiteral("还没建过"));
        m_sub_summary->setToolTip(QString());
        return;
    }
    m_sub_summary->setText(QStringLiteral("%1 个").arg(names.size()));
    m_sub_summary->setToolTip(names.join(QStringLiteral("、")));
}

void SettingsDialog::_save_auto_login(bool on)
{
    // Stored before the check below, so the switch stays on even when the message says that the
    // next start will still ask.
    write_switch(QString::fromUtf8(KEY_AUTO_LOGIN), on);
    flush_settings();
    if (!on)
        return;
    const QString stored = get_settings().value(master_pwd_key(m_session.name)).toString();
    // All that matters here is whether a password comes out; it is neither shown nor kept.
    if (!storage::load_secret(stored).isEmpty())
        return;
    msg_info(this, QStringLiteral("开关已打开，但下次还会弹登录框"),
             QStringLiteral("自动登录要用「") + m_session.name
                 + QStringLiteral("」在登录窗里勾着「记住密码」登一次留下的那份密码，这台电脑上现在还没有。\n"
                                  "下次打开程序正常登一次（记住密码保持勾着），之后再启动就直接进去了。"));
}

namespace {

// show() does nothing for a window already visible, so showEvent does not run and text typed in an
// open password dialog survives a second press of its button.
void bring_up(QWidget* window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

void SettingsDialog::_open_password()
{
    if (!m_pwd_dlg)
        m_pwd_dlg = new MasterPwdDialog(m_session, this);
    bring_up(m_pwd_dlg);
}

void SettingsDialog::_open_sub_users()
{
    // The connection belongs inside this branch: made at each opening, it would multiply and
    // refresh the summary several times per hiding. The refresh picks up accounts added or removed
    // in that window.
    if (!m_sub_dlg) {
        m_sub_dlg = new SubUserDialog(this);
        connect(m_sub_dlg, &SubUserDialog::hidden, this, &SettingsDialog::_refresh_sub_summary);
    }
    bring_up(m_sub_dlg);
}

void SettingsDialog::_open_restore()
{
    if (!m_restore_dlg) {
        m_restore_dlg = new RestoreDialog(this);
        // One signal feeds another: a finished restore travels on as this dialog's own restored,
        // which the constructor ties to the reload callback.
        connect(m_restore_dlg, &RestoreDialog::restored, this, &SettingsDialog::restored);
    }
    bring_up(m_restore_dlg);
}

} // namespace mainwin

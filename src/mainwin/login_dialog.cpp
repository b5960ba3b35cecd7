/*
 * Runs the login window, from reading the stored memory to handing out a session and its store.
 * The constructor loads the local accounts and the last used names, builds every widget once, and
 * _sync_mode then shows the rows, texts and buttons that fit the chosen radio button, the first
 * run and m_creating. The login button, the creation button and Enter lead through name and
 * password checks to a local login, a new account or a login over the LAN. All of these, and the
 * silent auto_login, end in _finish, which keeps the result, writes the login memory and accepts
 * the dialog. m_filling marks text set by the window itself, so that the name field's change
 * signal does not start another password lookup.
 */
#include "mainwin/login_dialog.h"

#include "lan/remote_store.h"
#include "mainwin/local_login.h"
#include "mainwin/messages.h"
#include "mainwin/restore_window.h"
#include "mainwin/version.h"
#include "storage/ledger_file.h"
#include "storage/paths.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace mainwin {

namespace {

// The tip texts, one for each page: _sync_mode picks the first three by first run, local or sub
// mode, and _on_create sets the last.
const QString TIP_FIRST_RUN = QStringLiteral(
    "第一次使用：先给这台电脑建一个账号（用户名默认 admin），以后就用它登录；以后想再一个人一本账，点「新建账号」。");
const QString TIP_LOCAL = QStringLiteral(
    "各记各的账：这里只登这台电脑上已有的账号，另一个人请点「新建账号」；子账号请选「连主账号」。");
const QString TIP_SUB = QStringLiteral(
    "用户名密码由主账号在「设置」里建好；地址照抄主账号「设置 → 局域网服务」里「状态」那一行（形如 "
    "192.168.1.5:8765，端口不一定是 8765）。");
const QString TIP_CREATE = QStringLiteral(
    "新建本机账号：起个用户名、密码输两遍，点「确定」。\n建出来是他自己的一本账和一份资料夹，与别人的互相看不到。");
const QString PH_PWD_NEW = QStringLiteral("密码至少 4 位");
const QString PH_CONFIRM = QStringLiteral("再输一遍，防敲错");

// A key that is not in the settings gives an empty text, which the callers take as "nothing
// remembered".
QString setting_text(const char* key)
{
    return get_settings().value(QString::fromUtf8(key)).toString();
}

// Scales the picture to physical pixels and then marks it with the screen's ratio, so it stays
// sharp and still takes 30 logical pixels: at a ratio of 1.5 it is scaled to 45 pixels and drawn
// as 30. If the picture cannot be loaded the result is a null pixmap, and build_ui hides the icon
// label.
QPixmap header_icon(qreal dpr)
{
    const QPixmap source(storage::resource(QStringLiteral("图标.png")));
    if (source.isNull())
        return {};
    const int side = qRound(30 * dpr);
    QPixmap scaled = source.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(dpr);
    return scaled;
}

SelectableLabel* form_label(const QString& text, QWidget* parent)
{
    auto* label = new SelectableLabel(text, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

} // namespace

// The name is trimmed first, so " bob " and "bob" share one entry. The part before the name ends
// in "-", which keeps these keys apart from the older shared key, the same text without "-" and
// name.
QString master_pwd_key(const QString& name)
{
    const QString trimmed = name.trimmed();
    return QStringLiteral("账号/主账号密码-") + (trimmed.isEmpty() ? QStringLiteral("admin") : trimmed);
}

const QString& login_style_sheet()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for every window that uses it.
    static const QString sheet = QStringLiteral(R"(
QDialog { background: #ffffff; }
QLabel, QRadioButton, QCheckBox { color: #1f2329; }
QLabel[look="title"] { font-weight: bold; }
QLabel[look="hint"] { color: #8a93a3; font-size: 12px; }
QLabel[look="tip"] {
    color: #8a93a3; font-size: 12px;
    background: #f6f8fb; border: 1px solid #e6ebf2; border-radius: 6px; padding: 8px 10px;
}
QFrame[look="rule"] { background: #eceff3; border: none; min-height: 1px; max-height: 1px; }
QLineEdit, QComboBox {
    color: #1f2329; background: #ffffff;
    border: 1px solid #d5dae2; border-radius: 6px; padding: 5px 8px;
}
QLineEdit:focus, QComboBox:focus { border-color: #1677ff; }
QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center right; width: 16px; border: none; }
/* A triangle from mitred borders; its sides take the field's white. */
QComboBox::down-arrow {
    width: 0px; height: 0px;
    border-left: 4px solid #ffffff; border-right: 4px solid #ffffff; border-top: 5px solid #8a93a3;
}
QComboBox QAbstractItemView {
    background: #ffffff; color: #1f2329; border: 1px solid #d5dae2;
    selection-background-color: #eaf2ff; selection-color: #1677ff;
}
QPushButton {
    color: #1f2329; background: #ffffff;
    border: 1px solid #d5dae2; border-radius: 6px; padding: 6px 14px;
}
QPushButton:hover, QPushButton:checked { border-color: #1677ff; color: #1677ff; }
QPushButton:pressed, QPushButton:checked { background: #eaf2ff; }
QPushButton[look="primary"] { background: #1677ff; border-color: #1677ff; color: #ffffff; font-weight: bold; }
QPushButton[look="primary"]:hover, QPushButton[look="primary"]:pressed {
    background: #0f62d8; border-color: #0f62d8; color: #ffffff;
}
)");
    return sheet;
}

// The order matters: _sync_mode needs the account list, the remembered names and the widgets, so
// it runs last.
LoginDialog::LoginDialog(QWidget* parent)
    : RememberSizeDialog(parent)
{
    // size_key() answers "LoginDialog.v2", so the entry under the plain class name is no longer
    // read and is dropped.
    const QString old_size_key = QStringLiteral("窗口尺寸/LoginDialog");
    if (get_settings().contains(old_size_key))
        get_settings().remove(old_size_key);

    QString aside;
    m_accounts = local_accounts(&aside);
    // The message has no parent because this window has no widgets yet, and it may never be shown
    // if the automatic login succeeds.
    if (!aside.isEmpty())
        msg_warn(nullptr, QStringLiteral("账号登记簿坏了"),
                 QStringLiteral("本机账号登记簿「账号.db」坏了，打不开。\n已把它改名为「%1」留着（没有删），"
                                "并按这台电脑上的账本重新登记了 %2 个账号，密码照旧。")
                     .arg(aside)
                     .arg(m_accounts.size()));
    // Decided once here; m_accounts and this flag do not change while the window lives.
    m_first_run = m_accounts.empty();
    m_last_local = setting_text(KEY_LAST_USER).trimmed();
    m_last_sub = setting_text(KEY_LAST_SUB).trimmed();

    build_ui();

    // Anything other than the sub-account mode, a missing entry included, selects the local page.
    // The radio button is set before the signal is connected, so the page is synced just once, by
    // the direct call below.
    const bool sub = setting_text(KEY_LAST_MODE).trimmed() == QString::fromUtf8(MODE_SUB);
    (sub ? m_sub_radio : m_local_radio)->setChecked(true);
    // The two radio buttons exclude each other, so watching one of them catches a change in both
    // directions. Connecting both would sync the page twice for each click.
    connect(m_sub_radio, &QRadioButton::toggled, this, [this] {
        _sync_mode();
        m_name->setFocus();
    });
    _sync_mode();
    m_name->setFocus();
}

// Creates the widgets of all pages at once; _sync_mode and _sync_buttons later only show, hide and
// fill them. Members used there must therefore be set here.
void LoginDialog::build_ui()
{
    setWindowTitle(QStringLiteral("登录"));
    setStyleSheet(login_style_sheet());
    setMinimumWidth(400);
    resize(430, 352);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 18, 24, 18);
    layout->setSpacing(12);

    // Header
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    auto* icon = new QLabel(this);
    icon->setObjectName(QStringLiteral("icon"));
    const QPixmap pixmap = header_icon(devicePixelRatioF());
    if (pixmap.isNull()) {
        icon->hide();
    } else {
        icon->setPixmap(pixmap);
        icon->setFixedSize(30, 30);
        icon->setAlignment(Qt::AlignCenter);
    }
    header->addWidget(icon, 0, Qt::AlignTop);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* title = new SelectableLabel(QStringLiteral("Tovalen"), this);
    title->setProperty("look", "title");
    QFont title_font = title->font();
    title_font.setPointSizeF(title_font.pointSizeF() + 6);
    title_font.setBold(true);
    title->setFont(title_font);
    auto* subtitle = new SelectableLabel(QStringLiteral("这台电脑上一个人一本账，互不干扰"), this);
    subtitle->setProperty("look", "hint");
    titles->addWidget(title);
    titles->addWidget(subtitle);
    header->addLayout(titles, 1);
    auto* version = new SelectableLabel(QStringLiteral("v") + QString::fromUtf8(APP_VERSION), this);
    version->setObjectName(QStringLiteral("version"));
    version->setProperty("look", "hint");
    header->addWidget(version, 0, Qt::AlignRight | Qt::AlignTop);
    layout->addLayout(header);

    auto* rule = new QFrame(this);
    rule->setProperty("look", "rule");
    rule->setFrameShape(QFrame::NoFrame);
    rule->setFixedHeight(1);
    layout->addWidget(rule);

    // Mode
    auto* modes = new QHBoxLayout;
    modes->setSpacing(18);
    m_local_radio = new QRadioButton(QStringLiteral("这台电脑（主账号）"), this);
    m_local_radio->setObjectName(QStringLiteral("local_mode"));
    m_sub_radio = new QRadioButton(QStringLiteral("连主账号（子账号）"), this);
    m_sub_radio->setObjectName(QStringLiteral("sub_mode"));
    modes->addWidget(m_local_radio);
    modes->addWidget(m_sub_radio);
    modes->addStretch(1);
    layout->addLayout(modes);

    // Form
    m_form = new QFormLayout;
    m_form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_form->setHorizontalSpacing(12);
    m_form->setVerticalSpacing(10);
    m_form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    m_name = new QComboBox(this);
    m_name->setObjectName(QStringLiteral("name"));
    // Must come before any use of lineEdit(), which is null while the box is not editable.
    m_name->setEditable(true);
    // Typed names are not added to the drop-down, which keeps listing registered accounts only.
    m_name->setInsertPolicy(QComboBox::NoInsert);
    m_name->lineEdit()->setMaxLength(storage::NAME_MAX);
    // The typed name is the name: completing "ad" to "admin" would fill in and
    // log into another account. The drop-down still lists the names.
    m_name->setCompleter(nullptr);
    // The keyboard's keys reach the box, which is its editor's focus proxy
    // and hands them on without the editor's filters; a test's may reach the editor.
    m_name->installEventFilter(this);
    m_name->lineEdit()->installEventFilter(this);
    // This signal also fires when the code sets the text, which is why on_name_changed looks at
    // m_filling first.
    connect(m_name, &QComboBox::editTextChanged, this, &LoginDialog::on_name_changed);
    m_form->addRow(form_label(QStringLiteral("用户名"), this), m_name);

    m_pwd = new QLineEdit(this);
    m_pwd->setObjectName(QStringLiteral("password"));
    m_pwd->setEchoMode(QLineEdit::Password);
    m_pwd->setMaxLength(storage::PWD_MAX);
    m_pwd->installEventFilter(this);
    m_show = new QPushButton(QStringLiteral("显示"), this);
    m_show->setObjectName(QStringLiteral("show_password"));
    m_show->setCheckable(true);
    m_show->setFixedWidth(56);
    // Focus by click only keeps this button out of the Tab chain, and without auto-default it
    // cannot take over Enter from the main button.
    m_show->setFocusPolicy(Qt::ClickFocus);
    m_show->setAutoDefault(false);
    m_show->setToolTip(QStringLiteral("按住这儿把密码亮出来，再点一下收回圆点"));
    connect(m_show, &QPushButton::toggled, this,
            [this](bool on) { m_pwd->setEchoMode(on ? QLineEdit::Normal : QLineEdit::Password); });
    auto* pwd_row = new QHBoxLayout;
    pwd_row->setSpacing(8);
    pwd_row->addWidget(m_pwd, 1);
    pwd_row->addWidget(m_show);
    m_form->addRow(form_label(QStringLiteral("密码"), this), pwd_row);

    m_confirm = new QLineEdit(this);
    m_confirm->setObjectName(QStringLiteral("confirm"));
    m_confirm->setEchoMode(QLineEdit::Password);
    m_confirm->setMaxLength(storage::PWD_MAX);
    m_confirm->installEventFilter(this);
    m_form->addRow(form_label(QStringLiteral("确认密码"), this), m_confirm);

    m_address = new QLineEdit(this);
    m_address->setObjectName(QStringLiteral("address"));
    m_address->setPlaceholderText(QStringLiteral("192.168.1.5:8765"));
    // Filled here once and left alone by _sync_mode, so a typed address survives a switch between
    // the modes. _login_sub reads it from this field even in a silent login.
    m_address->setText(setting_text(KEY_LAST_SERVER).trimmed());
    m_form->addRow(form_label(QStringLiteral("主账号地址"), this), m_address);

    m_remember = new QCheckBox(QStringLiteral("记住密码"), this);
    m_remember->setObjectName(QStringLiteral("remember"));
    m_remember->setToolTip(
        QStringLiteral("用 Windows 的加密存在本机的 界面设置.ini 里，\n拷到别的电脑或换个 Windows 用户都解不开"));
    m_remember->setChecked(read_switch(QString::fromUtf8(KEY_REMEMBER_PWD), true));
    auto* remember_hint = new SelectableLabel(QStringLiteral("加密存在本机，拷到别的电脑解不开"), this);
    remember_hint->setProperty("look", "hint");
    auto* remember_row = new QHBoxLayout;
    remember_row->setSpacing(10);
    remember_row->addWidget(m_remember);
    remember_row->addWidget(remember_hint, 1);
    m_form->addRow(QString(), remember_row);
    layout->addLayout(m_form);

    m_tip = new SelectableLabel(QString(), this);
    m_tip->setObjectName(QStringLiteral("tip"));
    m_tip->setProperty("look", "tip");
    m_tip->setWordWrap(true);
    m_tip->setTextFormat(Qt::PlainText);
    layout->addWidget(m_tip);
    layout->addStretch(1);

    // Buttons
    auto make_button = [this](const QString& text, const char* name, int min_width, const QString& tip) {
        auto* button = new QPushButton(text, this);
        button->setObjectName(QString::fromLatin1(name));
        button->setMinimumWidth(min_width);
        button->setToolTip(tip);
        return button;
    };
    m_login_btn = make_button(QStringLiteral("登录"), "login", 96, QString());
    m_login_btn->setProperty("look", "primary");
    m_create_btn = make_button(QStringLiteral("新建账号"), "create", 88,
                               QStringLiteral("在这台电脑上另建一个账号：他自己一本账、一份资料夹，\n与别人的账互相看不到"));
    m_ok_btn = make_button(QStringLiteral("确定"), "confirm_create", 96,
                           QStringLiteral("按上面填的用户名和密码建一个本机账号，建完直接进去记账"));
    // Shares the primary look with the login button; _sync_buttons never shows the two together.
    m_ok_btn->setProperty("look", "primary");
    m_back_btn = make_button(QStringLiteral("返回"), "back", 88, QStringLiteral("不建了，回到登录那一页"));
    m_quit_btn = make_button(QStringLiteral("退出"), "quit", 88, QString());
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    for (auto* button : { m_login_btn, m_create_btn, m_ok_btn, m_back_btn, m_quit_btn })
        buttons->addWidget(button);
    layout->addLayout(buttons);

    connect(m_login_btn, &QPushButton::clicked, this, &LoginDialog::_on_login);
    connect(m_create_btn, &QPushButton::clicked, this, &LoginDialog::_on_create);
    connect(m_ok_btn, &QPushButton::clicked, this, &LoginDialog::_confirm_create);
    connect(m_back_btn, &QPushButton::clicked, this, &LoginDialog::_on_back);
    connect(m_quit_btn, &QPushButton::clicked, this, &LoginDialog::reject);

    // Tab runs through the fields, then the buttons, and reaches the mode choice last. Hidden
    // widgets keep their place in the chain and are skipped, so one order serves all pages.
    QWidget* order[] = { m_name, m_pwd, m_confirm, m_address, m_remember, m_login_btn, m_create_btn,
                         m_ok_btn, m_back_btn, m_quit_btn, m_local_radio, m_sub_radio };
    for (std::size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

// The height is fitted after the base class has handled the event, so that the check sees the size
// the window really has.
void LoginDialog::showEvent(QShowEvent* event)
{
    RememberSizeDialog::showEvent(event);
    fit_height();
}

void LoginDialog::fit_height()
{
    // A remembered or initial height may be too short for the page now shown
    // (the tip wraps, rows come and go): grow rather than squeeze the fields.
    layout()->activate();
    // Gives the height the layout needs at the present width, wrapped tip included, or -1 when the
    // layout has no such dependence, in which case nothing is resized. The window only grows: at a
    // height of 352 a need of 400 resizes it, while a need of 330 leaves it.
    const int need = heightForWidth(width());
    if (need > height())
        resize(width(), need);
}

// Sends Enter from the name to the password, and from either password field straight to the page's
// action. Returning true consumes the key. The address field is not watched, so Enter there
// reaches the dialog and its default button.
bool LoginDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            // Handled here so the dialog's default button does not fire a second time.
            if (watched == m_name || watched == m_name->lineEdit()) {
                m_pwd->setFocus();
                return true;
            }
            if (watched == m_pwd || watched == m_confirm) {
                // On a first run m_creating is still false although the confirm row is visible, so
                // Enter goes to _on_login, which creates the account because none exists.
                if (m_creating && !sub_mode())
                    _confirm_create();
                else
                    _on_login();
                return true;
            }
        }
    }
    return RememberSizeDialog::eventFilter(watched, event);
}

bool LoginDialog::sub_mode() const
{
    return m_sub_radio->isChecked();
}

// Brings the whole page in line with the radio button, m_first_run and m_creating. It overwrites
// the name and password with the remembered ones and clears the confirmation, so whatever was
// typed there is lost.
void LoginDialog::_sync_mode()
{
    const bool sub = sub_mode();
    // Choosing the sub-account mode abandons a half-filled creation page; going back to local mode
    // then shows the login page.
    if (sub)
        m_creating = false;
    const bool confirm_shown = !sub && (m_first_run || m_creating);
    // Hides or shows the whole form row, label included, that holds the given field.
    m_form->setRowVisible(m_confirm, confirm_shown);
    m_form->setRowVisible(m_address, sub);
    m_pwd->setPlaceholderText(confirm_shown ? PH_PWD_NEW : QString());
    m_confirm->setPlaceholderText(confirm_shown ? PH_CONFIRM : QString());

    _sync_buttons();
    // The list is refilled before the name is set below, since filling the box can change its
    // text.
    refill_names(!sub);

    const bool remember = m_remember->isChecked();
    // Held while the name is set, because the matching password is put in right after it and a
    // lookup from the change signal would be a second one.
    m_filling = true;
    if (!sub) {
        m_name->lineEdit()->setPlaceholderText(QStringLiteral("选一个或直接打字（区分大小写）"));
        QString name = m_last_local;
        // "admin" is only suggested when there is no account at all; otherwise an unknown last
        // name leaves the field empty.
        if (name.isEmpty() && m_first_run)
            name = QStringLiteral("admin");
        m_name->setEditText(name);
        set_password(remember ? remembered_master_pwd(name) : QString());
        m_tip->setText(m_first_run ? TIP_FIRST_RUN : TIP_LOCAL);
    } else {
        m_name->lineEdit()->setPlaceholderText(QStringLiteral("主账号在「设置」里建好的子账号名"));
        m_name->setEditText(m_last_sub);
        // One password entry serves all sub-accounts, and it belongs to the sub-account that
        // logged in last, whose name is set just above.
        set_password(remember ? storage::load_secret(setting_text(KEY_SUB_PWD)) : QString());
        m_tip->setText(TIP_SUB);
    }
    m_filling = false;
    m_confirm->clear();
    // Comes last, since the rows and the tip decide the height needed.
    fit_height();
}

// Picks the buttons of the page: creation shows confirm, back and quit; local login shows login,
// create and quit; sub mode shows login and quit. The first run counts as a login page here.
void LoginDialog::_sync_buttons()
{
    const bool creation_page = m_creating && !sub_mode();
    // The default moves first: a focused button that is about to hide would
    // otherwise hand the default back to the one it took it from.
    QPushButton* main_button = creation_page ? m_ok_btn : m_login_btn;
    QPushButton* other = creation_page ? m_login_btn : m_ok_btn;
    main_button->setDefault(true);
    other->setDefault(false);
    m_ok_btn->setVisible(creation_page);
    m_back_btn->setVisible(creation_page);
    m_login_btn->setVisible(!creation_page);
    m_create_btn->setVisible(!creation_page && !sub_mode());
}

// Swaps the drop-down's entries but keeps the typed text. Adding the first item to an empty box
// selects it, so with the accounts "admin" and "bob" and "bo" typed, the field would read "admin"
// if the text were not put back.
void LoginDialog::refill_names(bool local)
{
    // The earlier value is restored at the end instead of false, so a caller that is itself
    // filling the form stays protected.
    const bool was_filling = m_filling;
    m_filling = true;
    const QString typed = m_name->currentText();
    m_name->clear();
    if (local) {
        for (const auto& account : m_accounts)
            m_name->addItem(account.name);
    }
    m_name->setEditText(typed);
    m_filling = was_filling;
}

// Every password the window fills in goes through here. Typing changes only the field, so a
// difference between the field and m_filled_pwd shows that the user has edited it.
void LoginDialog::set_password(const QString& pwd)
{
    m_pwd->setText(pwd);
    m_filled_pwd = pwd;
}

// Runs at each change of the name. With a password remembered for "admin", deleting the last
// letter finds nothing for "admi" and empties the field; typing the letter again fills it in once
// more. A password the user typed stays when the new name has none remembered, but is replaced
// when it has one.
void LoginDialog::on_name_changed(const QString& name)
{
    // Sub mode has no password per name to look up, and a new account must not be given a
    // remembered one.
    if (m_filling || sub_mode() || m_creating || !m_remember->isChecked())
        return;
    const QString pwd = remembered_master_pwd(name);
    if (!pwd.isEmpty())
        set_password(pwd);
    else if (!m_filled_pwd.isEmpty() && m_pwd->text() == m_filled_pwd)
        set_password(QString()); // never leave one account's remembered password under another name
}

// Reads the password remembered for a local account, and may write as well: the older shared entry
// is moved to the last local account's own key on the first lookup for that name. If "bob" logged
// in last, looking up "alice" leaves the old entry alone, and looking up "bob" moves it.
QString LoginDialog::remembered_master_pwd(const QString& name)
{
    QSettings& settings = get_settings();
    const QString key = master_pwd_key(name);
    const QString old_key = QString::fromUtf8(KEY_OLD_MASTER_PWD);
    // The older shared key belonged to the last local account; it goes to that
    // account only, never to whichever name happens to be typed first.
    if (!m_last_local.isEmpty() && name.trimmed() == m_last_local && settings.contains(old_key)) {
        // The stored form is copied as it is, without decoding. An entry already under the new key
        // wins, and the old one is then just dropped.
        if (!settings.contains(key))
            settings.setValue(key, settings.value(old_key));
        settings.remove(old_key);
        flush_settings();
    }
    return storage::load_secret(settings.value(key).toString());
}

// Turns the local login page into the creation page by hand. _sync_mode is not used because it
// would fill in the last name and its remembered password, where this page must start empty.
void LoginDialog::_on_create()
{
    m_creating = true;
    m_form->setRowVisible(m_confirm, true);
    m_pwd->setPlaceholderText(PH_PWD_NEW);
    m_confirm->setPlaceholderText(PH_CONFIRM);
    m_name->lineEdit()->setPlaceholderText(QStringLiteral("起一个这台电脑上还没用过的名字"));
    m_filling = true;
    m_name->setEditText(QString());
    set_password(QString());
    m_filling = false;
    m_confirm->clear();
    // Needs m_creating to be set already, since that is what selects the creation buttons.
    _sync_buttons();
    m_tip->setText(TIP_CREATE);
    fit_height();
    m_name->setFocus();
}

void LoginDialog::_on_back()
{
    // Cleared first, because _sync_mode reads it to decide which page to restore.
    m_creating = false;
    _sync_mode();
    m_name->setFocus();
}

// Lets the login steps share one failure path: a quiet login drops the message, and the caller
// still reports the failure through its return value.
void LoginDialog::warn(bool quiet, const QString& title, const QString& text)
{
    if (!quiet)
        msg_warn(this, title, text);
}

void LoginDialog::warn(bool quiet, const char* title, const QString& text)
{
    warn(quiet, QString::fromUtf8(title), text);
}

// Checks the name and that a password is present, then chooses the path: sub mode goes over the
// LAN, an empty account list creates the first account from the same fields, and otherwise an
// existing account is logged in.
void LoginDialog::_on_login()
{
    // After a success a further click or Enter must not start a second login on a window that is
    // closing.
    if (m_done)
        return;
    const auto [name, name_error] = storage::check_username(m_name->currentText());
    if (!name_error.isEmpty()) {
        warn(false, TITLE_LOGIN_FAIL, name_error);
        return;
    }
    const QString pwd = m_pwd->text();
    if (pwd.isEmpty()) {
        warn(false, TITLE_LOGIN_FAIL, QStringLiteral("请填密码"));
        return;
    }
    if (sub_mode())
        _login_sub(name, pwd, false);
    else if (m_accounts.empty())
        _create_account(name, pwd);
    else
        _login_master(name, pwd, false);
}

// An empty password needs no check here, since _create_account applies the password rule itself.
void LoginDialog::_confirm_create()
{
    if (m_done)
        return;
    const auto [name, name_error] = storage::check_username(m_name->currentText());
    if (!name_error.isEmpty()) {
        m_name->setFocus();
        warn(false, TITLE_CREATE_FAIL, name_error);
        return;
    }
    _create_account(name, m_pwd->text());
}

// Nothing is created until the password rule, the presence of the confirmation and its match have
// all passed, in this order; each failure leaves the window open for another try.
void LoginDialog::_create_account(const QString& name, const QString& pwd)
{
    const auto [valid_pwd, pwd_error] = storage::check_password(pwd);
    if (!pwd_error.isEmpty()) {
        m_pwd->setFocus();
        warn(false, QStringLiteral("密码不合要求"), pwd_error);
        return;
    }
    if (m_confirm->text().isEmpty()) {
        m_confirm->setFocus();
        warn(false, QStringLiteral("还差一步"), QStringLiteral("请在「确认密码」里把密码再输一遍（防敲错）"));
        return;
    }
    // The texts are compared exactly as typed, so "abcd" and "abcd " with a trailing space do not
    // match.
    if (m_confirm->text() != pwd) {
        warn(false, QStringLiteral("两次密码不一样"),
             QStringLiteral("「确认密码」要和上面那行一模一样；密码框看不见字，多敲的空格也算不一样，请重新输一遍"));
        return;
    }

    const LocalLogin got = create_local_account(name, valid_pwd);
    if (!got.ok()) {
        warn(false, got.title, got.text);
        return;
    }
    _finish(*got.session, got.store, pwd);
}

// Logs in to a registered local account. The result matters to auto_login; _on_login ignores it,
// since the user has already seen the warning.
bool LoginDialog::_login_master(const QString& name, const QString& pwd, bool quiet)
{
    // A silent login leaves a damaged ledger where it is: moving it aside
    // needs the owner to see why.
    const LocalLogin got = login_local(name, pwd, !quiet);
    if (!got.ok()) {
        warn(quiet, got.title, got.text);
        return false;
    }
    // Runs while this window is still open and before _finish, so the restore works on the new
    // ledger that login_local has made current, and the main program only goes on afterwards.
    if (!got.damaged_aside.isEmpty())
        offer_rebuild(got);
    _finish(*got.session, got.store, pwd);
    return true;
}

// Needs a login that went through, because the message reads the name from the session. The four
// values go into a single arg call, so a "%2" inside the damage text is not taken for a
// placeholder.
void LoginDialog::offer_rebuild(const LocalLogin& got)
{
    msg_warn(this, QStringLiteral("这本账坏了"),
             QStringLiteral("「%1」已经不能当数据库读了（%2）。\n"
                            "它已改名为「%3」留着（没有删），「%4」换上了一本新的空账，密码照旧。\n"
                            "接下来打开「恢复数据」：按资料夹里各条记录的「记录信息.txt」把记录和页面重建回来。"
                            "子账号（如果有）要在「设置」里重新建。")
                 .arg(storage::ledger_name(), got.damage, got.damaged_aside, got.session->name));
    RestoreDialog restore(this);
    // Waits until the restore window is closed. Its result is not used: the login goes on with the
    // new ledger whether or not anything was rebuilt.
    restore.exec();
}

// Logs in over the LAN at the address in the form. A failure to connect is caught ahead of the
// general store error so that it gets a title of its own.
bool LoginDialog::_login_sub(const QString& name, const QString& pwd, bool quiet)
{
    const QString address = m_address->text().trimmed();
    if (address.isEmpty()) {
        warn(quiet, TITLE_LOGIN_FAIL, QStringLiteral("请填主账号电脑的地址，例如 192.168.1.5:8765"));
        return false;
    }
    lan::RemoteLoginResult result;
    try {
        result = lan::RemoteLogin::login(address, name, pwd);
    } catch (const storage::StoreOffline& e) {
        warn(quiet, QStringLiteral("连不上主账号"), e.text());
        return false;
    } catch (const storage::StoreError& e) {
        warn(quiet, TITLE_LOGIN_FAIL, e.text());
        return false;
    }
    // Remembers the server as the login result reports it, not the text as typed.
    _finish(result.session, result.store, pwd, result.server);
    return true;
}

// The common end of every successful login. A local "bob" is stored as the last local user with a
// password key of his own; a remote "bob" becomes the last sub-account and takes the one shared
// sub-account password entry.
void LoginDialog::_finish(const storage::Session& session, std::shared_ptr<storage::DataStore> store,
                          const QString& pwd, const QString& address)
{
    // What is remembered follows where the ledger lives, not the role: a master's
    // own row logged in over the LAN is remembered like any sub-account.
    const bool local = !store->is_remote();
    m_session = session;
    m_store = std::move(store);
    m_done = true;

    QSettings& settings = get_settings();
    settings.setValue(QString::fromUtf8(local ? KEY_LAST_USER : KEY_LAST_SUB), session.name);
    const QString pwd_key = local ? master_pwd_key(session.name) : QString::fromUtf8(KEY_SUB_PWD);
    // With the box unticked, a password remembered earlier for this account is deleted, not merely
    // left unused.
    if (m_remember->isChecked())
        settings.setValue(pwd_key, storage::save_secret(pwd));
    else
        settings.remove(pwd_key);
    write_switch(QString::fromUtf8(KEY_REMEMBER_PWD), m_remember->isChecked());
    settings.setValue(QString::fromUtf8(KEY_LAST_MODE), QString::fromUtf8(local ? MODE_MASTER : MODE_SUB));
    // A local login passes no address, so the last server stays remembered for the next
    // sub-account login.
    if (!address.isEmpty())
        settings.setValue(QString::fromUtf8(KEY_LAST_SERVER), address);
    // Written out before the dialog closes, so the login memory does not depend on how the program
    // ends later.
    flush_settings();
    accept();
}

// Takes the mode, name and password from the login memory and runs the normal login path quietly.
// False means no login was made and the window can still be used by hand; after true, session()
// and store() hold the result. It does nothing when the switch is off, when there is no local
// account, even if the last mode was the sub-account one, or when the name or password is missing.
bool LoginDialog::auto_login()
{
    if (m_done || !read_switch(QString::fromUtf8(KEY_AUTO_LOGIN), false))
        return false;
    if (m_first_run)
        return false;
    const bool sub = setting_text(KEY_LAST_MODE).trimmed() == QString::fromUtf8(MODE_SUB);
    const QString name = sub ? m_last_sub : m_last_local;
    const QString pwd = sub ? storage::load_secret(setting_text(KEY_SUB_PWD)) : remembered_master_pwd(name);
    if (name.isEmpty() || pwd.isEmpty())
        return false;
    return sub ? _login_sub(name, pwd, true) : _login_master(name, pwd, true);
}

} // namespace mainwin

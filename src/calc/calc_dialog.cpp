/*
 * Runs the calculator window: a header with the side's caption, the form with the amounts, and a
 * status line. Edits start a debounce timer, and the save it leads to compares the form with
 * `clean`, so content that did not change is not written. Loading and saving go through callbacks
 * the host passed in. A recognised quote arrives through apply_fill(); fill_in() hands the sums to
 * the host by the filled() signal once nothing holds them back. The constructor builds the widgets
 * first, then sets the event filters, creates the recognition and loads the side last.
 */
#include "calc/calc_dialog.h"

#include "calc/calc_form.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace calc {

namespace {

const char* const FLASH_SUFFIX = " · 已填入";
const char* const TITLE_SEP = " — ";
const char* const MODE_PREFIX = "当前模式：";
const char* const FORMULA_NONE = "返佣 = 金额 × 费率%";
// An amount of 1060 at 10 % gives 100 by this formula and 106 by the one above. Both strings only
// explain the mode: the sums come from the form.
const char* const FORMULA_DEDUCT = "返佣 = (金额 ÷ 1.06) × 费率%，车船税除外";
const char* const LINK_TEXT = "识别规则";
const char* const FILL_REFUSED_TITLE = "填不进去";
const char* const FILL_REFUSED_PREFIX = "没有填进去：";
const char* const OUT_OF_RANGE = "金额太大，算不出来：请检查金额，改小了才能填入";
const char* const OUT_OF_RANGE_BOX = "有金额大得超出了能算的范围，总数算不出来。\n\n请检查金额（是不是多打了几位），改小了再填入。";
const char* const REFUSED_BOX = "有格子里的数读不出来，没有填入：\n\n%1\n\n改好了再点「填 入」。";
// Warnings in the status line.
const char* const WARN_FG = "#e65100";

} // namespace

class CalcDialog::Private {
public:
    Private(CalcDialog& dialog, QWidget* owner, const QString& side, LoadState load_state, SaveState save_state)
        : q(dialog), owner(owner), mode(side_key(side)), load(std::move(load_state)), save(std::move(save_state))
    {
    }

    // The window: the header band over the form over the status line.
    void build();
    QWidget* make_header();
    QWidget* make_status_bar();
    void install_filters();

    bool input_has_focus() const;
    // Ctrl+V in a number box of text that is no number: read as a quote.
    bool paste_into_box(QObject* box, QKeyEvent* event);
    bool drag_event(QEvent* event, bool on_window);
    // An extra row appeared or went: the window takes its new size at once.
    void fit_size();

    void load_side();
    void apply_side_look();
    void update_caption();
    void update_title();
    // Writes what the form holds, changed or not; save_if_changed() first compares it with
    // `clean`.
    void save_now();
    void save_if_changed();

    CalcDialog& q;
    // The owner is not the Qt parent and may die before this window; the pointer then turns null.
    QPointer<QWidget> owner;
    QString mode;
    // Until a side has been shown nothing is saved, or a form not yet loaded would overwrite the
    // host's data.
    bool loaded = false;
    QString target;
    bool placed = false;
    QTimer debounce;
    QTimer flash;
    CalcState clean; // what the host holds for the shown side, as shown
    std::optional<OcrResult> last_result;
    int generation = 0;
    QString fill_block;
    std::unique_ptr<Recognition> recognition;
    QPointer<OcrSpinner> spinner;

    LoadState load;
    SaveState save;
    SaveGroup save_group;

    CalcForm* form = nullptr;
    QFrame* header = nullptr;
    QLabel* caption = nullptr;
    QPushButton* link = nullptr;
    QFrame* separator = nullptr;
    FitLabel* status = nullptr;
};

// No Qt parent is passed on, so deleting the owner does not delete this window.
CalcDialog::CalcDialog(QWidget* owner, const QString& mode, LoadState load_state, SaveState save_state)
    : QDialog(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint
                  | Qt::WindowCloseButtonHint),
      d(std::make_unique<Private>(*this, owner, mode, std::move(load_state), std::move(save_state)))
{
    setObjectName(QStringLiteral("calc_dialog"));
    setFocusPolicy(Qt::ClickFocus);
    setAcceptDrops(true);
    d->debounce.setSingleShot(true);
    d->debounce.setInterval(SAVE_DEBOUNCE_MS);
    connect(&d->debounce, &QTimer::timeout, this, [this] { d->save_if_changed(); });
    d->flash.setSingleShot(true);
    d->flash.setInterval(FILL_FLASH_MS);
    connect(&d->flash, &QTimer::timeout, this, [this] { d->update_caption(); });

    d->build();
    d->install_filters();
    d->apply_side_look();
    d->update_title();
    d->recognition = make_recognition(*this);
    d->load_side();
}

CalcDialog::~CalcDialog()
{
    // A focused box reports its editing finished while the window's widgets
    // die, when this object's parts are already gone: neither the window nor
    // its form hears of it.
    for (QObject* child : findChildren<QObject*>()) {
        child->disconnect(this);
        child->disconnect(d->form);
    }
}

// ---- building ----

void CalcDialog::Private::build()
{
    QPalette pal = q.palette();
    pal.setColor(QPalette::Window, QColor(QLatin1String(AREA_BG)));
    q.setPalette(pal);
    q.setAutoFillBackground(true);

    auto* root = new QVBoxLayout(&q);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    // Ties the window to the layout's size hint: the user cannot resize it, and it grows when a
    // row appears.
    root->setSizeConstraint(QLayout::SetFixedSize);
    root->addWidget(make_header());

    separator = new QFrame;
    separator->setObjectName(QStringLiteral("separator"));
    separator->setFixedHeight(SEPARATOR_HEIGHT);
    root->addWidget(separator);

    form = new CalcForm;
    // Starting a running timer begins the wait anew, so a burst of typing ends in one save after
    // the last edit.
    connect(form, &CalcForm::edited, &q, [this] { debounce.start(); });
    connect(form, &CalcForm::status_changed, &q, &CalcDialog::restore_status);
    connect(form, &CalcForm::resized, &q, [this] { fit_size(); });
    connect(form, &CalcForm::clear_all_clicked, &q, &CalcDialog::clear_all);
    connect(form, &CalcForm::fill_clicked, &q, &CalcDialog::fill_in);
    root->addWidget(form);

    root->addWidget(make_status_bar());
}

QWidget* CalcDialog::Private::make_header()
{
    // The caption centred over the whole band, the link at its right end.
    header = new QFrame;
    header->setObjectName(QStringLiteral("header"));
    header->setFixedHeight(HEADER_HEIGHT);
    auto* grid = new QGridLayout(header);
    grid->setContentsMargins(0, 0, 0, 0);
    caption = new QLabel;
    caption->setObjectName(QStringLiteral("caption"));
    caption->setFont(font_of(14, true));
    caption->setAlignment(Qt::AlignCenter);
    caption->setStyleSheet(QStringLiteral("color: #ffffff; background: transparent;"));
    // The caption and the link share this one cell; in a second column the link would push the
    // caption off centre.
    grid->addWidget(caption, 0, 0);
    link = new QPushButton(utf8(LINK_TEXT));
    link->setObjectName(QStringLiteral("rules_link"));
    link->setFont(font_of(11, true));
    link->setFixedHeight(LINK_HEIGHT);
    link->setCursor(Qt::PointingHandCursor);
    // A push button in a dialog is auto-default, so Enter pressed in a box could trigger it.
    link->setAutoDefault(false);
    link->setFocusPolicy(Qt::NoFocus);
    connect(link, &QPushButton::clicked, &q, [this] { recognition->open_rules(); });
    grid->addWidget(holder_cell(link, QMargins(0, 0, 14, 0)), 0, 0, Qt::AlignRight | Qt::AlignVCenter);
    return header;
}

QWidget* CalcDialog::Private::make_status_bar()
{
    auto* bar = new QFrame;
    bar->setObjectName(QStringLiteral("status_bar"));
    bar->setFixedHeight(STATUS_HEIGHT);
    bar->setStyleSheet(QStringLiteral("QFrame#status_bar { background: %1; }").arg(utf8(STATUS_BG)));
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(12, 3, 12, 3);
    status = new FitLabel(font_of(9), 9);
    status->setObjectName(QStringLiteral("status"));
    status->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(utf8(HINT_FG)));
    layout->addWidget(status);
    return bar;
}

void CalcDialog::Private::install_filters()
{
    // Boxes see drags first (they would insert a dropped path as text); every
    // other widget reports presses so the window can take the focus.
    for (QWidget* child : q.findChildren<QWidget*>())
        child->installEventFilter(&q);
}

void CalcDialog::Private::fit_size()
{
    if (!q.layout())
        return;
    // Otherwise the layout would be redone only when events are next processed, and
    // keep_on_screen() would work with the old size.
    q.layout()->activate();
    if (q.isVisible())
        keep_on_screen(q);
}

// ---- events ----

bool CalcDialog::Private::input_has_focus() const
{
    // focusWidget() also names the child that would get the focus back while the window is
    // inactive, hence the hasFocus() check.
    const QWidget* focus = q.focusWidget();
    return focus && focus->hasFocus() && form->is_input(focus);
}

bool CalcDialog::Private::paste_into_box(QObject* box, QKeyEvent* event)
{
    if (!form->is_number_box(box) || !event->matches(QKeySequence::Paste))
        return false;
    // A number goes into the box; anything else, a quote text above all, is
    // read as a quote, and never lands in the box whole.
    const QString text = QGuiApplication::clipboard()->text().trimmed();
    // The text was trimmed first, so "950" copied with a line break behind it still goes into the
    // box. With a break inside, even plain numbers are read as a quote.
    const bool one_line = !text.contains(u'\n') && !text.contains(u'\r');
    if (one_line && (text.isEmpty() || number(text)))
        return false;
    // The key press is consumed whether or not the recognition takes the text, so the box never
    // receives it.
    recognition->paste();
    return true;
}

bool CalcDialog::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
        if (d->paste_into_box(watched, static_cast<QKeyEvent*>(event)))
            return true;
        break;
    case QEvent::MouseButtonPress:
        // Taking the focus out of the box lets a later Ctrl+V reach the window's keyPressEvent().
        // The press itself travels on, so a button still gets its click.
        if (!d->form->is_input(watched))
            setFocus(Qt::MouseFocusReason);
        break;
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::Drop:
        if (d->form->is_input(watched))
            return d->drag_event(event, false);
        break;
    default:
        break;
    }
    return QDialog::eventFilter(watched, event);
}

// Serves the boxes, through eventFilter(), and the window's own handlers. For a box the result
// decides: true keeps the event from it, false lets it insert the text itself. The window's
// handlers do not use the result.
bool CalcDialog::Private::drag_event(QEvent* event, bool on_window)
{
    // Has to come before the cast: a leave event is no QDropEvent, while enter, move and drop
    // events are.
    if (event->type() == QEvent::DragLeave) {
        q.restore_status();
        return true;
    }
    auto* drag = static_cast<QDropEvent*>(event);
    const QMimeData* data = drag->mimeData();
    bool taken = false;
    if (event->type() == QEvent::Drop) {
        // The hint goes before drop() runs, so a message set during that call stays on the line.
        q.restore_status();
        taken = recognition->drop(data, on_window);
    } else {
        const bool entering = event->type() == QEvent::DragEnter;
        taken = recognition->accept_drag(data, entering, on_window);
        if (taken && entering)
            q.set_status_text(utf8(DROP_HINT));
    }
    if (taken) {
        // A source may propose a move and remove its original once that is accepted; a copy leaves
        // it in place.
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
        return true;
    }
    // Plain text dragged onto a box goes in as usual.
    if (!on_window && !(data && data->hasUrls()))
        return false;
    // A box would insert the path of a refused file as text, so the event is ignored and also kept
    // from it.
    drag->ignore();
    return true;
}

void CalcDialog::dragEnterEvent(QDragEnterEvent* event)
{
    d->drag_event(event, true);
}

void CalcDialog::dragMoveEvent(QDragMoveEvent* event)
{
    d->drag_event(event, true);
}

void CalcDialog::dragLeaveEvent(QDragLeaveEvent* event)
{
    d->drag_event(event, true);
}

void CalcDialog::dropEvent(QDropEvent* event)
{
    d->drag_event(event, true);
}

void CalcDialog::keyPressEvent(QKeyEvent* event)
{
    // The order matters: paste() acts at once, so it is called only when no box has the focus. If
    // it takes nothing, QDialog gets the key.
    if (event->matches(QKeySequence::Paste) && !d->input_has_focus() && d->recognition->paste()) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void CalcDialog::mousePressEvent(QMouseEvent* event)
{
    setFocus(Qt::MouseFocusReason);
    QDialog::mousePressEvent(event);
}

void CalcDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only the first show centres the window; later it stays where the user left it.
    if (d->placed)
        return;
    d->placed = true;
    centre_on_owner(*this, d->owner);
}

void CalcDialog::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    // Covers hiding without a close. After closeEvent() has saved, this finds no change and writes
    // nothing.
    d->save_if_changed();
}

void CalcDialog::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    // Not every window system reports minimising as hiding.
    if (event->type() == QEvent::WindowStateChange && isMinimized())
        d->save_if_changed();
}

void CalcDialog::closeEvent(QCloseEvent* event)
{
    // Otherwise a window opened again soon after could still say that it was filled in.
    unflash();
    d->save_if_changed();
    QDialog::closeEvent(event);
}

// ---- sides, target and caption ----

QString CalcDialog::mode() const
{
    return d->mode;
}

void CalcDialog::set_mode(const QString& side, bool save)
{
    // Has to happen before `mode` changes, because save_now() writes under the current side.
    if (save && d->loaded)
        d->save_if_changed();
    // Without a save the host has bound another target: a reading made for
    // the old one (its owner, its plate) must not reach the new one.
    if (!save) {
        d->last_result.reset();
        ++d->generation;
    }
    d->mode = side_key(side);
    d->apply_side_look();
    d->update_title();
    // Replaces the form's content and `clean` together, so a debounce still running from older
    // edits finds nothing to write.
    d->load_side();
}

void CalcDialog::reload()
{
    // Edits not yet saved are overwritten; a caller that wants to keep them calls flush() first.
    d->load_side();
}

void CalcDialog::set_target(const QString& text)
{
    d->target = text.trimmed();
    d->update_title();
}

QString CalcDialog::target() const
{
    return d->target;
}

QString CalcDialog::mode_text() const
{
    return side_caption(d->mode);
}

void CalcDialog::flush()
{
    d->save_if_changed();
}

void CalcDialog::set_save_group(SaveGroup group)
{
    d->save_group = std::move(group);
}

void CalcDialog::unflash()
{
    d->flash.stop();
    d->update_caption();
}

bool CalcDialog::is_flashing() const
{
    return d->flash.isActive();
}

void CalcDialog::set_fill_block(const QString& reason)
{
    const QString trimmed = reason.trimmed();
    // Setting the same reason again must not wipe another message from the status line. An empty
    // reason lifts the block.
    if (trimmed == d->fill_block)
        return;
    d->fill_block = trimmed;
    restore_status();
}

const QString& CalcDialog::fill_block() const
{
    return d->fill_block;
}

// Fits a slot of filled(): it takes back the flash that fill_in() started before the signal and
// puts the reason on the status line.
void CalcDialog::refuse_fill(const QString& reason)
{
    unflash();
    set_status_text(utf8(FILL_REFUSED_PREFIX) + reason.trimmed(), true);
}

void CalcDialog::Private::apply_side_look()
{
    const SideInfo& side = side_info(mode);
    header->setStyleSheet(QStringLiteral("QFrame#header { background: %1; }").arg(utf8(side.header)));
    separator->setStyleSheet(QStringLiteral("QFrame#separator { background: %1; }").arg(utf8(side.dark)));
    link->setStyleSheet(QStringLiteral("QPushButton { color: #ffffff; background: %1; border: none; border-radius: 0;"
                                       " padding: 3px 10px; }"
                                       "QPushButton:hover { background: %2; }")
                            .arg(utf8(side.dark), utf8(side.hover)));
    update_caption();
}

void CalcDialog::Private::update_caption()
{
    // The suffix follows the timer, so the timer is started or stopped before this call. A
    // single-shot timer is already inactive when it fires, which removes the suffix.
    caption->setText(q.mode_text() + (flash.isActive() ? utf8(FLASH_SUFFIX) : QString()));
}

void CalcDialog::Private::update_title()
{
    q.setWindowTitle(target.isEmpty() ? q.mode_text() : q.mode_text() + utf8(TITLE_SEP) + target);
}

void CalcDialog::set_status_text(const QString& text, bool warning)
{
    d->status->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(utf8(warning ? WARN_FG : HINT_FG)));
    d->status->set_full_text(text);
}

void CalcDialog::restore_status()
{
    // What holds the fill-in back comes before the tax mode, which the buttons show too.
    if (d->form->out_of_range()) {
        set_status_text(utf8(OUT_OF_RANGE), true);
        return;
    }
    if (const QStringList refused = refusals(); !refused.isEmpty()) {
        // The line shows the first refusal only; the message box of fill_in() lists them all.
        set_status_text(refused.front(), true);
        return;
    }
    if (!d->fill_block.isEmpty()) {
        set_status_text(d->fill_block, true);
        return;
    }
    const QString tax = d->form->tax_mode();
    const bool deduct = tax == utf8(TAX_DEDUCT);
    set_status_text(utf8(MODE_PREFIX) + tax + QStringLiteral("（") + utf8(deduct ? FORMULA_DEDUCT : FORMULA_NONE)
                    + QStringLiteral("）"));
}

// ---- loading and the form ----

void CalcDialog::Private::load_side()
{
    form->show_state(shown_state(mode, load));
    loaded = true;
    // Read back from the form, not taken from the loaded state, so that anything the form changes
    // while showing it does not count as an edit.
    clean = form->state();
}

CalcState CalcDialog::state() const
{
    return d->form->state();
}

QString CalcDialog::tax_mode() const
{
    return d->form->tax_mode();
}

void CalcDialog::set_tax_mode(const QString& mode)
{
    d->form->set_tax_mode(mode);
}

Totals CalcDialog::totals() const
{
    return d->form->totals();
}

bool CalcDialog::out_of_range() const
{
    return d->form->out_of_range();
}

QStringList CalcDialog::refusals() const
{
    return d->form->refusals();
}

void CalcDialog::clear_row(const QString& key)
{
    d->form->clear_row(key);
}

void CalcDialog::clear_all()
{
    d->form->clear_all();
    // Without this, identity() would still be given the reading of the quote just cleared.
    d->last_result.reset();
    d->save_now();
    d->form->focus_first_box();
}

// ---- identity and the fill-in ----

Identity CalcDialog::identity() const
{
    return identity_of(d->form->note(), d->last_result ? &*d->last_result : nullptr);
}

void CalcDialog::fill_in()
{
    // The box being typed in has not been left: it is read as it stands.
    d->form->check_all();
    // Saved before the checks, so the input is kept even when the fill-in is refused.
    d->save_now();
    // Refused before the host hears of it: no flash, and the reason in words.
    const QStringList refused = refusals();
    const bool beyond = d->form->out_of_range();
    // The reasons rank as in restore_status(): range, unreadable boxes, then the host's block. Box
    // and status line thus agree on what comes first.
    if (beyond || !refused.isEmpty() || !d->fill_block.isEmpty()) {
        unflash();
        QMessageBox::warning(this, utf8(FILL_REFUSED_TITLE),
                             beyond                  ? utf8(OUT_OF_RANGE_BOX)
                                 : !refused.isEmpty() ? utf8(REFUSED_BOX).arg(refused.join(QLatin1Char('\n')))
                                                      : d->fill_block);
        d->form->focus_first_refused();
        return;
    }
    const Identity who = identity();
    const Totals sums = d->form->totals();
    // The values are matched by position, so their order has to follow FillPayload.
    const FillPayload payload { sums.premium, sums.commission, sums.net, who.company, who.owner, who.plate };
    // The flash starts first: a host that refuses the fill calls unflash() from its slot.
    d->flash.start();
    d->update_caption();
    emit filled(d->mode, payload);
}

// ---- recognition ----

bool CalcDialog::apply_fill(const QuoteFill& fill)
{
    std::map<QString, QString> amounts;
    for (const auto& [key, text] : fill.amounts) {
        const QString t = text.trimmed();
        // Keys that name no row are dropped like blank amounts, so neither can cause the form to
        // be cleared for nothing.
        const bool known = key == QLatin1String(RED_KEY) || row_info(key);
        if (known && !t.isEmpty())
            amounts[key] = t;
    }
    QStringList extras;
    for (const QString& text : fill.extras)
        if (!text.trimmed().isEmpty() && extras.size() < qsizetype(EXTRA_ROWS.size()))
            extras << text.trimmed();
    const QString doubts = fill.doubts.join(QStringLiteral("；"));
    if (amounts.empty() && extras.isEmpty()) {
        if (!doubts.isEmpty())
            set_status_text(doubts, true);
        return false;
    }

    clear_all();
    d->form->write_fill(amounts, extras, fill);
    d->form->check_all();
    d->save_now();
    // Stored only now, because clear_all() above resets it.
    d->last_result = fill.result;
    // What was left empty is said first: a total that does not add up follows from it.
    QStringList said;
    if (!doubts.isEmpty())
        said << doubts;
    if (fill.total.trimmed().isEmpty())
        said << utf8(TOTAL_UNREAD);
    else if (d->form->differs_from_total(fill.total))
        said << utf8(TOTAL_MISMATCH);
    // Set after the form has been written and checked: its status_changed signal runs
    // restore_status(), which would replace an earlier warning. With nothing to say, the line
    // stays as it is.
    if (!said.isEmpty())
        set_status_text(said.join(QStringLiteral("；")), true);
    return true;
}

const std::optional<OcrResult>& CalcDialog::last_result() const
{
    return d->last_result;
}

// Compare the value from the start of a reading with the one at its end: it rises only in
// set_mode() without a save, when another target was bound.
int CalcDialog::target_generation() const
{
    return d->generation;
}

Recognition& CalcDialog::recognition()
{
    return *d->recognition;
}

OcrSpinner* CalcDialog::spinner() const
{
    return d->spinner;
}

void CalcDialog::start_spinner()
{
    // An earlier spinner is closed first, so `spinner` refers to one at a time.
    close_spinner();
    d->spinner = new OcrSpinner(this);
    d->spinner->move(frameGeometry().center() - QPoint(SPINNER_WIDTH / 2, SPINNER_HEIGHT / 2));
    keep_on_screen(*d->spinner);
    d->spinner->start();
}

void CalcDialog::finish_spinner()
{
    if (d->spinner)
        d->spinner->finish();
}

void CalcDialog::close_spinner()
{
    if (d->spinner)
        d->spinner->close();
    d->spinner = nullptr;
}

// ---- saving ----

void CalcDialog::Private::save_now()
{
    // This save covers the edits the timer was waiting for, so a direct call makes the pending one
    // needless.
    debounce.stop();
    if (!loaded)
        return;
    const CalcState current = form->state();
    // The host may wrap the writes of one save. The function it gets captures by reference, so it
    // has to be called before save_group returns and not kept.
    if (save_group)
        save_group([&] { save_both_sides(mode, current, load, save); });
    else
        save_both_sides(mode, current, load, save);
    clean = current;
}

void CalcDialog::Private::save_if_changed()
{
    if (!loaded)
        return;
    // An edit undone before the timer fires compares equal and is not written.
    if (form->state() == clean) {
        debounce.stop();
        return;
    }
    save_now();
}

} // namespace calc

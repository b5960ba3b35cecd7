/*
 * Keeps the program's settings in one INI file and provides the dialogs, label and gear icon built
 * around them. Values normally go straight to the shared QSettings object, but positions wait in a
 * map until a timer, a flush or the quit signal hands them over, and setting_text() looks in that
 * map first. write_now() and WriteBeside need a value on disk soon: both go through
 * set_in_order(), which first waits for a write still running and drops the key's waiting
 * position, so older values cannot land on top of newer ones. The detail functions save window
 * sizes as text and fit windows to their screen.
 */
#include "mainwin/settings.h"

#include "platform/threads.h"
#include "storage/paths.h"

#include <QApplication>
#include <QPointer>
#include <QGuiApplication>
#include <QScreen>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>
#include <numbers>

namespace mainwin {

namespace {

std::unique_ptr<QSettings> g_settings;

// Positions not yet handed to the settings object, and the timer that hands
// them over once the user has left them alone for a while.
std::map<QString, QString> g_positions;
// The application object owns the timer; the QPointer turns null when it is deleted with its
// owner, so no stale timer is started.
QPointer<QTimer> g_position_timer;
constexpr int POSITION_IDLE_MS = 3000;

void write_positions()
{
    if (g_positions.empty())
        return;
    QSettings& settings = get_settings();
    // The exchange empties the map before the loop starts, and the loop walks the old contents.
    for (const auto& [key, value] : std::exchange(g_positions, {}))
        settings.setValue(key, value);
}

// The write beside the caller not yet known to be on disk.
WriteBeside* g_write_beside = nullptr;

// The slash makes this a group in the INI file; a dialog's size key follows it.
const QString SIZE_GROUP = QStringLiteral("窗口尺寸/");

} // namespace

// Opened on first use. The reference holds only until reset_settings(), so fetch it again rather
// than keep it.
QSettings& get_settings()
{
    if (!g_settings)
        g_settings = open_settings();
    return *g_settings;
}

QString settings_path()
{
    return storage::app_file(QString::fromUtf8(SETTINGS_FILE));
}

std::unique_ptr<QSettings> open_settings()
{
    return std::make_unique<QSettings>(settings_path(), QSettings::IniFormat);
}

// Positions still waiting are dropped, not written. The next get_settings() opens the file anew.
void reset_settings()
{
    g_positions.clear();
    g_settings.reset();
}

// The default counts only when the key is missing. Any stored text other than SWITCH_ON reads as
// off, even with default_on true.
bool read_switch(const QString& key, bool default_on)
{
    const QString fallback = QString::fromUtf8(default_on ? SWITCH_ON : SWITCH_OFF);
    return get_settings().value(key, fallback).toString().trimmed() == QString::fromUtf8(SWITCH_ON);
}

void write_switch(const QString& key, bool on)
{
    get_settings().setValue(key, QString::fromUtf8(on ? SWITCH_ON : SWITCH_OFF));
}

// Both limits are allowed values. Missing, non-numeric or out-of-range text gives the default and
// is not clamped: with limits 1 to 10, a stored 12 yields default_value.
int read_int(const QString& key, int default_value, int min, int max)
{
    bool ok = false;
    const int value = setting_text(key).trimmed().toInt(&ok);
    if (!ok || value < min || value > max)
        return default_value;
    return value;
}

// Waiting positions must be handed over first, or the sync would leave them out of the file.
void flush_settings()
{
    write_positions();
    get_settings().sync();
}

// Remembers the latest value per key without touching the settings object, so frequent changes
// stay cheap. Without an application object there is no timer, and the value waits for a flush.
void keep_position(const QString& key, const QString& value)
{
    g_positions[key] = value;
    if (!g_position_timer && QCoreApplication::instance()) {
        g_position_timer = new QTimer(QCoreApplication::instance());
        g_position_timer->setSingleShot(true);
        QObject::connect(g_position_timer, &QTimer::timeout, [] { flush_settings(); });
        // A quit that skips the last flush still writes them.
        QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { flush_settings(); });
    }
    // Each call restarts the countdown: changes at 0, 1 and 2 seconds lead to one write at about 5
    // seconds.
    if (g_position_timer)
        g_position_timer->start(POSITION_IDLE_MS);
}

namespace {

// Set after every write asked for before it, a kept position of the key replaced.
QSettings& set_in_order(const QString& key, const QString& value)
{
    if (g_write_beside)
        g_write_beside->wait();
    // Left in the map, the older position would overwrite this value at the next flush, and
    // setting_text() would go on returning it.
    g_positions.erase(key);
    QSettings& settings = get_settings();
    settings.setValue(key, value);
    return settings;
}

} // namespace

// Sets the value on the calling thread and leaves only the file write to the other one. An earlier
// WriteBeside has been waited for by then, so at most one is registered at a time.
WriteBeside::WriteBeside(const QString& key, const QString& value)
{
    set_in_order(key, value);
    // A second object on the file shares the first one's keys (QSettings is
    // reentrant): its sync writes the value just set.
    if ((m_thread = platform::start_thread("tovalen-settings", [] { open_settings()->sync(); }, platform::RUN_HERE)))
        g_write_beside = this;
}

// Joining here keeps the thread from outliving its owner and g_write_beside from pointing at a
// destroyed object.
WriteBeside::~WriteBeside()
{
    wait();
}

// May be called repeatedly: after the first join the thread is no longer joinable. Only its own
// registration is cleared, not that of a later writer.
void WriteBeside::wait()
{
    if (m_thread && m_thread->joinable())
        m_thread->join();
    if (g_write_beside == this)
        g_write_beside = nullptr;
}

// Returns after the sync, so the caller waits for the disk.
void write_now(const QString& key, const QString& value)
{
    set_in_order(key, value).sync();
}

QString setting_text(const QString& key)
{
    if (const auto it = g_positions.find(key); it != g_positions.end())
        return it->second;
    return get_settings().value(key).toString();
}

namespace detail {

// Accepts "1280x540", "1280 X 540" and "1280*540" alike. Anything that is not two whole numbers,
// or is under 200 by 150, counts as no saved size.
std::optional<QSize> saved_size(const QString& size_key)
{
    const QString text = get_settings().value(SIZE_GROUP + size_key).toString().toLower().replace(u'*', u'x');
    const QStringList parts = text.split(u'x');
    if (parts.size() != 2)
        return std::nullopt;
    bool ok_w = false;
    bool ok_h = false;
    const int w = parts[0].trimmed().toInt(&ok_w);
    const int h = parts[1].trimmed().toInt(&ok_h);
    if (!ok_w || !ok_h || w < 200 || h < 150)
        return std::nullopt;
    return QSize(w, h);
}

void save_size(const QString& size_key, const QSize& size)
{
    // Tiny sizes come from a window caught mid-layout; keep the last good one.
    if (size.width() < 300 || size.height() < 200)
        return;
    get_settings().setValue(SIZE_GROUP + size_key,
                            QStringLiteral("%1x%2").arg(size.width()).arg(size.height()));
}

namespace {

const QScreen* screen_of(const QWidget* window)
{
    if (const QScreen* s = window->screen())
        return s;
    return QGuiApplication::primaryScreen();
}

} // namespace

// Only shrinks, each side by itself: 1280x540 on a 1024x768 area becomes 1024x540. The window
// frame is not counted here, unlike in keep_on_screen().
QSize fit_screen(const QWidget* window, const QSize& size)
{
    const QScreen* screen = screen_of(window);
    if (!screen || screen->availableGeometry().isEmpty())
        return size;
    return size.boundedTo(screen->availableGeometry().size());
}

void keep_on_screen(QWidget* window)
{
    const QScreen* screen = screen_of(window);
    if (!screen || screen->availableGeometry().isEmpty())
        return;
    const QRect area = screen->availableGeometry();
    const QRect frame = window->frameGeometry();
    // What the title bar and borders add around the client area. resize() takes the size without
    // it, while move() places the outer corner, so both measures are needed.
    const QSize decoration = frame.size() - window->size();
    const QSize fit = window->size().boundedTo(area.size() - decoration);
    if (fit != window->size())
        window->resize(fit);
    const QSize outer = fit + decoration;
    // QRect::right() is the last pixel inside, hence the + 1. On an area from 0 to 1919, a window
    // 800 wide at 1500 moves to 1120. The std::max keeps the upper limit from dropping below the
    // lower one, which std::clamp requires.
    const int x = std::clamp(frame.left(), area.left(), std::max(area.left(), area.right() + 1 - outer.width()));
    const int y = std::clamp(frame.top(), area.top(), std::max(area.top(), area.bottom() + 1 - outer.height()));
    if (QPoint(x, y) != frame.topLeft())
        window->move(x, y);
}

// Uses the object's runtime class without its namespaces: "mainwin::SearchDialog" gives
// "SearchDialog". A subclass without Q_OBJECT reports its base's name and so shares that key.
QString class_size_key(const QObject* object)
{
    const QString name = QString::fromLatin1(object->metaObject()->className());
    const int sep = name.lastIndexOf(QLatin1String("::"));
    return sep < 0 ? name : name.mid(sep + 2);
}

} // namespace detail

RememberSizeDialog::RememberSizeDialog(QWidget* parent)
    : RememberSizeMixin<QDialog>(parent)
{
    setModal(false);
}

SelectableLabel::SelectableLabel(const QString& text, QWidget* parent)
    : QLabel(parent)
{
    // Labels often show user data; a value starting with "<b>" shows as typed.
    setTextFormat(Qt::PlainText);
    setText(text);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Key presses reach the label only while it has focus, which a click must therefore give it
    // for copying to work.
    setFocusPolicy(Qt::ClickFocus);
}

void SelectableLabel::keyPressEvent(QKeyEvent* event)
{
    if (event->matches(QKeySequence::Copy) && hasSelectedText()) {
        QApplication::clipboard()->setText(selectedText());
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void SelectableLabel::contextMenuEvent(QContextMenuEvent* event)
{
    if (!hasSelectedText()) {
        QLabel::contextMenuEvent(event);
        return;
    }
    // Taken before the menu opens, so the action copies what was selected then, whatever happens
    // to the selection meanwhile.
    const QString selection = selectedText();
    QMenu menu(this);
    menu.addAction(QStringLiteral("复制"), this, [selection] { QApplication::clipboard()->setText(selection); });
    menu.exec(event->globalPos());
    event->accept();
}

// Builds just one of the two editors; text() and set_text() tell which by whether m_line is set.
TextDialog::TextDialog(QWidget* parent, const QString& title, const QString& label, const QString& initial,
                       const QString& ok_text, std::function<void(const QString&)> on_ok, bool single_line)
    : RememberSizeDialog(parent)
    , m_on_ok(std::move(on_ok))
    , m_single_line(single_line)
{
    setWindowTitle(title);
    resize(420, single_line ? 150 : 260);

    auto* layout = new QVBoxLayout(this);
    auto* hint = new SelectableLabel(label, this);
    hint->setStyleSheet(QStringLiteral("color: gray;"));
    hint->setWordWrap(true);
    layout->addWidget(hint);

    QWidget* editor = nullptr;
    if (single_line) {
        m_line = new QLineEdit(initial, this);
        m_line->selectAll();
        connect(m_line, &QLineEdit::returnPressed, this, &TextDialog::save);
        editor = m_line;
    } else {
        m_edit = new QPlainTextEdit(this);
        m_edit->setPlainText(initial);
        editor = m_edit;
    }
    // A multi-line editor takes all spare height. A single line keeps its own, and the stretch
    // below it absorbs the rest.
    layout->addWidget(editor, single_line ? 0 : 1);
    if (single_line)
        layout->addStretch(1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* ok = new QPushButton(ok_text, this);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    // Return belongs to the editor: it saves a single line and breaks a multi-line text.
    ok->setAutoDefault(false);
    cancel->setAutoDefault(false);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    connect(ok, &QPushButton::clicked, this, &TextDialog::save);
    connect(cancel, &QPushButton::clicked, this, &QDialog::close);

    editor->setFocus();
}

QString TextDialog::text() const
{
    return (m_line ? m_line->text() : m_edit->toPlainText()).trimmed();
}

void TextDialog::set_text(const QString& text)
{
    if (m_line)
        m_line->setText(text);
    else
        m_edit->setPlainText(text);
}

// Separate keys keep the low single-line form and the taller multi-line form from overwriting each
// other's size.
QString TextDialog::size_key() const
{
    return m_single_line ? QStringLiteral("TextDialog.单行") : QStringLiteral("TextDialog");
}

void TextDialog::showEvent(QShowEvent* event)
{
    RememberSizeDialog::showEvent(event);
    // Lets a dialog that was closed and is shown again save once more.
    m_saved = false;
}

void TextDialog::save()
{
    // A second click that arrives before the window is gone must not save twice.
    if (m_saved)
        return;
    // Set before the callback runs, so a callback that opens a message box cannot let a second
    // save in. Empty text is passed on too; judging it is up to the callback.
    m_saved = true;
    if (m_on_ok)
        m_on_ok(text());
    close();
}

// Draws at twice the resolution so the icon stays sharp on dense screens. Size 16 gives 32x32
// pixels while the drawing still uses coordinates 0 to 16; sizes under 12 are raised to 12.
QPixmap gear_pixmap(int size, const QString& color)
{
    const int px = std::max(12, size);
    QPixmap pixmap(2 * px, 2 * px);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);

    const double c = px / 2.0;
    const double outer = 0.47 * px;
    const double root = 0.34 * px;
    const double hole = 0.14 * px;
    constexpr int teeth = 8;
    // Half a tooth's angle: about 9.5 degrees, so a tooth fills some 19 of its 45 degrees and the
    // rest is gap.
    const double half = (std::numbers::pi / teeth) * 0.42;

    QPolygonF polygon;
    const auto at = [c](double angle, double r) { return QPointF(c + r * std::cos(angle), c + r * std::sin(angle)); };
    for (int i = 0; i < teeth; ++i) {
        const double a = 2 * std::numbers::pi * i / teeth;
        // Up one flank, across the tip and down the other. The line to the next tooth's first
        // point forms the floor of the gap.
        polygon << at(a - half, root) << at(a - half, outer) << at(a + half, outer) << at(a + half, root);
    }
    QPainterPath gear;
    gear.addPolygon(polygon);
    gear.closeSubpath();
    QPainterPath centre;
    centre.addEllipse(QPointF(c, c), hole, hole);

    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The hole is cut out of the shape rather than painted over, so the background shows through
    // it.
    painter.fillPath(gear.subtracted(centre), QColor(color));
    return pixmap;
}

} // namespace mainwin

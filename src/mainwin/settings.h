#pragma once
// The settings file "界面设置.ini" and the conventions every window of the
// main window's subsystem shares: remembered sizes, selectable labels, the
// text-entry window and the drawn gear icon.

#include <QDialog>
#include <QLabel>
#include <QPixmap>
#include <QSettings>
#include <QShowEvent>
#include <QSize>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <thread>

class QLineEdit;
class QPlainTextEdit;

namespace mainwin {

inline constexpr const char* SETTINGS_FILE = "界面设置.ini";
inline constexpr const char* SWITCH_ON = "是";
inline constexpr const char* SWITCH_OFF = "否";

// The shared settings object of the GUI thread, made on first use.
QSettings& get_settings();
// A fresh reader of the same file, for code that runs on other threads.
std::unique_ptr<QSettings> open_settings();
QString settings_path();
// Drops the shared object (tests point the program folder elsewhere).
void reset_settings();

// Switch: on exactly when the trimmed text is "是"; a missing key reads as the default.
bool read_switch(const QString& key, bool default_on);
void write_switch(const QString& key, bool on);
// A whole number within min..max, else the default.
int read_int(const QString& key, int default_value, int min, int max);
// Writes the file out now (for writes that must survive a crash), with the
// positions kept so far.
void flush_settings();
// A window position (a sheet's page, the current sheet, a width): kept and
// written with the next flush or at an idle moment, never on the road that
// changed it, so that a page turn never waits on the file.
void keep_position(const QString& key, const QString& value);
// A small key that must outlive a kill (the current sheet): written to the
// file now, a kept position of that key replaced.
void write_now(const QString& key, const QString& value);

// write_now whose wait for the disk runs on a thread of its own beside what
// the caller does meanwhile: the value reads back at once and is on disk
// once the object is done with (wait() or its end). Writes follow each other
// in the order they were asked for. With no thread to be had, written here.
class WriteBeside {
public:
    WriteBeside(const QString& key, const QString& value);
    ~WriteBeside();
    WriteBeside(const WriteBeside&) = delete;
    WriteBeside& operator=(const WriteBeside&) = delete;
    void wait();

private:
    std::optional<std::thread> m_thread;
};
// A setting's text: a position as kept, else as the file holds it.
QString setting_text(const QString& key);

namespace detail {
std::optional<QSize> saved_size(const QString& size_key);
void save_size(const QString& size_key, const QSize& size);
QString class_size_key(const QObject* object);
// The size cut to the available area of the window's screen.
QSize fit_screen(const QWidget* window, const QSize& size);
// After the first show, once the frame is known: the whole frame inside the
// available area, shrunk and moved where it would reach past it.
void keep_on_screen(QWidget* window);
}

// Remembers a window's size under "窗口尺寸/" + size_key(); never its position.
template <class Base>
class RememberSizeMixin : public Base {
public:
    using Base::Base;

    // The class name unless a window overrides it.
    virtual QString size_key() const { return detail::class_size_key(this); }

protected:
    void showEvent(QShowEvent* event) override
    {
        const bool first = !m_shown;
        if (first) {
            // A remembered or preset size never exceeds the screen; a window
            // left to its layout keeps its own size until the frame is known.
            if (const auto size = detail::saved_size(size_key()))
                this->resize(detail::fit_screen(this, *size));
            else if (this->testAttribute(Qt::WA_Resized))
                this->resize(detail::fit_screen(this, this->size()));
        }
        Base::showEvent(event);
        m_shown = true;
        QTimer::singleShot(0, this, [this, first] {
            if (this->isVisible()) {
                if (first)
                    detail::keep_on_screen(this);
                this->raise();
                this->activateWindow();
            }
        });
    }
    void resizeEvent(QResizeEvent* event) override
    {
        Base::resizeEvent(event);
        if (m_shown && this->isVisible())
            detail::save_size(size_key(), this->size());
    }
    void hideEvent(QHideEvent* event) override
    {
        if (m_shown)
            detail::save_size(size_key(), this->size());
        Base::hideEvent(event);
    }

private:
    bool m_shown = false;
};

// The non-modal dialog with a remembered size that every window of the
// subsystem but the main window derives from.
class RememberSizeDialog : public RememberSizeMixin<QDialog> {
    Q_OBJECT
public:
    explicit RememberSizeDialog(QWidget* parent = nullptr);
};

// The label of the whole subsystem: its text can be selected and copied.
class SelectableLabel : public QLabel {
    Q_OBJECT
public:
    explicit SelectableLabel(const QString& text = QString(), QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
};

// A small text-entry window with Chinese buttons; saves at most once per showing.
class TextDialog : public RememberSizeDialog {
    Q_OBJECT
public:
    TextDialog(QWidget* parent, const QString& title, const QString& label, const QString& initial = QString(),
               const QString& ok_text = QStringLiteral("保存"), std::function<void(const QString&)> on_ok = {},
               bool single_line = false);

    QString text() const;
    void set_text(const QString& text);
    QString size_key() const override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void save();

    std::function<void(const QString&)> m_on_ok;
    bool m_single_line;
    bool m_saved = false;
    QLineEdit* m_line = nullptr;
    QPlainTextEdit* m_edit = nullptr;
};

// The settings button's gear, drawn at twice the resolution.
QPixmap gear_pixmap(int size = 16, const QString& color = QStringLiteral("#5b5b5b"));

} // namespace mainwin

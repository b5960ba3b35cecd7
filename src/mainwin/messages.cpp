#include "mainwin/messages.h"

#include "storage/run_log.h"
#include "storage/value.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace mainwin {

namespace {

// Only the caller's own texts: a folder or a note starting with "<b>" shows as typed.
// The windows' font, whole, also where the desktop gives message boxes one of
// their own: every property set, so the box's label and buttons take it too.
void prepare(QMessageBox& box)
{
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont font = QApplication::font();
    font.setResolveMask(QFont::AllPropertiesResolved);
    box.setFont(font);
}

// A box hands the keyboard back where it found it; a widget gone or hidden
// meanwhile (an editor that the failure closed) leaves it to the table that
// held it, so the next key never lands on a toolbar button.
class FocusReturn {
public:
    FocusReturn()
        : m_widget(QApplication::focusWidget())
    {
        for (QWidget* w = m_widget; w && !m_view; w = w->parentWidget())
            m_view = qobject_cast<QAbstractItemView*>(w);
    }
    ~FocusReturn()
    {
        QWidget* back = m_widget && m_widget->isVisible() ? m_widget.data() : m_view.data();
        if (!back || !back->isVisible())
            return;
        back->activateWindow();
        back->setFocus(Qt::OtherFocusReason);
        // The editor that had them may close right after the box: the table keeps them then.
        if (m_view)
            QTimer::singleShot(0, m_view.data(), [view = m_view] {
                QWidget* now = QApplication::focusWidget();
                if (view->isVisible() && now != view && !(now && view->isAncestorOf(now))
                    && (!now || now->window() == view->window()))
                    view->setFocus(Qt::OtherFocusReason);
            });
    }
    FocusReturn(const FocusReturn&) = delete;
    FocusReturn& operator=(const FocusReturn&) = delete;

private:
    QPointer<QWidget> m_widget;
    QPointer<QAbstractItemView> m_view;
};

// The single-button box: plain text, selectable, "知道了".
void build_single(QMessageBox& box)
{
    prepare(box);
    QPushButton* ok = box.addButton(QStringLiteral("知道了"), QMessageBox::AcceptRole);
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
}

void show_single(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text)
{
    const FocusReturn focus;
    QMessageBox box(icon, title, text, QMessageBox::NoButton, parent);
    build_single(box);
    box.exec();
}

QString last_line(const QString& text)
{
    const QStringList lines = text.split(u'\n');
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QString line = it->trimmed();
        if (!line.isEmpty())
            return line;
    }
    return QString();
}

// The first n characters, counted in code points so no pair is cut in half.
QString first_chars(const QString& text, int n)
{
    if (storage::code_points(text) <= n)
        return text;
    const auto ucs4 = text.toUcs4();
    return QString::fromUcs4(reinterpret_cast<const char32_t*>(ucs4.constData()), n);
}

} // namespace

void msg_info(QWidget* parent, const QString& title, const QString& text)
{
    show_single(QMessageBox::Information, parent, title, text);
}

void msg_warn(QWidget* parent, const QString& title, const QString& text)
{
    show_single(QMessageBox::Warning, parent, title, text);
}

QMessageBox* make_warn_box(QWidget* parent, const QString& title, const QString& text)
{
    auto* box = new QMessageBox(QMessageBox::Warning, title, text, QMessageBox::NoButton, parent);
    build_single(*box);
    return box;
}

bool msg_confirm(QWidget* parent, const QString& title, const QString& text, const QString& yes, const QString& no)
{
    const FocusReturn focus;
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    prepare(box);
    QPushButton* yes_button = box.addButton(yes, QMessageBox::YesRole);
    QPushButton* no_button = box.addButton(no, QMessageBox::NoRole);
    box.setDefaultButton(no_button);
    box.setEscapeButton(no_button);
    box.exec();
    return box.clickedButton() == yes_button;
}

QString failure_text(const std::exception_ptr& error)
{
    return storage::failure_report(error);
}

QString write_run_log(const QString& place, const QString& text)
{
    return storage::log_run_error(place, text);
}

QString log_fail(const QString& place, std::exception_ptr error)
{
    if (!error)
        error = std::current_exception();
    const QString text = failure_text(error);
    const QString path = write_run_log(place, text);

    const QString shown = place + QStringLiteral("\n\n") + first_chars(last_line(text), 300)
        + QStringLiteral("\n\n记录：") + (path.isEmpty() ? QStringLiteral("（日志也写不了）") : path);
    try {
        msg_warn(nullptr, QStringLiteral("这一步没做成"), shown);
    } catch (...) {
        // The failure is in the log already; a box that cannot show must not add a second one.
    }
    return path;
}

bool guarded(const QString& place, const std::function<void()>& fn)
{
    try {
        fn();
        return true;
    } catch (...) {
        log_fail(place, std::current_exception());
        return false;
    }
}

} // namespace mainwin

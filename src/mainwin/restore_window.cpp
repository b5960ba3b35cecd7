/*
 * Shows what can be rebuilt from the snapshot files in the attachment folder and, once confirmed,
 * replaces the ledger with it. _scan() reads the folder into m_plan, m_notes and m_pages and fills
 * the widgets from them. _run() takes its guard and its question from that plan, but
 * restore_from_info() is handed just the progress callback, not the plan. Inside _run() the backup
 * comes before the first change, and the service lock covers backup and rebuild together. Both
 * passes report through a PassProgress on the stack, so the busy pointer goes away even when a
 * pass throws.
 */
#include "mainwin/restore_window.h"

#include "lan/server.h"
#include "mainwin/messages.h"
#include "storage/attach.h"
#include "storage/db_error.h"
#include "storage/files.h"
#include "storage/ledger_file.h"
#include "storage/schema.h"
#include "storage/sheets.h"
#include "storage/store_error.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QVBoxLayout>

#include <algorithm>
#include <map>
#include <mutex>

namespace mainwin {

namespace {

constexpr QChar IDEOGRAPHIC_SPACE = QChar(0x3000);

// A snapshot with no page name counts towards the default sheet, so the per-sheet counts in
// _scan() must be keyed through here and not by item.page directly.
QString sheet_of(const storage::RestorePlanItem& item)
{
    return item.page.is_blank() ? QString::fromUtf8(storage::DEFAULT_SHEET) : item.page.to_text();
}

// A pass over a large folder can take many seconds: the pointer turns busy at
// once, and a window with the count comes up once the pass has lasted a second.
class PassProgress {
public:
    PassProgress(QWidget* parent, const QString& title)
        : m_window(parent)
    {
        m_window.setWindowTitle(title);
        m_window.setWindowModality(Qt::ApplicationModal);
        m_window.setCancelButton(nullptr);
        // Each step counts from its own start, so reaching the maximum must neither close nor
        // reset the window: the next step goes on using it.
        m_window.setAutoClose(false);
        m_window.setAutoReset(false);
        m_window.setMinimumDuration(SHOW_AFTER_MS);
        m_window.setMinimumWidth(360);
        m_window.hide();
        m_clock.start();
        QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    // Override cursors form a stack, so this pop has to match the one push in the constructor.
    // That is also why copying is deleted: a copy would pop a second time.
    ~PassProgress() { QApplication::restoreOverrideCursor(); }
    PassProgress(const PassProgress&) = delete;
    PassProgress& operator=(const PassProgress&) = delete;

    // The callback holds a bare pointer to this object, so the PassProgress must outlive the pass
    // that calls it.
    storage::RestoreProgress report()
    {
        return [this](storage::RestoreStep step, int done, int total) { _show(step, done, total); };
    }

private:
    static constexpr int SHOW_AFTER_MS = 1000;
    static constexpr int REPAINT_MS = 100;

    void _show(storage::RestoreStep step, int done, int total)
    {
        // Nothing is shown during the first second. After that, reports of the same step within
        // 100 ms of the last repaint are dropped, while a change of step gets through at once: 40
        // ms after a repaint, another reading report is skipped but the first storing report is
        // drawn.
        if (m_clock.elapsed() < SHOW_AFTER_MS || (step == m_step && m_shown.isValid() && m_shown.elapsed() < REPAINT_MS))
            return;
        m_step = step;
        m_shown.start();
        m_window.setLabelText(_text(step, done, total));
        // With no total known the range becomes 0 to 0, which Qt draws as a busy bar without a
        // percentage. A count beyond the total is held at the total.
        m_window.setMaximum(std::max(total, 0));
        m_window.setValue(total > 0 ? std::clamp(done, 0, total) : 0);
        if (!m_window.isVisible())
            m_window.show();
        // The pass runs on the GUI thread, so the window repaints only if events are handled here.
        // User input is left out, so that a click cannot start a second scan or rebuild inside
        // this one.
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    }

    static QString _text(storage::RestoreStep step, int done, int total)
    {
        switch (step) {
        case storage::RestoreStep::finding:
            return QStringLiteral("正在找资料夹里的「记录信息.txt」：已找到 %1 份").arg(done);
        case storage::RestoreStep::reading:
            return QStringLiteral("正在读快照：%1 / %2").arg(done).arg(total);
        case storage::RestoreStep::storing:
            return QStringLiteral("正在写进账本：%1 / %2").arg(done).arg(total);
        case storage::RestoreStep::writing:
            return QStringLiteral("正在重写快照：%1 / %2").arg(done).arg(total);
        }
        return QString();
    }

    QProgressDialog m_window;
    QElapsedTimer m_clock;
    QElapsedTimer m_shown;
    storage::RestoreStep m_step = storage::RestoreStep::finding;
};

} // namespace

RestoreDialog::RestoreDialog(QWidget* parent)
    : RememberSizeDialog(parent)
{
    setWindowTitle(QStringLiteral("恢复数据"));
    resize(680, 480);
    auto* layout = new QVBoxLayout(this);

    auto* hint = new SelectableLabel(QStringLiteral("下面是从资料夹里的「记录信息.txt」读到的内容。\n"
                                                    "恢复会先把当前账本里的记录和页面全部清掉，再按这些快照重建；"
                                                    "动手前会自动整本备份一份数据库，账号与权限一条都不动。"),
                                     this);
    hint->setStyleSheet(QStringLiteral("color: gray;"));
    hint->setWordWrap(true);
    layout->addWidget(hint);
    m_state = new SelectableLabel(QString(), this);
    m_state->setObjectName(QStringLiteral("restore_state"));
    m_state->setWordWrap(true);
    layout->addWidget(m_state);
    m_details = new QPlainTextEdit(this);
    m_details->setReadOnly(true);
    layout->addWidget(m_details, 1);

    auto* buttons = new QHBoxLayout;
    m_rescan = new QPushButton(QStringLiteral("重新扫描"), this);
    m_start = new QPushButton(QStringLiteral("开始恢复"), this);
    auto* close_button = new QPushButton(QStringLiteral("关闭"), this);
    buttons->addWidget(m_rescan);
    buttons->addWidget(m_start);
    buttons->addStretch(1);
    buttons->addWidget(close_button);
    layout->addLayout(buttons);

    connect(m_rescan, &QPushButton::clicked, this, &RestoreDialog::_scan);
    connect(m_start, &QPushButton::clicked, this, &RestoreDialog::_run);
    connect(close_button, &QPushButton::clicked, this, &QDialog::close);

    // Comes last because the scan writes to the labels, the list and the buttons created above.
    _scan();
}

QString RestoreDialog::_folder_name() const
{
    return QFileInfo(storage::root()).fileName();
}

void RestoreDialog::_scan()
{
    m_rescan->setEnabled(true);
    try {
        PassProgress progress(this, QStringLiteral("扫描快照"));
        // Plan and notes are replaced together. If reading throws, progress is destroyed before
        // the handler runs, so the pointer is already back to normal there.
        std::tie(m_plan, m_notes) = storage::restore_plan(progress.report());
    } catch (const storage::DbError& error) {
        // An earlier plan must not survive a failed scan: _run() goes by m_plan, and old entries
        // would let it ask about counts that were not read this time.
        m_plan.clear();
        m_notes.clear();
        m_pages.clear();
        m_details->setPlainText(QStringLiteral("读库失败：") + error.text());
        m_state->setText(QStringLiteral("资料夹：") + _folder_name());
        m_start->setEnabled(false);
        return;
    }
    m_pages = storage::restore_pages_needed(m_plan);

    // Two items on page A and one with a blank page give A 2 and the default sheet 1. A needed
    // page without items reads as 0, because operator[] creates the missing entry.
    std::map<QString, int> per_sheet;
    for (const storage::RestorePlanItem& item : m_plan)
        ++per_sheet[sheet_of(item)];
    QStringList lines;
    for (const QString& page : m_pages)
        lines << QStringLiteral("「%1」%2 条").arg(page).arg(per_sheet[page]);
    if (!m_notes.isEmpty()) {
        lines << QString() << QStringLiteral("这几份没读进来：");
        for (const QString& note : m_notes)
            lines << QString(IDEOGRAPHIC_SPACE) + note;
    }
    m_details->setPlainText(lines.join(u'\n'));

    QString state = QStringLiteral("资料夹：") + _folder_name() + IDEOGRAPHIC_SPACE
        + QStringLiteral("能恢复 %1 条记录、%2 个页面").arg(m_plan.size()).arg(m_pages.size());
    if (!m_notes.isEmpty())
        state += QStringLiteral("，%1 份跳过").arg(m_notes.size());
    m_state->setText(state);
    m_start->setEnabled(!m_plan.empty());
}

void RestoreDialog::_run()
{
    if (m_plan.empty()) {
        msg_warn(this, QStringLiteral("没东西可恢复"),
                 QStringLiteral("「") + _folder_name() + QStringLiteral("」里没有读到有效的 记录信息.txt。"));
        return;
    }
    const QString counts = QStringLiteral("%1 条记录、%2 个页面。").arg(m_plan.size()).arg(m_pages.size());
    if (!msg_confirm(this, QStringLiteral("确认恢复数据"),
                     QStringLiteral("这会先清掉当前账本里的全部记录和页面，再按资料夹里的快照恢复成\n") + IDEOGRAPHIC_SPACE
                         + counts
                         + QStringLiteral("\n\n动手前会整本备份一份数据库；账号与权限不受影响。\n"
                                          "资料夹里的文件不搬不动，只是重新登记回「资料」列。\n\n确定要恢复？"),
                     QStringLiteral("确定恢复")))
        return;

    // Declared outside the block below because the failure text and the final report both need
    // them after the lock is gone.
    std::optional<QString> backup;
    storage::RestoreStats stats;
    QString failure;
    {
        // The block ends before any message box opens, so neither the busy pointer nor the service
        // lock is held while the user reads. Destruction runs in reverse order: the logins are
        // dropped while the lock is still held, then the lock is released, then the progress
        // window goes.
        PassProgress progress(this, QStringLiteral("恢复数据"));
        // Sub-accounts wait while the ledger is rebuilt; their logins name
        // sheets and records that are gone afterwards.
        const std::lock_guard<std::recursive_mutex> service(lan::service_mutex());
        bool touched = false;
        // Logins made before the rebuild name sheets and records that are gone
        // after it, whichever way the rebuild ends.
        const auto drop_logins = qScopeGuard([&touched] {
            if (touched)
                lan::drop_tokens();
        });
        try {
            // If the backup throws, the handler is reached before anything was cleared, and
            // touched is still false, so the existing logins stay valid.
            backup = storage::backup_db_file();
            // A ledger never written has no tables for the rebuild to clear.
            if (!backup)
                storage::init_db();
            // Set before the call and not after it, since a rebuild that throws may already have
            // changed the ledger.
            touched = true;
            stats = storage::restore_from_info(progress.report());
        } catch (const std::exception& error) {
            // SQLite's own words go to the run log; the user reads what to do.
            write_run_log(QStringLiteral("从记录信息恢复"), failure_text(std::current_exception()));
            // Both values go in through one arg() call, so a percent sign followed by a digit in
            // the error text is not taken for a placeholder.
            failure = QStringLiteral("恢复没做完：%1\n\n%2请先按上面说的处理好，再点一次「恢复」。详情记在 运行错误.log 里。")
                          .arg(storage::ledger_failure_head(error),
                               backup ? QStringLiteral("动手前整本备份过一份（%1），在程序文件夹里。")
                                            .arg(QFileInfo(*backup).fileName())
                                      : QString());
        }
    }
    // A null string stands for success, so failure must stay unassigned unless the handler ran.
    if (!failure.isNull()) {
        msg_warn(this, QStringLiteral("恢复没成功"), failure);
        _scan();
        return;
    }

    QStringList report;
    report << QStringLiteral("恢复了 %1 条记录、%2 个页面").arg(stats.records).arg(stats.pages.size());
    report << QStringLiteral("清掉了 %1 条旧记录、%2 个旧页面").arg(stats.cleared.first).arg(stats.cleared.second);
    report << (backup ? QStringLiteral("备份文件：") + QFileInfo(*backup).fileName()
                      : QStringLiteral("这本账还没落过盘，没有备份"));
    if (stats.users > 0)
        report << QStringLiteral("%1 个子账号的可读页面改成了不限（旧页面 ID 对不上号了），要重新限就在设置里勾").arg(stats.users);
    if (stats.calc > 0)
        report << QStringLiteral("其中 %1 套计算器的结算数据（强险/车船税/商业险/非车险/红包 的金额·费率·返佣）也按记录信息.txt 恢复了")
                      .arg(stats.calc);
    if (!stats.skipped.isEmpty())
        report << QStringLiteral("%1 份快照跳过，明细在上面的清单里").arg(stats.skipped.size());
    // The main window drops what pointed into the old ledger before the report waits for a click.
    emit restored();
    // The dialog can be destroyed while the message box runs its own event loop. The guarded
    // pointer turns null then, and the rescan, which touches members, is skipped.
    const QPointer<RestoreDialog> alive(this);
    msg_info(this, QStringLiteral("恢复完成"), report.join(u'\n'));
    // The list behind the report is read again once the report is read: the
    // report does not wait for a second pass over every snapshot.
    if (alive)
        _scan();
}

} // namespace mainwin

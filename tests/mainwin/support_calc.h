#pragma once
// A main window with the calculator's snapshot hooks in place, driven the way
// a user drives the calculator from the table.

#include "support_main.h"

#include "calc/calc_dialog.h"
#include "calc/calc_state.h"
#include "mainwin/calc_link.h"
#include "mainwin/columns.h"
#include "mainwin/main_window.h"
#include "mainwin/row_commands.h"
#include "storage/store.h"

#include <QLineEdit>
#include <QtTest>

#include <memory>

namespace test_support {

inline int settle_column(const QString& side)
{
    return mainwin::view_col(side == QLatin1String(calc::CUSTOMER) ? mainwin::COL_CUSTOMER_SETTLE
                                                                   : mainwin::COL_CHANNEL_SETTLE);
}

struct CalcWindow {
    // A master's window over the program folder unless another store is given.
    explicit CalcWindow(std::shared_ptr<storage::DataStore> store = std::make_shared<storage::LocalStore>(),
                        const storage::Session& session = master_session())
        : w(std::move(store), session)
        , p(w)
    {
        mainwin::install_calc_hooks();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
    }
    mainwin::CalcLink& link() { return *w.findChild<mainwin::CalcLink*>(); }
    mainwin::RowCommands& rows() { return *w.findChild<mainwin::RowCommands*>(); }
    calc::CalcDialog& calc() { return *link().dialog(); }

    // A double-click on the settlement cell of the row, on the line under the pointer.
    void double_click(int row, const QString& side = QString::fromLatin1(calc::CUSTOMER), int line = 0)
    {
        const QRect rect = p.table->visualRect(p.model->index(row, settle_column(side)));
        QPoint at = rect.center();
        const int count = std::max(1, p.model->lines().line_count(row));
        if (p.model->is_record(row) && count > 1)
            at.setY(rect.top() + rect.height() * (2 * line + 1) / (2 * count));
        QTest::mouseDClick(p.table->viewport(), Qt::LeftButton, {}, at);
    }
    // Keys typed into a box of the calculator, then its save.
    void type(const QString& box, const QString& text)
    {
        auto* edit = calc().findChild<QLineEdit*>(box);
        QVERIFY(edit);
        edit->setFocus();
        edit->selectAll();
        QTest::keyClicks(edit, text);
        calc().flush();
    }

    mainwin::MainWindow w;
    Parts p;
};

} // namespace test_support

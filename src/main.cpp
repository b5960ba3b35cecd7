/*
 * Starts the program in stages, each able to end it: the column check, the single-instance guard,
 * then run_app() with its login and event loop. Only the first instance reaches run_app(); a
 * second one passes its folder on and exits with 0, even if the handover fails.
 */
#include "mainwin/app.h"
#include "mainwin/application.h"
#include "mainwin/calc_link.h"
#include "mainwin/columns.h"
#include "mainwin/messages.h"
#include "mainwin/single_instance.h"
#include "mainwin/startup_helpers.h"
#include "storage/run_log.h"

#include <iostream>

int main(int argc, char** argv)
{
    if (!mainwin::columns_match_ledger()) {
        std::cerr << "main.COLUMNS 与 database.COLUMNS 字段或顺序不一致" << std::endl;
        storage::log_run_error(QStringLiteral("启动"), QStringLiteral("main.COLUMNS 与 database.COLUMNS 字段或顺序不一致"));
        return 1;
    }
    mainwin::load_recognition();

    mainwin::Application app(argc, argv);
    mainwin::set_up_application(app);

    // Lives until main returns, so it spans the whole event loop, and is destroyed before app.
    mainwin::SingleInstance guard;
    // Read ahead of acquire() because both outcomes need it: handed over, or opened here.
    const QString folder = mainwin::detail::_quote_doc_from_argv(QApplication::arguments());
    switch (guard.acquire()) {
    case mainwin::SingleInstance::Acquired::First:
        break;
    case mainwin::SingleInstance::Acquired::Second:
        if (!mainwin::hand_over(guard, folder))
            mainwin::msg_info(nullptr, QStringLiteral("Tovalen已经在运行"),
                              QStringLiteral("先开着的那个实例没能叫出来（可能正卡着）：请点一下屏幕右下角的图标；"
                                             "确实找不到就在任务管理器里结束「Tovalen」再重新打开。"));
        return 0;
    case mainwin::SingleInstance::Acquired::NoPrivateFolder:
        mainwin::refuse_unguarded_start();
        return 1;
    }

    try {
        return mainwin::run_app(app, folder);
    } catch (...) {
        mainwin::report_startup_failure(std::current_exception());
        return 1;
    }
}

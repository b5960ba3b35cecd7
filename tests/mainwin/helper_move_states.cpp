// Starts as a master's start does up to the move of the calculator states an
// older version kept (in "计算器状态.db" and the settings file) into the
// ledger, and makes that move: says "moving" before it, then "told <title>"
// when it tells the user something, then "moved" and "writes <count>", or "failed".
//
// helper_move_states <program folder>
//
// With TOVALEN_KILL_AT_WRITE=n in the environment it dies (SIGKILL) at the
// n-th write or sync SQLite makes, n = 0 only counting them.

#include "../storage/support_kill_vfs.h"

#include "mainwin/calc_link.h"
#include "storage/calc_states.h"
#include "storage/ledger_file.h"
#include "storage/paths.h"
#include "storage/schema.h"

#include <QCoreApplication>

#include <iostream>

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    kill_vfs::install(qEnvironmentVariable("TOVALEN_KILL_AT_WRITE").toLong());
    storage::override_app_dir(QString::fromLocal8Bit(argv[1]));
    QCoreApplication app(argc, argv);
    storage::set_ledger(QString::fromUtf8(storage::LEDGER_DEFAULT));
    storage::init_db();
    std::cout << "moving" << std::endl;
    const std::optional<mainwin::StatesMoveNote> note = mainwin::move_calc_states();
    if (note)
        std::cout << "told " << note->title.toStdString() << std::endl;
    const bool moved = storage::calc_states_ready();
    std::cout << (moved ? "moved" : "failed") << std::endl;
    if (moved)
        std::cout << "writes " << kill_vfs::seen() << std::endl;
    return 0;
}

// A master's storage work in a process of its own, for tests that kill it at
// a bad moment. It logs in to the default ledger of the program folder and:
//
//   helper_kill <program folder> <account> move <record id> <field> <value>
//       edits the field through the local store (snapshot written), says
//       "edited", waits for a line on stdin, then moves the record's folder
//       the way the records table does after such an edit; says "moved".
//   helper_kill <program folder> <account> delete <record id>
//       deletes the record with its folders the way the records table does;
//       says "removed".
//   helper_kill <program folder> <account> refresh
//       runs the start-up snapshot refresh; says "done".
//   helper_kill <program folder> <account> restore
//       rebuilds the ledger from the snapshots; says "done".

#include "storage/database.h"
#include "storage/files.h"
#include "storage/info_file.h"
#include "storage/info_io.h"
#include "storage/paths.h"
#include "storage/store.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 4)
        return 2;
    storage::override_app_dir(args[1]);
    storage::set_ledger(QString::fromUtf8(storage::LEDGER_DEFAULT));
    storage::set_account(args[2]);
    const QString mode = args[3];
    const auto say = [](const char* what) {
        std::cout << what << std::endl;
    };

    if (mode == QLatin1String("move") && args.size() == 7) {
        storage::LocalStore store;
        storage::DirNames dirs = storage::fetch_attach_dirs();
        const qint64 rid = args[4].toLongLong();
        store.update_row(rid, args[5], storage::Value(args[6]), &dirs);
        say("edited");
        std::string line;
        std::getline(std::cin, line);
        const bool moved = store.rename_record_dir(rid, &dirs).moved;
        say(moved ? "moved" : "stayed");
        return 0;
    }
    if (mode == QLatin1String("delete") && args.size() == 5) {
        storage::LocalStore store;
        storage::DirNames dirs = storage::fetch_attach_dirs();
        const qint64 rid = args[4].toLongLong();
        store.delete_record(rid, &dirs);
        say("removed");
        return 0;
    }
    if (mode == QLatin1String("refresh")) {
        // As the program's start: the mark tells the next start a run was cut.
        storage::mark_root_in_use();
        storage::sync_all_info();
        say("done");
        return 0;
    }
    if (mode == QLatin1String("restore")) {
        storage::restore_from_info();
        say("done");
        return 0;
    }
    return 2;
}

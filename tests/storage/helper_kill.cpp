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
//       rebuilds the ledger from the snapshots, their settlement lines read
//       back as calculator states by the echoing hooks; says "done".
//
// With TOVALEN_KILL_AT_WRITE=n in the environment the helper dies (SIGKILL)
// at the n-th write or sync SQLite makes or wait for the disk of its own
// (platform's sync_file and sync_dir), n = 0 only counting them; a road
// that ends says "writes <count>" after its last line.

#include "support_kill_vfs.h"
#include "support_ledger.h"

#include "platform/fd.h"
#include "storage/attach_dirs.h"
#include "storage/files.h"
#include "storage/info_file.h"
#include "storage/info_io.h"
#include "storage/ledger_file.h"
#include "storage/paths.h"
#include "storage/records.h"
#include "storage/store.h"

#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() < 4)
        return 2;
    const bool counted = qEnvironmentVariableIsSet("TOVALEN_KILL_AT_WRITE");
    if (counted) {
        kill_vfs::install(qEnvironmentVariable("TOVALEN_KILL_AT_WRITE").toLong());
        // The program's own waits for the disk (snapshots, folders) count too.
        platform::watch_disk_syncs([] { kill_vfs::step(); });
    }
    storage::override_app_dir(args[1]);
    storage::set_ledger(QString::fromUtf8(storage::LEDGER_DEFAULT));
    storage::set_account(args[2]);
    const QString mode = args[3];
    const auto say = [&](const char* what) {
        std::cout << what << std::endl;
        if (counted && std::string_view(what) != "edited")
            std::cout << "writes " << kill_vfs::seen() << std::endl;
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
        test_support::echo_calc_hooks();
        storage::restore_from_info();
        say("done");
        return 0;
    }
    return 2;
}

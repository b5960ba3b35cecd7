#pragma once
// A heavy user's calculator states for the benchmarks: both sides of every
// 10th record, each its own, in the calculator's saved form, put where an
// older version kept them and moved out by the program's own first start.

#include "bench_ledger.h"
#include "bench_timing.h"
#include "calc/calc_state.h"
#include "mainwin/calc_link.h"
#include "mainwin/settings.h"
#include "storage/json_text.h"
#include "storage/ledger_file.h"

#include <SQLiteCpp/SQLiteCpp.h>

#include <QFileInfo>
#include <QSettings>
#include <QString>

#include <cmath>
#include <utility>

namespace bench {

// Both sides' states of every `every`th record, as an older version kept
// them in the settings file of the folder entered last, beside a ledger that
// holds none yet; the program's move takes them into the ledger. Returns the
// file's size before the move, in MB, and the seconds the move took.
inline std::pair<double, double> put_states(int records, int every)
{
    {
        SQLite::Database db = storage::get_conn();
        db.exec("DROP TABLE IF EXISTS calc_states");
    }
    {
        QSettings& settings = mainwin::get_settings();
        for (qint64 id = every; id <= records; id += every) {
            settings.setValue(mainwin::calc_key(id, 0, QString::fromLatin1(calc::CUSTOMER)), varied_state(id, false));
            settings.setValue(mainwin::calc_key(id, 0, QString::fromLatin1(calc::COMPANY)), varied_state(id, true));
        }
        mainwin::flush_settings();
    }
    const double size = double(QFileInfo(mainwin::settings_path()).size()) / 1e6;
    mainwin::reset_settings();
    return { size, bench::seconds([] { mainwin::move_calc_states(); }) };
}

} // namespace bench

#pragma once
// A heavy user's calculator states for the benchmarks: both sides of every
// 10th record, each its own, in the calculator's saved form, put where an
// older version kept them and moved out by the program's own first start.

#include "bench_timing.h"
#include "calc/calc_state.h"
#include "mainwin/calc_link.h"
#include "mainwin/settings.h"
#include "storage/json_text.h"

#include <QFileInfo>
#include <QSettings>
#include <QString>

#include <cmath>
#include <utility>

namespace bench {

// A state as the calculator saves it, its own on every record: amounts,
// rates, a hand-edited rebate now and then, the tax mode and the note vary,
// so no two records render alike.
inline QString varied_state(qint64 id, bool company)
{
    const auto text = [](double v) { return QString::number(v, 'f', v == std::floor(v) ? 0 : 2); };
    const double qiang = 900 + double(id % 400);
    const double shangye = 2000 + double(id) * 1.5;
    const double rate = company ? 25 + double(id % 7) : 18 + double(id % 5);
    const bool manual = id % 9 == 0;
    calc::CalcState rows = calc::CalcState::object();
    rows["qiang"] = { { "amount", text(qiang).toStdString() }, { "rate", "4" }, { "comm", "" }, { "manual", false } };
    rows["cheshui"] = { { "amount", text(double(300 + id % 60)).toStdString() } };
    rows["shangye"] = { { "amount", text(shangye).toStdString() },
                        { "rate", text(rate).toStdString() },
                        { "comm", manual ? text(double(100 + id % 50)).toStdString() : "" },
                        { "manual", manual } };
    if (id % 3 == 0)
        rows["feiche"] = { { "amount", text(double(100 + id % 200)).toStdString() }, { "rate", "30" }, { "comm", "" }, { "manual", false } };
    rows["red"] = { { "amount", id % 4 == 0 ? text(double(50 + id % 100)).toStdString() : "" } };
    calc::CalcState state = calc::CalcState::object();
    state["tax"] = id % 5 == 0 ? calc::TAX_DEDUCT : calc::TAX_NONE;
    state["rows"] = rows;
    state["note"] = QStringLiteral("车主：客户%1，鲁B%1").arg(id).toStdString();
    return storage::compact_json_text(state);
}

// Both sides' states of every `every`th record, as an older version kept
// them in the settings file of the folder entered last; the program's move
// takes them to their store. Returns the file's size before the move, in
// MB, and the seconds the move took.
inline std::pair<double, double> put_states(int records, int every)
{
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

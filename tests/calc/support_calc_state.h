#pragma once
// What the tests of the calculator's core share: JSON fixtures and a host
// that records its calls.

#include "calc/calc_state.h"

#include <QList>
#include <QPair>
#include <QStringList>
#include <QtGlobal>

namespace test_support {

inline calc::CalcState js(const char* text)
{
    const auto parsed = storage::parse_json(QString::fromUtf8(text));
    if (!parsed)
        qFatal("bad JSON in a test: %s", text);
    return *parsed;
}

inline QString compact(const calc::CalcState& state)
{
    return storage::compact_json_text(state);
}

// The host's side of the calculator: the stored state of each side of one
// target, every call in order, and every save.
struct Host {
    calc::SideStates stored;
    QStringList calls;
    QList<QPair<QString, calc::CalcState>> saves;

    calc::LoadState loader()
    {
        return [this](const QString& side) {
            calls << QStringLiteral("load ") + side;
            const auto it = stored.find(side);
            return it == stored.end() ? calc::CalcState::object() : it->second;
        };
    }
    calc::SaveState saver()
    {
        return [this](const QString& side, const calc::CalcState& state) {
            calls << QStringLiteral("save ") + side;
            saves << qMakePair(side, state);
            stored[side] = state;
        };
    }
    QStringList saved_sides() const
    {
        QStringList out;
        for (const auto& save : saves)
            out << save.first;
        return out;
    }
};

} // namespace test_support

#pragma once
// What a fill-in carries to the host, and the customer's identity as the
// calculator's note and its last reading give it.

#include "calc/recognition.h"

#include <QString>

#include <array>

namespace calc {

struct MetaLabel {
    const char* key;
    const char* label;
};
// Identity lines at the head of the note: label, "：", value.
inline constexpr std::array<MetaLabel, 3> META_LABELS = { {
    { "company", "保险公司" },
    { "owner", "车主" },
    { "plate", "车牌号" },
} };

struct Identity {
    QString company;
    QString owner;
    QString plate;
    friend bool operator==(const Identity&, const Identity&) = default;
};

// What the fill-in hands the host.
struct FillPayload {
    double total_premium = 0; // sum of the six insurance amounts
    double total_commission = 0; // sum of the six rebates plus the red packet
    double net_premium = 0; // total premium minus total commission
    QString company;
    QString owner;
    QString plate;
};

struct Totals {
    double premium = 0;
    double commission = 0;
    double net = 0;
};

// The identity the note's lines name ("保险公司：…", a ":" counting as "："),
// the first line of each label winning; a note that names none leaves it to
// the last reading, when there is one.
Identity identity_of(const QString& note, const OcrResult* last_result);

} // namespace calc

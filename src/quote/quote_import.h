#pragma once
// Turning quote documents into ledger records.

#include <QString>

namespace quote {

// Whether a dropped path is a quote document (a folder holding "table_records.json").
bool is_quote_path(const QString& path);

} // namespace quote

#pragma once
// The failures of the ledger database: SQLite's own, and the ledger's refusals.

#include <QString>

#include <stdexcept>
#include <string>

namespace storage {

// SQLite's failure (or a refused write), with SQLite's own text inside.
class DbError : public std::runtime_error {
public:
    // code: SQLite's primary result code; 0 when the ledger code itself refused.
    explicit DbError(const std::string& text, int code = 0)
        : std::runtime_error(text)
        , m_code(code)
    {
    }
    QString text() const { return QString::fromUtf8(what()); }
    int code() const { return m_code; }

private:
    int m_code = 0;
};

// A write the ledger refuses by its own rules (not SQLite failing); its text is
// meant for the user.
class DbRefused : public DbError {
public:
    using DbError::DbError;
};

} // namespace storage

#pragma once
// The failures a DataStore call raises, for code that catches or words them
// without calling the store itself; the store is declared here only by name.

#include <QString>

#include <exception>
#include <stdexcept>

namespace storage {

class DataStore;

// A failure of a store call, carrying the text to show.
class StoreError : public std::runtime_error {
public:
    explicit StoreError(const QString& text)
        : std::runtime_error(text.toStdString())
    {
    }
    QString text() const { return QString::fromUtf8(what()); }
};

// The master cannot be reached.
class StoreOffline : public StoreError {
public:
    using StoreError::StoreError;
};

// Refused for a missing permission; perm names it ("" when the reply named none).
class NoPermission : public StoreError {
public:
    explicit NoPermission(const QString& perm, const QString& text = QStringLiteral("没有这个权限"))
        : StoreError(text)
        , m_perm(perm)
    {
    }
    const QString& perm() const { return m_perm; }

private:
    QString m_perm;
};

// The text to show for any failure of a store step: what went wrong in Chinese,
// SQLite's or the system's own words only as the detail behind it. The master's
// LAN service words its failures with it too.
QString failure_text(const std::exception& e);
// The same without SQLite's or the system's own words, for a box whose
// failure goes to the run log with them.
QString ledger_failure_head(const std::exception& e);

} // namespace storage

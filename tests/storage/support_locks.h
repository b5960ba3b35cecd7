#pragma once
// Ledger locks held from a second connection, as another program would hold
// them; each is released on destruction or by release().

#include <SQLiteCpp/SQLiteCpp.h>

#include <QString>

namespace test_support {

class LedgerLock {
public:
    LedgerLock(const LedgerLock&) = delete;
    LedgerLock& operator=(const LedgerLock&) = delete;
    ~LedgerLock() { release(); }
    void release()
    {
        if (m_held)
            m_db.exec("ROLLBACK");
        m_held = false;
    }

protected:
    LedgerLock(const QString& ledger, int flags)
        : m_db(ledger.toStdString(), flags)
    {
    }
    void held() { m_held = true; }

    SQLite::Database m_db;

private:
    bool m_held = false;
};

// The write lock, as a second writer holds it: the next ledger write waits
// (SQLite's busy wait) until it is released.
class WriteLock : public LedgerLock {
public:
    explicit WriteLock(const QString& ledger)
        : LedgerLock(ledger, SQLite::OPEN_READWRITE)
    {
        m_db.exec("BEGIN IMMEDIATE");
        held();
    }
};

// A read lock: a writer can prepare its transaction but not commit it.
class ReadLock : public LedgerLock {
public:
    explicit ReadLock(const QString& ledger)
        : LedgerLock(ledger, SQLite::OPEN_READONLY)
    {
        m_db.exec("BEGIN");
        held();
        m_db.execAndGet("SELECT COUNT(*) FROM records");
    }
};

} // namespace test_support

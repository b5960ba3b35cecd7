#pragma once
// A small SQLite file of texts by key, written one key at a time: a write
// touches its own keys and no others. Every call opens its own connection;
// SQLite's errors reach the caller as DbError.

#include <QString>

#include <utility>
#include <vector>

namespace storage {

using KeyTexts = std::vector<std::pair<QString, QString>>;

class StateStore {
public:
    explicit StateStore(QString path);

    const QString& path() const { return m_path; }
    // The text under `key`; an empty text when none is stored (or no file).
    QString text(const QString& key) const;
    // Every key beginning with `prefix`, with its text, in key order.
    KeyTexts below(const QString& prefix) const;

    // In one transaction: the keys below each prefix of `cleared` go, then
    // `texts` are stored, replacing what their keys held.
    void write(const std::vector<QString>& cleared, const KeyTexts& texts);
    void put(const KeyTexts& texts) { write({}, texts); }

private:
    QString m_path;
};

} // namespace storage

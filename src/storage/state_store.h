#pragma once
// A small SQLite file of texts by key, for data that is written one key at a
// time but read whole by a pass: a write touches its own keys and no others.
// Every call opens its own connection, so any thread may read while the GUI
// thread writes; SQLite's errors reach the caller as DbError.

#include <QString>

#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace storage {

using KeyTexts = std::vector<std::pair<QString, QString>>;
using StateSink = std::function<void(std::string_view key, std::string_view text)>;

// The store as it stood when the reading was made, whatever is written
// meanwhile: a pass made of several readings sees one moment. For one thread
// at a time; it may be handed to another.
class StateReading {
public:
    explicit StateReading(const QString& path);
    ~StateReading();
    StateReading(StateReading&&) noexcept;
    StateReading& operator=(StateReading&&) noexcept;

    // Every key beginning with `prefix`, with its text as UTF-8, in key order.
    void each_below(const QString& prefix, const StateSink& sink) const;

    // Its connection, kept for a later reading once this one ends.
    struct Connection;

private:
    std::unique_ptr<Connection> m_connection; // none when there was no store yet
};

class StateStore {
public:
    explicit StateStore(QString path);

    const QString& path() const { return m_path; }
    // The text under `key`; an empty text when none is stored (or no file).
    QString text(const QString& key) const;
    // Every key beginning with `prefix`, with its text, in key order.
    KeyTexts below(const QString& prefix) const;
    // The same, as UTF-8 straight from SQLite: what a pass over all of them reads.
    void each_below(const QString& prefix, const StateSink& sink) const;

    // In one transaction: the keys below each prefix of `cleared` go, then
    // `texts` are stored, replacing what their keys held.
    void write(const std::vector<QString>& cleared, const KeyTexts& texts);
    void put(const KeyTexts& texts) { write({}, texts); }
    // Stores the texts whose keys hold nothing yet, in one transaction: taking
    // in the same texts twice changes nothing the second time.
    void take_in(const KeyTexts& texts);

private:
    QString m_path;
};

} // namespace storage

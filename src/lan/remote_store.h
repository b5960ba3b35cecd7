#pragma once
// A sub-account's road to its master: the login over the LAN, and RemoteStore,
// which carries out every data store operation as one request to the master's
// service and keeps downloaded attachment files in a cache of its own.

#include "storage/auth.h"
#include "storage/json_text.h"
#include "storage/store.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace lan {

// A request to the master has a deadline for the whole of it, from sending
// to the reply's last byte: TIMEOUT seconds for the login and every JSON
// request, FILE_TIMEOUT for an upload or a download, one second more per
// REPLY_PACE bytes that have moved either way, and never more than its most.
// It runs off the calling thread; the program's window keeps being drawn
// meanwhile, though nothing the user does is taken until it is over.
inline constexpr double TIMEOUT = 8.0;
inline constexpr int FILE_TIMEOUT = 60;
inline constexpr double REPLY_PACE = 262144;
inline constexpr double MOST_JSON_WAIT = 60;
inline constexpr double MOST_FILE_WAIT = 900;
inline constexpr qint64 MAX_DOWNLOAD = 209715200; // 200 MiB
inline constexpr int DOWNLOAD_CHUNK = 262144;

// Why a connection failed, as far as the hints tell failures apart: TimedOut
// when the master never answered, TooSlow when its answer did not come whole in time.
enum class NetFault { Refused, TimedOut, TooSlow, Unreachable, BadAddress, Other };
struct NetError {
    NetFault fault = NetFault::Other;
    QString text; // the failure's own words
};

// The plain-language hint for a connection failure.
QString offline_reason(const NetError& err);

// The download cache of an account on this computer.
QString cache_root(const QString& account);

// The address trimmed, with the default port when it names none.
QString complete_address(const QString& address);

class RemoteStore : public storage::DataStore {
public:
    // cache: the download cache, else cache_root(account).
    RemoteStore(const QString& server, const QString& token, const QString& cache = QString(),
                const QString& account = QString());

    bool is_remote() const override { return true; }
    QString root() const override { return m_root; }
    const QString& server() const { return m_server; }
    const QString& token() const { return m_token; }
    std::optional<QString> master_ledger() const override { return m_ledger; }
    // What a login reply named the master's ledger (none: an older master).
    void set_master_ledger(std::optional<QString> ledger) { m_ledger = std::move(ledger); }
    // This run's name and password, held in memory only, so that a 401 after
    // the store was offline or the master restarted (a new run) logs in again
    // once and repeats the request. Without them a 401 is final.
    void keep_login(const QString& name, const QString& pwd, const std::string& run);

    std::vector<storage::SheetRow> fetch_sheets() override;
    qint64 create_sheet(const QString& name) override;
    void rename_sheet(qint64 sheet_id, const QString& name) override;
    void delete_sheet(qint64 sheet_id) override;
    void reorder_sheets(const std::vector<qint64>& sheet_ids) override;
    storage::RecordsFetch fetch_records(std::optional<qint64> sheet_id) override;
    std::vector<storage::SearchRow> search_records(const QString& keyword,
                                                   std::optional<qint64> sheet_id = std::nullopt) override;
    storage::InsertResult insert_row(const std::vector<storage::Value>& values, std::optional<qint64> sheet_id,
                                     storage::DirNames* dir_names = nullptr,
                                     const storage::CalcStateRows* states = nullptr) override;
    storage::Value update_row(qint64 row_id, const QString& key, const storage::Value& value,
                              storage::DirNames* dir_names = nullptr) override;
    storage::RenameDirResult rename_record_dir(qint64 row_id, storage::DirNames* dir_names = nullptr) override;
    storage::Value update_profit(qint64 row_id, const storage::Value& customer_settle,
                                 const storage::Value& channel_settle, const storage::Value& other_fee,
                                 storage::DirNames* dir_names = nullptr) override;
    // The master tells from the lines which one was added or removed.
    std::optional<storage::DerivedColumns> set_lines(qint64 row_id, const std::vector<storage::OrderLine>& lines,
                                                     storage::DirNames* dir_names = nullptr,
                                                     const storage::LineChange* change = nullptr) override;
    void delete_row(qint64 row_id) override;
    void delete_row_keep_dirs(qint64 row_id) override;
    void sync_sheet_info(std::optional<qint64> sheet_id) override;
    void reorder_rows(const std::vector<qint64>& row_ids) override;
    void set_row_colors(const std::vector<qint64>& row_ids, const std::optional<QString>& color,
                        storage::DirNames* dir_names = nullptr) override;
    std::map<qint64, storage::CellColorMap> set_cell_colors(const std::vector<std::pair<qint64, QString>>& cells,
                                                            const std::optional<QString>& color) override;
    int move_to_sheet(const std::vector<qint64>& row_ids, qint64 sheet_id) override;
    void set_attach_dir(qint64 row_id, const QString& folder) override;
    // The cached copy's place; a path that fails the safe path rule gives "" (never there).
    QString local_path(const QString& rel) override;
    // Downloads what is not cached yet; the values whose download failed.
    QStringList prefetch(const storage::AttachmentList& entries) override;
    storage::UploadedFiles upload_files(qint64 row_id, const QStringList& local_files,
                                        const QString& target_dir = QString()) override;
    std::optional<QString> write_note(qint64 row_id, const QString& text, const QString& target_dir = QString()) override;
    bool remove_file(const QString& rel) override;
    storage::RenameResult rename_file(const QString& rel, const QString& new_name) override;
    // Logs out; never raises.
    void close() override;

private:
    // Tests read the errors that prefetch only lists.
    friend class RemoteStoreTesting;

    // One file into the cache at dst (its local_path), raising what prefetch only lists.
    void _download(const QString& rel, const QString& dst);
    // One JSON request: POST with the payload, GET without; the reply's value
    // (null for an empty body). A sheet's records or a search (`large`) may
    // carry more than any other reply.
    storage::ordered_json _call(const std::string& path, const std::optional<storage::ordered_json>& payload = std::nullopt,
                                bool large = false);
    // The same request's reply body as it came.
    // A digest given reads a 2xx body off the calling thread (see remote::exchange).
    std::string _request(const std::string& path, const std::optional<storage::ordered_json>& payload = std::nullopt,
                         bool large = false, const std::function<void(std::string&)>& digest = {});
    // One read of a sheet: false when the master's folder changes apply to a
    // version this store no longer holds (out is then of no use).
    bool _fetch_records(std::optional<qint64> sheet_id, storage::RecordsFetch& out);
    storage::ordered_json _post_raw(const std::string& path, const QString& local_file, qint64 size);

    // What a request came to: its status (nothing without a reply) and the run the master named.
    struct Sent {
        std::optional<int> status;
        std::string run;
    };
    // Sends with the current token; after a 401 that a new login may mend, logs in and sends once more.
    void _with_login(const std::function<Sent()>& send);
    // True when the login went through and the token is the new one.
    bool _relogin(const std::string& run);

    struct Login {
        QString name;
        QString pwd;
        std::string run; // the master's run the token belongs to
    };

    QString m_server;
    QString m_token;
    QString m_root;
    std::optional<Login> m_login;
    std::optional<QString> m_ledger;
    bool m_offline = false; // the last request had no reply
    // Every record's folder as the master last named it, and the version it
    // named them by ("" from a master that names none): a sheet read then
    // brings only the folders that changed.
    storage::DirNames m_dirs;
    std::string m_dirs_version;
};

struct RemoteLoginResult {
    storage::Session session;
    std::shared_ptr<RemoteStore> store;
    QString server; // the master's address as completed, host:port
};

class RemoteLogin {
public:
    // Raises storage::StoreError, or storage::StoreOffline when the master cannot be reached.
    static RemoteLoginResult login(const QString& address, const QString& name, const QString& pwd);
};

} // namespace lan

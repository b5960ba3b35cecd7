#pragma once
// The local accounts of this computer and the steps of a local login or of a
// new local account, without any window: the registry, the choice of the
// ledger, the hand-over of the older shared folder and the current account.
// The login window asks for the fields, checks their form and shows what
// these steps answer.

#include "storage/auth.h"
#include "storage/registry.h"
#include "storage/store_error.h"

#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace mainwin {

inline constexpr const char* TITLE_LOGIN_FAIL = "登录不了";
inline constexpr const char* TITLE_CREATE_FAIL = "建不了";

// A login that went through, or the warning that stopped it.
struct LocalLogin {
    std::optional<storage::Session> session;
    std::shared_ptr<storage::DataStore> store;
    QString title;
    QString text;
    // Set when the account's ledger could not be read as a database: the name
    // it was moved aside to (never deleted) and SQLite's words for the damage.
    // The account then has a new, empty ledger, ready for a rebuild from the
    // snapshots.
    QString damaged_aside;
    QString damage;
    bool ok() const { return session.has_value(); }
};

// The local accounts as the login window lists them. A computer used only to
// reach a master keeps no ledger, so nothing is opened (and thus made) unless
// a registry or a ledger is already there; a registry that cannot be read
// lists none. A damaged registry is set aside and rebuilt; `aside` then gets
// the name it was moved to.
std::vector<storage::AccountListRow> local_accounts(QString* aside = nullptr);

// A registered account (the name exact, letter case counting) with its
// password: its ledger and attachment root become current. A ledger that
// cannot be read as a database is moved aside and replaced by a new one whose
// master row carries the registry's hash, unless set_aside_damaged is false:
// then the login is refused and nothing changes. A wrong password never
// reaches the ledger.
LocalLogin login_local(const QString& name, const QString& pwd, bool set_aside_damaged = true);
// Registers a new account with a ledger and an attachment root of its own and
// logs it in; `pwd` has passed the password rule.
LocalLogin create_local_account(const QString& name, const QString& pwd);

} // namespace mainwin

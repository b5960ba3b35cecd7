#pragma once
// The login request to a master and what its reply must hold.

#include "lan/remote_http.h"

namespace lan::remote {

// POST "/api/login"; the name and the password travel in this body only, never in a log or a message.
Exchange login_exchange(const QString& server, const QString& name, const QString& pwd);
// The object a successful login answers.
ordered_json login_reply(const Exchange& got);
QString token_of(const ordered_json& reply);
// The identity of the master's ledger the reply names; none from an older
// master, or for a text of another shape.
std::optional<QString> ledger_of(const ordered_json& reply);

} // namespace lan::remote

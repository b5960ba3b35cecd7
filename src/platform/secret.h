#pragma once
// Protection of small secrets (remembered passwords) for the current OS user:
// AES-256-GCM under a random key kept in a file that only this user can read,
// in the user's config folder and never in the program folder, so a copied
// installation or another user cannot read them back.
//
// The key folder (made 0700) is trusted only when it is this user's and nobody
// else can write into it; the key file only when it is a regular file (no link)
// of this user, 0600 or stricter, 32 bytes long. A key that others could read,
// or a damaged one, is never used: the next protect replaces it by a fresh one
// (what it protected reads as nothing). Anything else (another owner, a link,
// a folder) is left untouched and protect gives nothing.

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

// 12-byte nonce || ciphertext || 16-byte tag. Nothing when no trusted key can
// be read or made.
std::optional<QByteArray> protect(const QByteArray& plain);

// The plain bytes back; nothing for a missing or untrusted key, a blob made
// under another key, and a truncated or altered blob.
std::optional<QByteArray> unprotect(const QByteArray& blob);

// Where the key lives: "<config folder>/Tovalen/secret.key".
QString secret_key_file();

} // namespace platform

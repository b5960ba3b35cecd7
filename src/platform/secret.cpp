/*
 * Encrypts and decrypts small byte strings under a key file that belongs to one user. Both
 * directions first open the key folder and reach the key file relative to that descriptor, so the
 * folder that passed the checks is the one used. protect lets read_key classify the key file, has
 * make_key create or replace it where that is allowed, and passes the key to seal. unprotect
 * creates nothing and reaches open_sealed only with a key that read Ok. Failures come back as an
 * empty optional.
 */
#include "platform/secret.h"

#include "platform/fd.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr const char* KEY_DIR = "Tovalen";
constexpr const char* KEY_NAME = "secret.key";
constexpr int KEY_LEN = 32;
constexpr int NONCE_LEN = 12;
constexpr int TAG_LEN = 16;

// Holds the key for one call. Copying is deleted so that the wipe in the destructor covers the
// only instance; OPENSSL_cleanse is used because a plain memset before destruction may be
// optimised away.
struct Key {
    std::array<unsigned char, KEY_LEN> bytes {};
    Key() = default;
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ~Key() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

QString key_dir_path()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    if (base.isEmpty())
        return QString();
    return QDir(base).filePath(QString::fromLatin1(KEY_DIR));
}

// The key folder, opened without following a link. It is trusted only when it
// is a folder of this user that nobody else can write into: otherwise another
// user could swap the key file for one they know.
Fd open_key_dir(bool create)
{
    const QString dir = key_dir_path();
    if (dir.isEmpty())
        return Fd();
    const QByteArray path = QFile::encodeName(dir);
    if (create) {
        // mkpath makes only the parents; the last folder comes from mkdir so that it starts at
        // 0700. The mkdir result is ignored because an existing folder is normal, and the checks
        // below judge whatever is there.
        QDir().mkpath(QFileInfo(dir).path());
        ::mkdir(path.constData(), 0700);
    }
    Fd fd(::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.ok())
        return Fd();
    // Checked on the open descriptor, not the path, so the folder cannot be swapped between check
    // and use. Mode 0755 passes, 0775 does not.
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()
        || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return Fd();
    return fd;
}

enum class KeyState {
    Ok,
    Missing,
    Replaceable, // our own regular file, but readable by others or damaged
    Foreign, // someone else's, a link or not a file: never used, never touched
};

KeyState read_key(int dir_fd, Key& key)
{
    // O_NONBLOCK keeps the open from hanging when a FIFO sits at this name. A link fails to open
    // with an error other than ENOENT and so counts as Foreign.
    Fd fd(::openat(dir_fd, KEY_NAME, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.ok())
        return errno == ENOENT ? KeyState::Missing : KeyState::Foreign;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return KeyState::Foreign;
    // Ownership is settled by now, so what is left is repairable: 0640 or a 31-byte file gives
    // Replaceable, while 0400 with 32 bytes goes on to be read.
    if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0 || st.st_size != KEY_LEN)
        return KeyState::Replaceable;
    const auto got = read_full(fd.get(), key.bytes.data(), key.bytes.size());
    return got && *got == key.bytes.size() ? KeyState::Ok : KeyState::Replaceable;
}

// A fresh key is written under a temporary name with mode 0600 and only then
// put in place, so no reader ever sees a short key file. A missing key is
// linked in (a key another process made meanwhile wins); a replaceable one is
// renamed over.
bool make_key(int dir_fd, bool replace, Key& key)
{
    if (RAND_bytes(key.bytes.data(), KEY_LEN) != 1)
        return false;
    // Eight random bytes become 16 hex digits in the temporary name, and O_EXCL makes the open
    // fail should that name exist already.
    std::array<unsigned char, 8> tag {};
    if (RAND_bytes(tag.data(), int(tag.size())) != 1)
        return false;
    const QByteArray tmp = QByteArray(KEY_NAME) + ".tmp-"
        + QByteArray(reinterpret_cast<const char*>(tag.data()), int(tag.size())).toHex();
    bool written = false;
    {
        Fd fd(::openat(dir_fd, tmp.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.ok())
            return false;
        // The umask can strip bits from the mode given to openat, so fchmod sets it exactly. The
        // fsync comes before the link or rename, so the final name is not given to data still
        // waiting to be written.
        written = ::fchmod(fd.get(), 0600) == 0 && write_all(fd.get(), key.bytes.data(), key.bytes.size())
            && ::fsync(fd.get()) == 0;
    }
    if (!written) {
        ::unlinkat(dir_fd, tmp.constData(), 0);
        return false;
    }
    if (replace) {
        if (::renameat(dir_fd, tmp.constData(), dir_fd, KEY_NAME) != 0) {
            ::unlinkat(dir_fd, tmp.constData(), 0);
            return false;
        }
        return true;
    }
    // linkat fails on an existing name where a rename would overwrite it. The temporary name goes
    // either way; after a successful link the file lives on under KEY_NAME.
    const bool linked = ::linkat(dir_fd, tmp.constData(), dir_fd, KEY_NAME, 0) == 0;
    ::unlinkat(dir_fd, tmp.constData(), 0);
    if (linked)
        return true;
    // When another process was first, its key overwrites the bytes generated above, so both seal
    // under the same key.
    return errno == EEXIST && read_key(dir_fd, key) == KeyState::Ok;
}

// Writes nonce, ciphertext and tag into one buffer sized up front: 5 plain bytes give 12 + 5 + 16
// = 33.
std::optional<QByteArray> seal(const Key& key, const QByteArray& plain)
{
    // Keeps the total within int, the length type of the EVP calls.
    if (plain.size() > INT_MAX - NONCE_LEN - TAG_LEN)
        return std::nullopt;
    QByteArray blob(NONCE_LEN + plain.size() + TAG_LEN, '\0');
    auto* out = reinterpret_cast<unsigned char*>(blob.data());
    // GCM loses its protection when a nonce repeats under one key, so each call draws a new one.
    if (RAND_bytes(out, NONCE_LEN) != 1)
        return std::nullopt;
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    int tail = 0;
    // The order matters: cipher first, then nonce length, then key and nonce. The tag can be
    // fetched only after the final step.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_LEN, nullptr) != 1
        || EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), out) != 1
        || EVP_EncryptUpdate(ctx.get(), out + NONCE_LEN, &len,
                             reinterpret_cast<const unsigned char*>(plain.constData()), int(plain.size()))
            != 1
        || EVP_EncryptFinal_ex(ctx.get(), out + NONCE_LEN + len, &tail) != 1
        || len + tail != plain.size()
        || EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_LEN, out + NONCE_LEN + plain.size()) != 1)
        return std::nullopt;
    return blob;
}

std::optional<QByteArray> open_sealed(const Key& key, const QByteArray& blob)
{
    // An empty plain text seals to exactly 28 bytes, so anything shorter cannot be a blob.
    if (blob.size() < NONCE_LEN + TAG_LEN)
        return std::nullopt;
    const auto* in = reinterpret_cast<const unsigned char*>(blob.constData());
    const int ct_len = int(blob.size()) - NONCE_LEN - TAG_LEN;
    QByteArray plain(ct_len, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    std::array<unsigned char, TAG_LEN> tag {};
    std::copy(in + NONCE_LEN + ct_len, in + NONCE_LEN + ct_len + TAG_LEN, tag.begin());
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    int len = 0;
    int tail = 0;
    // DecryptUpdate already writes plain bytes before anything is verified; only DecryptFinal_ex
    // compares the tag, which must be set before it.
    const bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, NONCE_LEN, nullptr) == 1
        && EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), in) == 1
        && EVP_DecryptUpdate(ctx.get(), out, &len, in + NONCE_LEN, ct_len) == 1
        && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_LEN, tag.data()) == 1
        && EVP_DecryptFinal_ex(ctx.get(), out + len, &tail) == 1 && len + tail == ct_len;
    if (!ok) {
        // These bytes failed authentication or were only partly processed, so they are wiped
        // before the buffer is released.
        OPENSSL_cleanse(plain.data(), std::size_t(plain.size()));
        return std::nullopt;
    }
    return plain;
}

} // namespace

QString secret_key_file()
{
    const QString dir = key_dir_path();
    return dir.isEmpty() ? QString() : QDir(dir).filePath(QString::fromLatin1(KEY_NAME));
}

std::optional<QByteArray> protect(const QByteArray& plain)
{
    const Fd dir = open_key_dir(true);
    if (!dir.ok())
        return std::nullopt;
    Key key;
    // Every case that leaves this switch by break has filled key; the others return.
    switch (read_key(dir.get(), key)) {
    case KeyState::Ok:
        break;
    case KeyState::Missing:
        if (!make_key(dir.get(), false, key))
            return std::nullopt;
        break;
    case KeyState::Replaceable:
        // Our own key that others could read is no secret any more: a fresh
        // one protects from now on (what the old one protected is asked again).
        if (!make_key(dir.get(), true, key))
            return std::nullopt;
        break;
    case KeyState::Foreign:
        return std::nullopt;
    }
    return seal(key, plain);
}

std::optional<QByteArray> unprotect(const QByteArray& blob)
{
    const Fd dir = open_key_dir(false);
    if (!dir.ok())
        return std::nullopt;
    Key key;
    // A Replaceable key is refused here too and left in place, since only protect makes new ones.
    if (read_key(dir.get(), key) != KeyState::Ok)
        return std::nullopt;
    return open_sealed(key, blob);
}

} // namespace platform

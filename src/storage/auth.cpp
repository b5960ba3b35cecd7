/*
 * Turns permissions, readable sheets and passwords into the texts stored for them, reads those
 * texts back, and answers what a login may do. The list readers drop pieces they do not recognise
 * instead of failing. hash_password writes the algorithm, iteration count and salt beside the
 * digest, and verify_password takes count and salt from that text to derive the digest again. A
 * Session is built from sets already read: its constructor widens a master's rights, and the can
 * and can_sheet checks then answer from its fields.
 */
#include "storage/auth.h"

#include "platform/secret.h"
#include "storage/value.h"

#include <QStringList>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace storage {

namespace {

// Used for new hashes only, since each stored text carries its own count: raising this leaves
// older hashes verifiable. It must stay within ITER_MAX, or read_iterations would refuse every new
// hash.
constexpr int HASH_ITERATIONS = 120000;
// Counts read from a stored text beyond this are refused: a damaged or planted
// hash must not hold a login (or the LAN service) for minutes.
constexpr int ITER_MAX = 5000000;
constexpr int SALT_LEN = 16;
// Bytes, so 64 hex digits in the stored text; verify_password refuses any other length, and a
// change here would shut out the hashes already stored.
constexpr int DIGEST_LEN = 32;
constexpr const char* HASH_ALGO = "sha256";

bool known_perm(const QString& key)
{
    for (const char* k : ALL_PERMS) {
        if (key == QLatin1String(k))
            return true;
    }
    return false;
}

PermSet all_perms()
{
    PermSet out;
    for (const char* k : ALL_PERMS)
        out.insert(QString::fromLatin1(k));
    return out;
}

enum class NameFault { None, Space, Control };

// Invisible characters (controls, zero-width and direction marks, unpaired
// surrogates) would make a second account that looks like the first one.
NameFault name_fault(const QString& name)
{
    // A control fault is only remembered while the scan goes on, but a space returns at once: a
    // name with both is reported for its space.
    NameFault fault = NameFault::None;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        char32_t cp = c.unicode();
        // A proper surrogate pair is judged as one code point, and its low half is skipped;
        // otherwise the next round would take that half for an unpaired one.
        if (c.isHighSurrogate() && i + 1 < name.size() && name.at(i + 1).isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(c, name.at(i + 1));
            ++i;
        } else if (c.isSurrogate()) {
            fault = NameFault::Control;
            continue;
        }
        if (QChar::isSpace(cp))
            return NameFault::Space;
        const QChar::Category cat = QChar::category(cp);
        if (cat == QChar::Other_Control || cat == QChar::Other_Format)
            fault = NameFault::Control;
    }
    return fault;
}

// Needed before QByteArray::fromHex, which skips bad characters instead of failing. An empty text
// passes, so load_secret tests for that itself.
bool is_hex(QStringView text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!((u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F')))
            return false;
    }
    return text.size() % 2 == 0;
}

std::optional<int> read_iterations(QStringView text)
{
    // Seven digits give at most 9999999, so the sum below cannot overflow an int before the range
    // check.
    if (text.isEmpty() || text.size() > 7)
        return std::nullopt;
    int n = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        n = n * 10 + (c.unicode() - u'0');
    }
    if (n < 1 || n > ITER_MAX)
        return std::nullopt;
    return n;
}

std::optional<QByteArray> pbkdf2(const QString& pwd, const QByteArray& salt, int iterations)
{
    const QByteArray pass = pwd.toUtf8();
    QByteArray out(DIGEST_LEN, '\0');
    if (PKCS5_PBKDF2_HMAC(pass.constData(), int(pass.size()), reinterpret_cast<const unsigned char*>(salt.constData()),
                          int(salt.size()), iterations, EVP_sha256(), DIGEST_LEN,
                          reinterpret_cast<unsigned char*>(out.data()))
        != 1)
        return std::nullopt;
    return out;
}

} // namespace

// Goes through PERM_LABELS rather than the set, so the order is the table's and unknown keys fall
// out: del_row and sheet_add give "sheet_add,del_row".
QString perms_to_text(const PermSet& perms)
{
    QStringList keys;
    for (const PermLabel& p : PERM_LABELS) {
        const QString key = QString::fromLatin1(p.key);
        if (perms.count(key))
            keys << key;
    }
    return keys.join(u',');
}

PermSet perms_from_text(const QString& text, const QString& role)
{
    // A damaged stored value must never lock a master out.
    if (role == QLatin1String(ROLE_MASTER))
        return all_perms();
    // The set merges repeats, and an empty text splits into one empty piece that matches no key,
    // so it grants nothing.
    PermSet out;
    for (const QString& piece : text.split(u',')) {
        const QString key = piece.trimmed();
        if (known_perm(key))
            out.insert(key);
    }
    return out;
}

// Ids come out ascending, as the set holds them: 12 and 3 give "3,12". An empty set gives an empty
// text, which reads back as the empty set.
QString sheets_to_text(const SheetSet& sheet_ids)
{
    QStringList ids;
    for (const qint64 id : sheet_ids)
        ids << QString::number(id);
    return ids.join(u',');
}

SheetSet sheets_from_text(const QString& text)
{
    SheetSet out;
    for (const QString& piece : text.split(u',')) {
        bool ok = false;
        const qint64 id = piece.trimmed().toLongLong(&ok);
        if (ok)
            out.insert(id);
    }
    return out;
}

// Trims first, so blanks around the name are no fault and only inner ones are reported. The caller
// must go on with the returned name, not the one it passed in.
std::pair<QString, QString> check_username(const QString& name)
{
    const QString n = name.trimmed();
    if (n.isEmpty())
        return { QString(), QStringLiteral("请填用户名") };
    if (code_points(n) > NAME_MAX)
        return { QString(), QStringLiteral("用户名最多 20 个字") };
    switch (name_fault(n)) {
    case NameFault::Space:
        return { QString(), QStringLiteral("用户名中间不能有空格") };
    case NameFault::Control:
        return { QString(), QStringLiteral("用户名里不能有看不见的控制字符") };
    case NameFault::None:
        break;
    }
    return { n, QString() };
}

// Nothing is trimmed: blanks at either end belong to the password and count towards its length.
std::pair<QString, QString> check_password(const QString& pwd)
{
    const int len = code_points(pwd);
    if (len < PWD_MIN)
        return { QString(), QStringLiteral("密码至少要 4 位") };
    if (len > PWD_MAX)
        return { QString(), QStringLiteral("密码最多 32 位") };
    return { pwd, QString() };
}

QString hash_password(const QString& pwd)
{
    QByteArray salt(SALT_LEN, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), SALT_LEN) != 1)
        return QString(); // never verifies: no hash without a real salt
    const auto digest = pbkdf2(pwd, salt, HASH_ITERATIONS);
    if (!digest)
        return QString();
    // Four parts joined by "$": sha256, 120000, 32 hex digits of salt, 64 of digest.
    // verify_password splits on the same sign, which no part can contain.
    return QLatin1String(HASH_ALGO) + u'$' + QString::number(HASH_ITERATIONS) + u'$' + QString::fromLatin1(salt.toHex()) + u'$'
        + QString::fromLatin1(digest->toHex());
}

bool verify_password(const QString& pwd, const QString& stored)
{
    const QStringList parts = stored.split(u'$');
    if (parts.size() != 4 || parts[0] != QLatin1String(HASH_ALGO))
        return false;
    const auto iterations = read_iterations(parts[1]);
    if (!iterations || !is_hex(parts[2]) || parts[3].size() != DIGEST_LEN * 2)
        return false;
    const auto digest = pbkdf2(pwd, QByteArray::fromHex(parts[2].toLatin1()), *iterations);
    if (!digest)
        return false;
    // CRYPTO_memcmp takes the same time wherever the bytes differ, but reads the given length from
    // both sides, so the sizes are compared first. toHex writes lower case, so a digest stored in
    // upper case does not match.
    const QByteArray mine = digest->toHex();
    const QByteArray theirs = parts[3].toUtf8();
    return theirs.size() == mine.size() && CRYPTO_memcmp(mine.constData(), theirs.constData(), mine.size()) == 0;
}

Session::Session(const QString& name, const QString& role, const PermSet& perms, const QString& token,
                 const QString& server, const SheetSet& sheets)
    : name(name)
    , role(role)
    , perms(perms)
    , token(token)
    , server(server)
    , sheets(sheets)
{
    // In this body the plain names mean the parameters, hence this->. Whatever a master was given
    // is replaced by all permissions and an empty sheet list.
    if (is_master()) {
        this->perms = all_perms();
        this->sheets.clear();
    }
}

bool Session::is_master() const
{
    return role == QLatin1String(ROLE_MASTER);
}

bool Session::can(const QString& perm) const
{
    return is_master() || perms.count(perm) > 0;
}

bool Session::can_sheet(qint64 sheet_id) const
{
    return is_master() || sheets.empty() || sheets.count(sheet_id) > 0;
}

bool Session::can_sheet(const QString& sheet_id) const
{
    // The text is parsed only when there is a list to check it against; a master or an
    // unrestricted login gets true for any text.
    if (is_master() || sheets.empty())
        return true;
    bool ok = false;
    const qint64 id = sheet_id.trimmed().toLongLong(&ok);
    return ok && sheets.count(id) > 0;
}

// The protected bytes are stored as hex digits, so they fit wherever a text does. An empty
// password is not protected at all, and load_secret gives an empty text for it too.
QString save_secret(const QString& text)
{
    if (text.isEmpty())
        return QString();
    const auto blob = platform::protect(text.toUtf8());
    if (!blob)
        return QString();
    return QString::fromLatin1(blob->toHex());
}

QString load_secret(const QString& text)
{
    const QString hex = text.trimmed();
    if (hex.isEmpty() || !is_hex(hex))
        return QString();
    const auto plain = platform::unprotect(QByteArray::fromHex(hex.toLatin1()));
    if (!plain || plain->isEmpty())
        return QString();
    return decode_utf8(*plain).value_or(QString());
}

} // namespace storage

/*
 * Turns a quote document into icon files: it picks a short text and a colour from the document's
 * fields, paints them at several sizes and stores the result under a name built from folder, text
 * and colour. doc_icon_file drives this and takes files already present under that name as
 * finished, so new inputs lead to a new name and a new drawing. Errors on the way are caught and
 * logged there; when it returns an empty path, doc_or_brand_icon falls back to the brand icon.
 * prune_icons later recognises a document's files by the folder part of their names.
 */
#include "quote/doc_icons.h"

#include "platform/replace_file.h"
#include "quote/quote_store.h"
#include "storage/paths.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <exception>

namespace quote {

namespace {

const QString ICO_SUFFIX = QStringLiteral(".ico");
const QString PNG_SUFFIX = QStringLiteral(".png");
// An icon younger than this may belong to a folder that is being renamed.
constexpr qint64 PRUNE_GRACE_MS = 10'000;

QString field_text(const storage::ordered_json& doc, const char* key)
{
    if (!doc.is_object() || !doc.contains(key))
        return QString();
    return storage::from_json_string(doc[key]);
}

// Characters, not UTF-16 units: a name may hold characters beyond the BMP.
QList<QString> code_points(const QString& text)
{
    QList<QString> out;
    for (const char32_t c : text.toUcs4())
        out.append(QString::fromUcs4(&c, 1));
    return out;
}

QString first_chars(const QString& text, int n)
{
    const QList<QString> chars = code_points(text);
    QString out;
    for (qsizetype i = 0; i < std::min<qsizetype>(n, chars.size()); ++i)
        out += chars[i];
    return out;
}

int round_even(double value)
{
    return int(std::nearbyint(value)); // the default rounding mode sends halves to the even neighbour
}

QByteArray png_bytes(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.convertToFormat(QImage::Format_ARGB32).save(&buffer, "PNG");
    return bytes;
}

// A complete file or none, moved over the old one: a launcher reading the
// icon meanwhile finds the old picture or the new one.
void write_whole(const QString& path, const QByteArray& bytes)
{
    platform::ReplaceOptions options;
    options.temp_name = QFileInfo(path).fileName() + QStringLiteral(".tmp");
    const platform::ReplaceResult written = platform::replace_file(path, bytes, options);
    // Both failures become exceptions for doc_icon_file to catch; a failed PNG thus also keeps the
    // ".ico" after it from being written.
    if (written.failure == platform::ReplaceResult::Failure::Write)
        throw std::runtime_error("cannot write " + written.temp.toStdString());
    if (written.failure == platform::ReplaceResult::Failure::Rename)
        throw std::runtime_error("cannot move " + written.temp.toStdString() + " into place");
}

QFont icon_font(int pixels)
{
    QFont font;
    // The Windows family is missing here; the CJK fall-back draws the same text.
    font.setFamilies({ QString::fromUtf8(FONT_NAME), QStringLiteral("Noto Sans CJK SC") });
    font.setBold(true);
    font.setHintingPreference(QFont::PreferFullHinting);
    font.setPixelSize(pixels);
    return font;
}

} // namespace

QString doc_icon_text(const storage::ordered_json& doc)
{
    // A field holding only spaces counts as empty, and the next one is tried.
    for (const char* key : { "owner", "customer", "car_plate" }) {
        const QString value = field_text(doc, key).trimmed();
        if (!value.isEmpty())
            return first_chars(value, ICON_TEXT_MAX);
    }
    // The last one or two digits, even when more digits precede them.
    static const QRegularExpression day(QStringLiteral("([0-9]{1,2})\\s*$"));
    // "2024-05-17" gives "17" and "2024-5-7" gives "7"; spaces may follow the digits, any other
    // ending leads to the fixed text.
    const auto m = day.match(field_text(doc, "date"));
    if (m.hasMatch())
        return m.captured(1);
    return QStringLiteral("报价");
}

bool is_new_energy(const storage::ordered_json& doc)
{
    const QString model = field_text(doc, "car_model");
    return std::any_of(EV_WORDS.begin(), EV_WORDS.end(),
                       [&model](const char* word) { return model.contains(QString::fromUtf8(word)); });
}

QString icon_dir()
{
    const QString root = quote_root();
    return root.isEmpty() ? QString() : QDir(root).filePath(QString::fromUtf8(ICON_DIR_NAME));
}

QString icon_file()
{
    const QString root = quote_root();
    QStringList candidates;
    if (!root.isEmpty())
        candidates << QDir(root).filePath(QStringLiteral("Pendrast.ico")) << QDir(root).filePath(QStringLiteral("Pendrast.png"));
    candidates << storage::app_file(QStringLiteral("图标.ico")) << storage::app_file(QStringLiteral("图标.png"));
    for (const QString& path : candidates) {
        if (QFileInfo(path).isFile())
            return path;
    }
    return QString();
}

QString doc_or_brand_icon(const QString& doc_path)
{
    const QString drawn = doc_icon_file(doc_path);
    return drawn.isEmpty() ? icon_file() : drawn;
}

QString launcher_icon(const QString& icon)
{
    // The suffix is cut by length, so "A.ICO" also leads to "A.png"; an ".ico" with no PNG beside
    // it comes back unchanged.
    if (icon.endsWith(ICO_SUFFIX, Qt::CaseInsensitive)) {
        const QString png = icon.chopped(ICO_SUFFIX.size()) + PNG_SUFFIX;
        if (QFileInfo(png).isFile())
            return png;
    }
    return icon;
}

namespace detail {

QImage _draw_doc_icon(const QString& text, int side, bool ev)
{
    const QString trimmed = text.trimmed();
    const QList<QString> chars = code_points(trimmed);
    QStringList lines;
    if (chars.isEmpty()) {
        lines << QStringLiteral("单");
    } else if (side >= ICON_TEXT_SMALL) {
        // Seven characters become lines of 3, 3 and 1, and nothing is taken after the third line.
        // Sides below ICON_TEXT_SMALL get the first character alone.
        for (qsizetype i = 0; i < chars.size() && lines.size() < 3; i += ICON_LINE_MAX) {
            QString line;
            for (qsizetype j = i; j < std::min<qsizetype>(i + ICON_LINE_MAX, chars.size()); ++j)
                line += chars[j];
            lines << line;
        }
    } else {
        lines << chars.first();
    }

    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);

    QPainterPath square;
    // The outline is centred on this path, so the half-pixel inset keeps a 1-pixel pen inside the
    // image: at side 16 it covers 0 to 1.
    square.addRoundedRect(QRectF(0.5, 0.5, side - 1, side - 1), side * 0.22, side * 0.22);
    if (ev) {
        p.fillPath(square, QColor(QString::fromLatin1(ICON_EV_BG)));
    } else {
        QLinearGradient gradient(0, 0, 0, side);
        gradient.setColorAt(0, QColor(QString::fromLatin1(ICON_TOP)));
        gradient.setColorAt(1, QColor(QString::fromLatin1(ICON_BOTTOM)));
        p.fillPath(square, gradient);
    }
    p.setPen(QPen(QColor(255, 255, 255, 95), std::max(1.0, side * 0.022)));
    p.setBrush(Qt::NoBrush);
    p.drawPath(square);

    // Starting sizes by line count, as shares of the side. The loop below only shrinks them, so
    // they are upper limits too; one character at side 16 starts at int(11.52) = 11.
    double start = side * 0.32;
    if (lines.size() == 1)
        start = side * (code_points(lines.first()).size() == 1 ? 0.72 : 0.54);
    else if (lines.size() == 2)
        start = side * 0.42;
    int size = std::max(6, int(start));
    auto pitch_of = [](int s) { return std::max(1, round_even(s * 1.06)); };
    auto block_of = [&](int s) { return pitch_of(s) * (int(lines.size()) - 1) + s; };
    // Shrinks by one pixel until width and height both fit in ICON_FILL of the side. Three lines
    // at side 256 start at 81 and may be 230.4 high: at 74 the pitch is 78 and the block 2 * 78 +
    // 74 = 230, the first height that fits. At 6 it stops, whether the text fits or not.
    while (size > 6) {
        const QFontMetricsF metrics(icon_font(size));
        double widest = 0;
        for (const QString& line : lines)
            widest = std::max(widest, metrics.horizontalAdvance(line));
        if (widest <= side * ICON_FILL && block_of(size) <= side * ICON_FILL)
            break;
        --size;
    }

    p.setFont(icon_font(size));
    const int pitch = pitch_of(size);
    const int top = round_even((side - block_of(size)) / 2.0);
    const int drop = std::max(1, int(side * 0.02));
    for (int i = 0; i < int(lines.size()); ++i) {
        const QRectF box(0, top + i * pitch, side, pitch);
        // The shadow is drawn first so that the white text covers it. It lies 5 pixels lower at
        // side 256 and 2 at 128.
        if (side >= 128) {
            p.setPen(QColor(0, 0, 0, 80));
            p.drawText(box.translated(0, drop), Qt::AlignCenter, lines[i]);
        }
        p.setPen(QColor(255, 255, 255));
        p.drawText(box, Qt::AlignCenter, lines[i]);
    }
    p.end();
    return image;
}

} // namespace detail

namespace {

// The ICO container around PNG images, in the order given.
QByteArray _ico_bytes(const QList<QByteArray>& pngs, const QList<int>& sides)
{
    QByteArray out;
    auto put16 = [&out](quint16 v) { v = qToLittleEndian(v); out.append(reinterpret_cast<const char*>(&v), 2); };
    auto put32 = [&out](quint32 v) { v = qToLittleEndian(v); out.append(reinterpret_cast<const char*>(&v), 4); };
    const auto count = quint16(pngs.size());
    put16(0);
    put16(1);
    put16(count);
    // Picture data starts after the 6-byte header and a 16-byte entry per image: with seven images
    // at 6 + 16 * 7 = 118. The offsets hold only while the data is appended in the order of the
    // entries.
    quint32 offset = 6 + 16 * quint32(count);
    for (qsizetype i = 0; i < pngs.size(); ++i) {
        // One byte cannot hold 256, so the format writes that side as 0; 128 stays 128.
        const auto dim = char(sides[i] % 256);
        out.append(dim).append(dim).append('\0').append('\0');
        put16(1);
        put16(32);
        put32(quint32(pngs[i].size()));
        put32(offset);
        offset += quint32(pngs[i].size());
    }
    for (const QByteArray& png : pngs)
        out += png;
    return out;
}

// "<folder>.<tag>.ico", the tag naming the style, text and colour.
QString _icon_file_name(const QString& folder, const QString& text, bool ev)
{
    // The style tag belongs to the key: when the drawing code changes, the tag must change too, or
    // files drawn the old way are still taken as finished.
    QString key = QString::fromLatin1(ICON_STYLE_TAG) + u'|' + text;
    if (ev)
        key += QStringLiteral("|ev-solid");
    const QByteArray tag = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Md5).toHex().left(8);
    // prune_icons compares against safe_filename of the folder, so the name must begin with
    // exactly that.
    return safe_filename(folder) + u'.' + QString::fromLatin1(tag) + ICO_SUFFIX;
}

} // namespace

QString doc_icon_file(const QString& doc_path)
{
    const QString folder = QFileInfo(doc_path).fileName();
    const QString dir = icon_dir();
    if (folder.isEmpty() || dir.isEmpty())
        return QString();
    // Declared outside the try block so that after an error an ".ico" that is already there can
    // still be returned.
    QString path;
    try {
        const QuoteDocument doc = load_doc(doc_path);
        const QString text = doc_icon_text(doc);
        const bool ev = is_new_energy(doc);
        path = QDir(dir).filePath(_icon_file_name(folder, text, ev));
        const QString png = path.chopped(ICO_SUFFIX.size()) + PNG_SUFFIX;
        // Both files must exist; one left alone by a failed write makes both be drawn again.
        if (QFileInfo::exists(path) && QFileInfo::exists(png))
            return path;

        // The order of ICON_SIZES matters here: its first entry, 256, also becomes the separate
        // PNG.
        QList<QByteArray> images;
        QList<int> sides;
        for (const int side : ICON_SIZES) {
            images << png_bytes(detail::_draw_doc_icon(text, side, ev));
            sides << side;
        }
        if (!QDir().mkpath(dir))
            throw std::runtime_error("cannot create " + dir.toStdString());
        // Launchers here show PNG; the ".ico" is what the document's icon is known by.
        write_whole(png, images.first());
        write_whole(path, _ico_bytes(images, sides));
        return path;
    } catch (const std::exception& e) {
        log_error(QStringLiteral("画单据图标 ") + doc_path, e);
    } catch (...) {
        log_error(QStringLiteral("画单据图标 ") + doc_path);
    }
    // An error before the name was known, such as one while loading the document, leaves the path
    // empty.
    return !path.isEmpty() && QFileInfo::exists(path) ? path : QString();
}

void prune_icons()
{
    const QDir dir(icon_dir());
    // The string is tested as well, because QDir takes an empty path as the current directory, and
    // icons there would then be deleted.
    if (icon_dir().isEmpty() || !dir.exists())
        return;
    const QStringList docs = list_doc_names();
    // With no names to compare against, every icon past the grace time would count as an orphan
    // and be deleted.
    if (docs.isEmpty())
        return;
    QStringList kept;
    for (const QString& name : docs)
        kept << safe_filename(name);
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System);
    const QDateTime now = QDateTime::currentDateTime();
    for (const QFileInfo& file : files) {
        const QString name = file.fileName();
        QString stem;
        if (name.endsWith(ICO_SUFFIX, Qt::CaseInsensitive) || name.endsWith(PNG_SUFFIX, Qt::CaseInsensitive))
            stem = name.chopped(4);
        else
            continue;
        // The dot closes the folder name, so document "A" does not keep "AB.1234abcd.ico". Files
        // with an earlier tag stay as long as their document is listed.
        const bool ours = std::any_of(kept.begin(), kept.end(), [&stem](const QString& k) {
            return stem == k || stem.startsWith(k + u'.');
        });
        // A modification time ahead of the clock gives a negative age, which keeps the file too.
        if (ours || file.lastModified().msecsTo(now) < PRUNE_GRACE_MS)
            continue;
        QFile::remove(file.absoluteFilePath());
    }
}

} // namespace quote

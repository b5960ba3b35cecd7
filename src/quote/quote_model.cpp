/*
 * Presents a quote document's rows as an editable Qt table and paints their pictures. An edit goes
 * through setData, which normalises amounts, recomputes the derived money fields, signals the row
 * and then runs the change callback. The delegate draws the picture column from thumbnails in one
 * shared cache: small files are decoded during painting, large ones on loader threads, whose
 * results are posted back to the loader's own thread to fill the cache and trigger a repaint.
 * Structural changes must stay between Qt's begin and end calls so that views keep valid indexes.
 */
#include "quote/quote_model.h"

#include "quote/quote_view.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <cstring>

namespace quote {

namespace {

QString u8(const char* text)
{
    return QString::fromUtf8(text);
}

bool in_list(const QString& key, const auto& list)
{
    return std::any_of(list.begin(), list.end(), [&](const char* k) { return key == QLatin1String(k); });
}

const char* NUM_TIP = "按住上下拖：调整行顺序；右键：已成单 / 颜色 / 删行";
const char* NET_TIP = "净费 = 报价 − 客户结算（自动算，不能手输）";
const char* PROFIT_TIP = "利润 = 公司结算 − 客户结算（公司结算空着就留空）";
const char* SHEET_EMPTY_TIP = "把报价截图拖到这一行，图就存进这一行的报价表；双击查看 / 删除";
const char* SHEET_TIP = "共 %1 张：%2%3\n双击查看 / 删除 / 继续添加";
const char* CALC_TIP = "双击打开计算器（%1）";
constexpr int SHEET_TIP_NAMES = 6;
constexpr int SHEET_CACHE_MAX = 300;
// Pictures up to this many pixels decode in well under a millisecond, so
// painting takes them at once; a phone screenshot goes to the loader.
constexpr qint64 DECODE_WHILE_PAINTING_MAX = 512 * 512;

// Scales until both sides cover the target, then cuts out the centre. For a 100 x 100 target, a
// 1000 x 500 image becomes 200 x 100 and is cut from x = 50.
QImage cover(const QImage& image, int width, int height)
{
    const QImage scaled = image.scaled(width, height, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    return scaled.copy((scaled.width() - width) / 2, (scaled.height() - height) / 2, width, height);
}

// Decodes at a reduced size when the format can, so a large photo costs
// little more than its thumbnail.
QImage read_cover(const QString& path, int width, int height)
{
    QImageReader reader(path);
    // Applies the orientation stored in the file, so a photo taken sideways appears upright.
    reader.setAutoTransform(true);
    const QSize full = reader.size();
    if (full.isValid() && reader.supportsOption(QImageIOHandler::ScaledSize)) {
        // Twice the target size leaves detail for the smooth scaling in cover(). For a 100 x 100
        // target, a 4000 x 2000 photo is decoded at 400 x 200.
        const QSize want = full.scaled(width * 2, height * 2, Qt::KeepAspectRatioByExpanding);
        // Only ever reduces; a picture already smaller than this is decoded at its own size.
        if (want.width() < full.width())
            reader.setScaledSize(want);
    }
    const QImage image = reader.read();
    if (image.isNull())
        return image;
    return cover(image, width, height);
}

// Row thumbnails by path and modification time (null for a file that does
// not load), and those the loader is still decoding; GUI thread only.
struct ThumbCache {
    // A null pixmap is a valid entry: it records a failed decode, so a broken file is not read
    // again on every repaint.
    QHash<QString, QPixmap> done;
    // Keeps repaints from queueing a file again while its decode is under way.
    QSet<QString> pending;

    void put(const QString& key, const QPixmap& pixmap)
    {
        // At 300 entries the whole map is dropped rather than single ones; thumbnails still in
        // view are decoded again when next painted.
        if (done.size() >= SHEET_CACHE_MAX)
            done.clear();
        done.insert(key, pixmap);
    }
};

ThumbCache& thumb_cache()
{
    static ThumbCache cache;
    return cache;
}

struct ThumbFile {
    QString path;
    QString key;
};

// Nothing when the row image's file is not there.
std::optional<ThumbFile> thumb_file(const QString& doc_dir, const QuoteAttachment& image)
{
    const QString path = row_image_path(doc_dir, image);
    if (path.isEmpty())
        return std::nullopt;
    const QFileInfo info(path);
    if (!info.isFile())
        return std::nullopt;
    // The time is part of the key, so a changed picture misses its old thumbnail and is read anew.
    // The old entry stays until the map is cleared.
    const QDateTime modified = info.lastModified();
    return ThumbFile { path, path + u'\n' + QString::number(modified.isValid() ? modified.toMSecsSinceEpoch() : 0) };
}

QPixmap pixmap_of(const QImage& image)
{
    return image.isNull() ? QPixmap() : QPixmap::fromImage(image);
}

} // namespace

// Empty for a column before DATA_COL0 or past the last key; callers take that as "no data field
// here".
QString col_key(int view_column)
{
    const int i = view_column - DATA_COL0;
    if (i < 0 || i >= int(COL_KEYS.size()))
        return QString();
    return QLatin1String(COL_KEYS[size_t(i)]);
}

bool is_edit_field(const QString& key)
{
    return in_list(key, EDIT_FIELDS);
}

// ---- QuoteModel

QuoteModel::QuoteModel(const QString& doc_dir, QuoteDocument& document, ChangeCallback on_change, QObject* parent)
    : QAbstractTableModel(parent)
    , folder(doc_dir)
    , doc(document)
    , m_on_change(std::move(on_change))
{
    if (!doc.is_object())
        doc = new_doc();
    // The accessors index doc["rows"] without looking, so it must be an array from here on.
    // Together with delete_row, which keeps the last row, this also means that the table starts
    // with a row and is not emptied by deleting.
    if (!doc.contains("rows") || !doc["rows"].is_array() || doc["rows"].empty())
        doc["rows"] = ordered_json::array({ new_line() });
}

int QuoteModel::rowCount(const QModelIndex& parent) const
{
    // A table has no child rows, so a valid parent, which would be a cell, has none.
    return parent.isValid() ? 0 : int(doc["rows"].size());
}

int QuoteModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : VCOL_LAST + 1;
}

QVariant QuoteModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || section < 0 || section > VCOL_LAST)
        return {};
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    if (role != Qt::DisplayRole)
        return {};
    return section == NUM_COL ? u8(NUM_TITLE) : u8(COLUMNS[size_t(section - DATA_COL0)].title);
}

// Neither overload checks the range; the row must have passed valid_row first.
const QuoteRow& QuoteModel::row_at(int row) const
{
    return doc["rows"][size_t(row)];
}

QuoteRow& QuoteModel::row_at(int row)
{
    return doc["rows"][size_t(row)];
}

// A field the row lacks reads as empty text, the same as a blank cell.
QString QuoteModel::text(int row, const char* key) const
{
    const QuoteRow& r = row_at(row);
    const auto it = r.find(key);
    return it == r.end() ? QString() : value_text(*it);
}

// The pointers lead into the document and hold only until its rows or this row's images change.
// Entries that are no object or have no file name are left out, so positions here can differ from
// those in the array.
std::vector<const QuoteAttachment*> QuoteModel::images(int row) const
{
    std::vector<const QuoteAttachment*> out;
    const QuoteRow& r = row_at(row);
    const auto it = r.find("quote_images");
    if (it == r.end() || !it->is_array())
        return out;
    for (const QuoteAttachment& image : *it) {
        const auto file = image.is_object() ? image.find("file") : image.end();
        if (image.is_object() && file != image.end() && !value_text(*file).isEmpty())
            out.push_back(&image);
    }
    return out;
}

QVariant QuoteModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || !valid_row(index.row()))
        return {};
    const int row = index.row();
    if (role == Qt::TextAlignmentRole)
        return int(Qt::AlignCenter);
    // The number is the row's position plus one, not a stored field, so moving or deleting rows
    // needs no renumbering. It is answered before the key lookup.
    if (index.column() == NUM_COL) {
        switch (role) {
        case Qt::DisplayRole:
            return row + 1;
        case Qt::BackgroundRole:
            return colour_of(C_HANDLE);
        case Qt::ForegroundRole:
            return colour_of(C_SUB);
        case Qt::ToolTipRole:
            return u8(NUM_TIP);
        default:
            return {};
        }
    }
    const QString key = col_key(index.column());
    if (key.isEmpty())
        return {};
    const QuoteRow& r = row_at(row);
    // Gives null for a missing field or one that is no array, so odd data reads as no list.
    const auto list_of = [&](const char* name) -> const ordered_json* {
        const auto it = r.find(name);
        return it != r.end() && it->is_array() ? &*it : nullptr;
    };
    const bool done = r.contains("done") && truthy(r["done"]);

    switch (role) {
    case Qt::DisplayRole:
        if (key == QLatin1String("quote_sheet")) {
            const ordered_json* list = list_of("quote_images");
            const size_t n = list ? list->size() : 0;
            return n ? QString::number(n) + QStringLiteral(" 张") : u8(ROW_IMG_HINT);
        }
        if (key == QLatin1String("done"))
            return done ? QStringLiteral("✓ 已成单") : QString();
        return text(row, COL_KEYS[size_t(index.column() - DATA_COL0)]);
    case Qt::EditRole:
        // Read-only columns such as net and profit offer no edit value, in line with flags().
        if (!is_edit_field(key))
            return {};
        return text(row, COL_KEYS[size_t(index.column() - DATA_COL0)]);
    case Qt::BackgroundRole: {
        const QString bg = cell_bg(row, key);
        // An empty variant means no colour of its own, which leaves the view's normal background.
        return bg.isEmpty() ? QVariant() : QVariant(QColor(bg));
    }
    case Qt::ForegroundRole:
        if (key == QLatin1String("profit")) {
            const auto v = parse_money(text(row, "profit"));
            // Only a profit that parses and is below zero changes colour; blank text falls through
            // to the default.
            if (v && *v < 0)
                return colour_of(C_NEG_FG);
        }
        if (key == QLatin1String("done") && done)
            return colour_of(C_DONE_FG);
        if (key == QLatin1String("quote_sheet"))
            return colour_of(C_SUB);
        return {};
    case Qt::ToolTipRole:
        if (key == QLatin1String("net"))
            return u8(NET_TIP);
        if (key == QLatin1String("profit"))
            return u8(PROFIT_TIP);
        if (key == QLatin1String("discount"))
            return u8(CALC_TIP).arg(QStringLiteral("与客户结算"));
        if (key == QLatin1String("company_discount"))
            return u8(CALC_TIP).arg(QStringLiteral("与公司结算"));
        if (key == QLatin1String("quote_sheet")) {
            const ordered_json* list = list_of("quote_images");
            if (!list || list->empty())
                return u8(SHEET_EMPTY_TIP);
            QStringList names;
            for (const ordered_json& image : *list) {
                if (names.size() == SHEET_TIP_NAMES)
                    break;
                const auto name = image.is_object() ? image.find("name") : image.end();
                names << (image.is_object() && name != image.end() ? value_text(*name) : QString());
            }
            // The count fills %1 first. The two texts then go in with one call, so a "%1" inside a
            // file name is not taken for a placeholder. Eight pictures give the count 8, six names
            // and the " 等" suffix.
            return u8(SHEET_TIP).arg(list->size()).arg(names.join(QStringLiteral("、")),
                                                        list->size() > SHEET_TIP_NAMES ? QStringLiteral(" 等") : QString());
        }
        return {};
    default:
        return {};
    }
}

Qt::ItemFlags QuoteModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsSelectable | Qt::ItemIsEnabled;
    if (is_edit_field(col_key(index.column())))
        f |= Qt::ItemIsEditable;
    return f;
}

bool QuoteModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (role != Qt::EditRole || !index.isValid() || !valid_row(index.row()))
        return false;
    const QString key = col_key(index.column());
    // Repeats the test behind flags(), since setData can also be called without an editor.
    if (!is_edit_field(key))
        return false;
    QString typed = value.toString().trimmed();
    if (in_list(key, MONEY_FIELDS)) {
        const storage::ParsedNumber money = money_reading(typed);
        // Text that is no amount keeps the cell as it was, like one beyond the limit.
        if (!money.ok()) {
            emit money_refused(money.error);
            return false;
        }
        // Stores the amount in its standard form, so that the comparison below sees equal amounts
        // as equal however they were typed.
        typed = money_text(money.value);
    }
    const std::string k = key.toStdString();
    // An unchanged value returns before any signal or callback, so merely leaving an editor does
    // not count as a change to the document.
    if (typed == text(index.row(), k.c_str()))
        return false;
    row_at(index.row())[k] = storage::to_json(typed);
    // Must come before _row_changed, so that views and the change callback see net and profit that
    // match the new value.
    recalc(index.row());
    _row_changed(index.row());
    return true;
}

// Derives net and profit from the three entered amounts. Quote 100, customer 80 and company 90
// give net 20 and profit 10. One blank of quote and customer counts as zero, so a quote of 100
// alone gives net 100; with both blank, net is blank. Without a company amount, profit is blank.
void QuoteModel::recalc(int row)
{
    if (!valid_row(row))
        return;
    const auto quote = parse_money(text(row, "quote"));
    const auto customer = parse_money(text(row, "discount"));
    const auto company = parse_money(text(row, "company_discount"));
    QuoteRow& r = row_at(row);
    const bool no_net = !quote && !customer;
    r["net"] = storage::to_json(no_net ? QString() : money_text(quote.value_or(0) - customer.value_or(0)));
    r["profit"] = storage::to_json(company ? money_text(*company - customer.value_or(0)) : QString());
}

void QuoteModel::_row_changed(int row)
{
    // Signals the full row, because one edit can also alter net, profit and the background of
    // other cells.
    if (valid_row(row))
        emit dataChanged(index(row, 0), index(row, VCOL_LAST));
    changed();
}

int QuoteModel::add_blank()
{
    const int row = rowCount();
    // Qt wants the new row's final position before the data changes; appending puts it at the old
    // row count.
    beginInsertRows(QModelIndex(), row, row);
    doc["rows"].push_back(new_line());
    endInsertRows();
    changed();
    return row;
}

bool QuoteModel::delete_row(int row)
{
    // The last remaining row cannot be deleted, which keeps the constructor's promise of at least
    // one row.
    if (!valid_row(row) || rowCount() <= 1)
        return false;
    beginRemoveRows(QModelIndex(), row, row);
    ordered_json& rows = doc["rows"];
    rows.erase(rows.begin() + row);
    endRemoveRows();
    changed();
    return true;
}

// Moves by an offset: delta -1 is one up, 1 is one down. A target outside the table is refused,
// not clamped.
bool QuoteModel::move_row(int row, int delta)
{
    const int target = row + delta;
    if (!valid_row(row) || !valid_row(target) || target == row)
        return false;
    return move_row_to(row, target);
}

bool QuoteModel::move_row_to(int row, int target)
{
    if (!valid_row(row) || !valid_row(target) || target == row)
        return false;
    // Qt counts the destination before the row is taken out, hence the extra one when moving down:
    // row 1 to row 3 is announced as 4, row 3 to row 1 as 1.
    if (!beginMoveRows(QModelIndex(), row, row, QModelIndex(), target > row ? target + 1 : target))
        return false;
    ordered_json& rows = doc["rows"];
    ordered_json moved = std::move(rows[size_t(row)]);
    rows.erase(rows.begin() + row);
    // The erase has already shifted later rows up, so target is the final index as it stands.
    // Moving B in A B C D E from 1 to 3 gives A C D B E.
    rows.insert(rows.begin() + target, std::move(moved));
    endMoveRows();
    changed();
    return true;
}

void QuoteModel::set_done(int row, bool on)
{
    if (!valid_row(row))
        return;
    row_at(row)["done"] = on;
    // The whole row is signalled because cell_bg tints each cell that has no colour of its own.
    _row_changed(row);
}

// A colour picked for the cell wins over the tint of a done row; an empty result means neither
// applies.
QString QuoteModel::cell_bg(int row, const QString& key) const
{
    if (!valid_row(row))
        return QString();
    const QuoteRow& r = row_at(row);
    const auto colors = r.find("colors");
    if (colors != r.end() && colors->is_object()) {
        const auto picked = colors->find(key.toStdString());
        if (picked != colors->end()) {
            const QString colour = value_text(*picked);
            if (!colour.isEmpty())
                return colour;
        }
    }
    return r.contains("done") && truthy(r["done"]) ? QLatin1String(C_DONE_BG) : QString();
}

// Sets a "#rrggbb" colour, or removes the cells' own colours when it is empty; other text leaves
// everything as it was. Invalid rows, unknown keys and the done column are skipped.
void QuoteModel::set_cells_color(const std::vector<Cell>& cells, const QString& colour)
{
    static const QRegularExpression hex(QStringLiteral("^#[0-9A-Fa-f]{6}$"));
    if (!colour.isEmpty() && !hex.match(colour).hasMatch())
        return;
    int first = -1;
    int last = -1;
    for (const auto& [row, key] : cells) {
        if (!valid_row(row) || key == QLatin1String("done") || !in_list(key, COL_KEYS))
            continue;
        QuoteRow& r = row_at(row);
        if (!r.contains("colors") || !r["colors"].is_object())
            r["colors"] = ordered_json::object();
        if (colour.isEmpty())
            r["colors"].erase(key.toStdString());
        else
            r["colors"][key.toStdString()] = storage::to_json(colour.toLower());
        // Gathers one range covering all touched rows: cells in rows 2, 5 and 3 end with first 2
        // and last 5, so a single signal and a single callback suffice.
        first = first < 0 ? row : std::min(first, row);
        last = std::max(last, row);
    }
    if (first < 0)
        return;
    emit dataChanged(index(first, 0), index(last, VCOL_LAST));
    changed();
}

int QuoteModel::add_images(int row, const QStringList& paths)
{
    if (!valid_row(row))
        return 0;
    const int added = add_row_images(folder, row_at(row), paths);
    // If no picture was taken in, neither the views nor the change callback hear of it.
    if (added > 0)
        _row_changed(row);
    return added;
}

bool QuoteModel::valid_row(int row) const
{
    return row >= 0 && row < rowCount();
}

void QuoteModel::changed()
{
    if (m_on_change)
        m_on_change();
}

// ---- SheetDelegate

SheetDelegate::SheetDelegate(QuoteModel* model, QuoteView* view, QObject* parent)
    : QStyledItemDelegate(parent ? parent : view)
    , m_model(model)
    , m_view(view)
{
    // The signal names no row, so the whole visible area is repainted; cells whose picture is now
    // cached pick it up then.
    connect(thumb_loader(), &ThumbLoader::loaded, this, [this] {
        if (m_view)
            m_view->viewport()->update();
    });
}

int SheetDelegate::drop_row() const
{
    // Without a view the answer is -1, which no valid index's row can equal.
    return m_view ? m_view->drop_row() : -1;
}

void SheetDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const
{
    // Has to run first: it fills the background brush from the model, which the branches below
    // clear or replace.
    QStyledItemDelegate::initStyleOption(option, index);
    if (option->state & QStyle::State_Selected) {
        // Drops the cell's own colour so that the selection colour shows.
        option->backgroundBrush = QBrush();
    } else if (index.row() == drop_row()) {
        QColor band = colour_of(C_SELECT);
        band.setAlpha(110);
        option->backgroundBrush = band;
    }
}

void SheetDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    // Thumbnails and the "+n" label are painted by hand and could otherwise spill into the next
    // cell.
    painter->setClipRect(option.rect);
    const bool sheet = m_model && col_key(index.column()) == QLatin1String("quote_sheet");
    const auto shots = sheet ? m_model->images(index.row()) : std::vector<const QuoteAttachment*>();
    // With no usable picture the standard painting runs, which shows the model's text.
    if (shots.empty()) {
        QStyledItemDelegate::paint(painter, option, index);
    } else {
        QStyleOptionViewItem opt = option;
        initStyleOption(&opt, index);
        // Text and icon are emptied so the style draws just the cell's background and selection,
        // over which the thumbnails then go.
        opt.text.clear();
        opt.icon = QIcon();
        const QWidget* widget = opt.widget;
        QStyle* style = widget ? widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

        const int count = int(shots.size());
        const SheetSlots places = sheet_slots(opt.rect, count, sheet_limit(opt.rect.width()));
        for (size_t k = 0; k < places.thumbs.size(); ++k) {
            // A null pixmap that is not pending means the file is gone or does not decode; its
            // place is left blank.
            const PaintThumb thumb = sheet_thumb_now(m_model->folder, *shots[k]);
            if (!thumb.pixmap.isNull()) {
                painter->drawPixmap(places.thumbs[k].topLeft(), thumb.pixmap);
            } else if (thumb.pending) {
                // Its place, until the loader brings the picture.
                painter->setPen(colour_of(C_BORDER));
                painter->setBrush(Qt::NoBrush);
                // A one-pixel outline extends one pixel past the rectangle's right and bottom, so
                // it is shrunk to stay within the slot.
                painter->drawRect(places.thumbs[k].adjusted(0, 0, -1, -1));
            }
        }
        if (places.more) {
            QFont font = opt.font;
            // A font sized in pixels reports -1 points, so 9 stands in. The label is two points
            // smaller but at least 6: 10 becomes 8, 7 becomes 6.
            const qreal size = font.pointSizeF() > 0 ? font.pointSizeF() : 9;
            font.setPointSizeF(std::max<qreal>(6, size - 2));
            painter->setFont(font);
            painter->setPen(colour_of(C_SUB));
            painter->drawText(*places.more, Qt::AlignCenter, u'+' + QString::number(count - int(places.thumbs.size())));
        }
    }
    // Drawn last, so the bands lie over the thumbnails. Each is two pixels high and one in from
    // the edge: in a 30-pixel row they cover pixels 1-2 and 27-28.
    if (!(option.state & QStyle::State_Selected) && index.row() == drop_row()) {
        const QColor edge = colour_of(C_SELECT);
        const QRect r = option.rect;
        painter->fillRect(QRect(r.left(), r.top() + 1, r.width(), 2), edge);
        painter->fillRect(QRect(r.left(), r.bottom() - 2, r.width(), 2), edge);
    }
    painter->restore();
}

// ---- pictures

QIcon color_swatch(const QString& colour)
{
    QPixmap canvas(28, 28);
    // 28 pixels at ratio 2 make a 14 x 14 icon, and the coordinates below are in those 14 units.
    canvas.setDevicePixelRatio(2);
    canvas.fill(Qt::transparent);
    {
        // The enclosing braces end the painter before the canvas is handed to QIcon.
        QPainter p(&canvas);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(colour_of(C_BORDER));
        p.setBrush(colour.isEmpty() ? colour_of(C_PANEL) : QColor(colour));
        p.drawRoundedRect(QRectF(1, 1, 12, 12), 3, 3);
        // No colour is shown as a slash across the panel colour, to set it apart from a plain
        // light swatch.
        if (colour.isEmpty()) {
            p.setPen(colour_of(C_SUB));
            p.drawLine(QPointF(4, 10), QPointF(10, 4));
        }
    }
    return QIcon(canvas);
}

// Icons are cached by lower-case extension, so "a.PDF" and "b.pdf" share the one found first. A
// missing file or one without an extension gets the generic icon and is not cached, so it cannot
// fix the icon for later files.
QIcon type_icon(const QString& path)
{
    static QFileIconProvider provider;
    static QHash<QString, QIcon> by_ext;
    const QFileInfo info(path);
    const QString ext = info.suffix().toLower();
    if (ext.isEmpty() || !info.exists())
        return provider.icon(QAbstractFileIconProvider::File);
    const auto it = by_ext.constFind(ext);
    if (it != by_ext.cend())
        return *it;
    const QIcon icon = provider.icon(info);
    by_ext.insert(ext, icon);
    return icon;
}

// Fills the size with the picture itself or, if it cannot be read, centres the file type's icon on
// a panel-coloured ground.
QPixmap thumb_pixmap(const QString& path, int width, int height)
{
    if (QFileInfo(path).isFile()) {
        const QImage image = read_cover(path, width, height);
        if (!image.isNull())
            return QPixmap::fromImage(image);
    }
    QPixmap canvas(width, height);
    canvas.fill(colour_of(C_PANEL));
    QPixmap icon = type_icon(path).pixmap(QSize(64, 64), 1.0);
    if (icon.isNull())
        return canvas;
    icon.setDevicePixelRatio(1.0);
    // Leaves four pixels on each side, with a floor of 16. In 60 x 40 the room is 52 x 32, so a 64
    // x 64 icon shrinks to 32 x 32 and lands at (14, 4).
    const QSize room(std::max(16, width - 8), std::max(16, height - 8));
    if (icon.width() > room.width() || icon.height() > room.height())
        icon = icon.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QPainter p(&canvas);
    p.drawPixmap((width - icon.width()) / 2, (height - icon.height()) / 2, icon);
    return canvas;
}

// Decodes on the calling thread whatever the picture's size, and waits for the result.
// sheet_thumb_now calls it only for small pictures or those whose size is unknown.
QPixmap sheet_thumb(const QString& doc_dir, const QuoteAttachment& image)
{
    const std::optional<ThumbFile> file = thumb_file(doc_dir, image);
    if (!file)
        return {};
    ThumbCache& cache = thumb_cache();
    if (const auto it = cache.done.constFind(file->key); it != cache.done.cend())
        return *it;
    const QPixmap pixmap = pixmap_of(read_cover(file->path, SHEET_THUMB_W, SHEET_THUMB_H));
    cache.put(file->key, pixmap);
    return pixmap;
}

// Answers without a long wait for large pictures: a cached thumbnail, a small one decoded on the
// spot, or an empty one marked pending while the loader works.
PaintThumb sheet_thumb_now(const QString& doc_dir, const QuoteAttachment& image)
{
    const std::optional<ThumbFile> file = thumb_file(doc_dir, image);
    if (!file)
        return {};
    ThumbCache& cache = thumb_cache();
    if (const auto it = cache.done.constFind(file->key); it != cache.done.cend())
        return { *it, false };
    if (cache.pending.contains(file->key))
        return { QPixmap(), true };
    const QSize size = QImageReader(file->path).size();
    // A 512 x 512 picture is exactly at the limit and is decoded here; 1080 x 2400, about 2.6
    // million pixels, goes to the loader. The 64-bit product keeps huge dimensions from
    // overflowing.
    if (!size.isValid() || qint64(size.width()) * size.height() <= DECODE_WHILE_PAINTING_MAX)
        return { sheet_thumb(doc_dir, image), false };
    cache.pending.insert(file->key);
    thumb_loader()->queue(file->key, file->path);
    return { QPixmap(), true };
}

ThumbLoader::ThumbLoader(QObject* parent)
    : QObject(parent)
    // A few threads: a page of screenshots decodes in a blink, and the
    // machine's other work keeps its cores.
    , m_threads(size_t(std::clamp(QThread::idealThreadCount() / 2, 1, 4)), "quote-thumbs")
{
}

ThumbLoader::~ThumbLoader()
{
    // Queued work refers to this object, so the threads are wound up here, while it still exists.
    m_threads.clear();
    m_threads.shutdown();
}

void ThumbLoader::queue(const QString& key, const QString& path)
{
    // With no thread to be had, the picture is read here.
    m_threads.run([this, key, path] {
        // Only a QImage is made on the worker; the QPixmap has to wait for the GUI thread.
        const QImage image = read_cover(path, SHEET_THUMB_W, SHEET_THUMB_H);
        // Posted to the loader's thread, so the cache is touched there alone and needs no lock.
        QMetaObject::invokeMethod(this, [this, key, image] {
            ThumbCache& cache = thumb_cache();
            cache.pending.remove(key);
            // Stored even when the decode failed; otherwise the next repaint would queue the same
            // file again.
            cache.put(key, pixmap_of(image));
            emit loaded();
        }, Qt::QueuedConnection);
    });
}

ThumbLoader* thumb_loader()
{
    // Owned by the application, so its threads are done before the cache goes.
    static QPointer<ThumbLoader> loader;
    // The QPointer turns null when the application deletes the loader, so a dangling pointer is
    // not handed out.
    if (!loader)
        loader = new ThumbLoader(QCoreApplication::instance());
    return loader;
}

// Whole cells that fit once eight pixels are set aside, from 1 up to the fixed maximum. Were
// ROW_IMG_CELL 40, a width of 168 would give 160 / 40 = 4.
int sheet_limit(int width)
{
    return std::clamp((width - 8) / ROW_IMG_CELL, 1, ROW_IMG_SHOWN_MAX);
}

SheetSlots sheet_slots(const QRect& rect, int count, int limit)
{
    SheetSlots out;
    // If not all fit, the last place goes to the "+n" label: 6 pictures with a limit of 4 show 3
    // and "+3", while 4 pictures show all 4. At least one thumbnail remains.
    const int shown = count <= limit ? count : std::max(1, limit - 1);
    // Centred vertically; in a row lower than a thumbnail it starts at the top edge instead of
    // above it.
    const int y = rect.top() + std::max(0, (rect.height() - SHEET_THUMB_H) / 2);
    for (int k = 0; k < shown; ++k)
        out.thumbs.emplace_back(rect.left() + 2 + ROW_IMG_CELL * k, y, SHEET_THUMB_W, SHEET_THUMB_H);
    if (shown < count)
        out.more = QRect(rect.left() + 2 + ROW_IMG_CELL * shown, y, ROW_IMG_CELL, SHEET_THUMB_H);
    return out;
}

// Shrinks to fit but never enlarges: 3000 x 1000 within 1000 x 1000 becomes 1000 x 333. A file
// that does not load has size 0 x 0, passes the test and comes back null.
QImage read_image_within(const QString& path, int max_width, int max_height)
{
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QImage image = reader.read();
    if (image.width() > max_width || image.height() > max_height)
        return image.scaled(max_width, max_height, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

// False when the file is missing or does not decode, and the clipboard then keeps its content.
// Larger pictures are reduced to COPY_MAX on each side first.
bool copy_image_to_clipboard(const QString& path)
{
    if (!QFileInfo(path).isFile())
        return false;
    const QImage image = read_image_within(path, COPY_MAX, COPY_MAX);
    if (image.isNull())
        return false;
    QGuiApplication::clipboard()->setImage(image);
    return true;
}

} // namespace quote

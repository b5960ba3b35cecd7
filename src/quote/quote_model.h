#pragma once
// The detail table of a quote window: the model over the rows of one
// document, the delegate that paints its cells and row thumbnails, and the
// picture helpers that the image and attachment panels share.

#include "platform/threads.h"
#include "quote/quote_store.h"

#include <QAbstractTableModel>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QPointer>
#include <QStyledItemDelegate>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace quote {

class QuoteView;

// View column 0 is the row number; the data columns follow in COL_KEYS order.
inline constexpr int NUM_COL = 0;
inline constexpr int DATA_COL0 = 1;
inline constexpr int VCOL_LAST = 10;
inline constexpr const char* NUM_TITLE = "序号";

struct QuoteColumn {
    const char* key;
    const char* title;
};
inline constexpr std::array<QuoteColumn, 10> COLUMNS = { {
    { COL_KEYS[0], "渠道" },
    { COL_KEYS[1], "保险公司" },
    { COL_KEYS[2], "报价" },
    { COL_KEYS[3], "公司结算" },
    { COL_KEYS[4], "客户结算" },
    { COL_KEYS[5], "净费" },
    { COL_KEYS[6], "利润" },
    { COL_KEYS[7], "报价表" },
    { COL_KEYS[8], "已成单" },
    { COL_KEYS[9], "备注" },
} };

// The columns a user types into; the three money ones are re-formatted.
inline constexpr std::array<const char*, 6> EDIT_FIELDS = { COL_KEYS[0], COL_KEYS[1], COL_KEYS[2], COL_KEYS[3], COL_KEYS[4], COL_KEYS[9] };
inline constexpr std::array<const char*, 3> MONEY_FIELDS = { COL_KEYS[2], COL_KEYS[3], COL_KEYS[4] };

// The view column of a key, or -1.
constexpr int VCOL(std::string_view key)
{
    for (size_t i = 0; i < COL_KEYS.size(); ++i)
        if (key == COL_KEYS[i])
            return DATA_COL0 + int(i);
    return -1;
}
// The key of a view column; "" for the number column and outside the data columns.
QString col_key(int view_column);
bool is_edit_field(const QString& key);

inline constexpr const char* C_DONE_BG = "#d6e6ff";
inline constexpr const char* C_DONE_FG = "#1b4fbf";
inline constexpr const char* C_NEG_FG = "#d02f2f";
inline constexpr const char* C_HANDLE = "#ffffff";
inline constexpr const char* C_SUB = "#8a94a6";
inline constexpr const char* C_SELECT = "#308cc6";
inline constexpr const char* C_PANEL = "#ffffff";
inline constexpr const char* C_BORDER = "#d9dee8";

inline QColor colour_of(const char* hex)
{
    return QColor(QLatin1String(hex));
}

struct CellColor {
    const char* label;
    const char* color; // "" clears the picked colour
};
inline constexpr std::array<CellColor, 7> CELL_COLORS = { {
    { "无颜色", "" },
    { "浅红", "#fde2e2" },
    { "浅橙", "#ffe8cc" },
    { "浅黄", "#fff6c2" },
    { "浅绿", "#ddf3e0" },
    { "浅蓝", "#dceaff" },
    { "浅紫", "#ece0ff" },
} };

inline constexpr int THUMB_W = 96;
inline constexpr int THUMB_H = 72;
inline constexpr int ROW_IMG_SMALL = 3;
inline constexpr int SHEET_THUMB_W = THUMB_W / ROW_IMG_SMALL;
inline constexpr int SHEET_THUMB_H = THUMB_H / ROW_IMG_SMALL;
inline constexpr int ROW_IMG_CELL = 34;
inline constexpr int ROW_IMG_SHOWN_MAX = 8;
inline constexpr const char* ROW_IMG_HINT = "拖图到此行";
inline constexpr int COPY_MAX = 1024;

class QuoteModel : public QAbstractTableModel {
    Q_OBJECT

public:
    using ChangeCallback = std::function<void()>;
    using Cell = std::pair<int, QString>; // row, column key

    // Works on the document's own row list, which must outlive the model.
    QuoteModel(const QString& doc_dir, QuoteDocument& document, ChangeCallback on_change = {}, QObject* parent = nullptr);

    QString folder; // the document folder; the window sets it again after a rename
    QuoteDocument& doc;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    const QuoteRow& row_at(int row) const;
    QuoteRow& row_at(int row);
    QString text(int row, const char* key) const;
    // The row's quote images that name a file.
    std::vector<const QuoteAttachment*> images(int row) const;

    void recalc(int row); // net and profit from the row's money texts
    void _row_changed(int row); // announces the row and calls the change callback
    int add_blank();
    bool delete_row(int row); // refuses the last remaining row
    bool move_row(int row, int delta);
    bool move_row_to(int row, int target);
    void set_done(int row, bool on);
    QString cell_bg(int row, const QString& key) const; // picked, else done blue, else ""
    void set_cells_color(const std::vector<Cell>& cells, const QString& colour);
    int add_images(int row, const QStringList& paths);

signals:
    // A typed amount that cannot be read or is beyond the money limit, refused with `text`.
    void money_refused(const QString& text);

private:
    bool valid_row(int row) const;
    void changed();

    ChangeCallback m_on_change;
};

// Paints the table: selection over cell colours, the band of the row that
// dragged images would land on, and thumbnails in the 报价表 column.
class SheetDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    SheetDelegate(QuoteModel* model, QuoteView* view, QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;

private:
    int drop_row() const;

    QPointer<QuoteModel> m_model;
    QPointer<QuoteView> m_view;
};

// ---- pictures

QIcon color_swatch(const QString& colour); // 14 by 14 menu icon; "" for no colour
QIcon type_icon(const QString& path); // cached per extension
// An image covering width by height, or the file's type icon on a plain canvas.
QPixmap thumb_pixmap(const QString& path, int width = THUMB_W, int height = THUMB_H);
// The 32 by 24 thumbnail of a row image, cached by path and modification
// time; a null pixmap when the file is missing or does not load.
QPixmap sheet_thumb(const QString& doc_dir, const QuoteAttachment& image);
// The same for painting, never decoding a large picture on the GUI thread:
// such a one is handed to thumb_loader() and `pending` until it is cached.
struct PaintThumb {
    QPixmap pixmap;
    bool pending = false;
};
PaintThumb sheet_thumb_now(const QString& doc_dir, const QuoteAttachment& image);
// Decodes row thumbnails on threads of its own; `loaded` says one more is
// in the cache that sheet_thumb reads.
class ThumbLoader : public QObject {
    Q_OBJECT

public:
    explicit ThumbLoader(QObject* parent = nullptr);
    ~ThumbLoader() override;
    void queue(const QString& key, const QString& path);

signals:
    void loaded();

private:
    platform::WorkThreads m_threads;
};
ThumbLoader* thumb_loader();
int sheet_limit(int width);
struct SheetSlots {
    std::vector<QRect> thumbs;
    std::optional<QRect> more; // the "+N" place, when not all images fit
};
SheetSlots sheet_slots(const QRect& rect, int count, int limit);
// The picture upright, scaled down to fit max_width by max_height; null when it does not load.
QImage read_image_within(const QString& path, int max_width, int max_height);
bool copy_image_to_clipboard(const QString& path);

} // namespace quote

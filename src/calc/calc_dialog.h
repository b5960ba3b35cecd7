#pragma once
// The premium and rebate calculator window (CalcDialog): its form bound to
// one side of one target, the side's look, saving through the host, the fill-in
// and recognition. Its look and its own widgets are calc_look.h.

#include "calc/calc_fill.h"
#include "calc/calc_look.h"
#include "calc/calc_state.h"
#include "calc/recognition_link.h"

#include <QDialog>

#include <functional>
#include <memory>
#include <optional>

namespace calc {

inline constexpr int SAVE_DEBOUNCE_MS = 400;
inline constexpr int FILL_FLASH_MS = 1500;

class CalcDialog : public QDialog {
    Q_OBJECT
public:
    // owner only centres the first show; the window is a top-level of its own.
    // Loads `mode` at once and saves nothing.
    explicit CalcDialog(QWidget* owner = nullptr, const QString& mode = QString::fromLatin1(CUSTOMER),
                        LoadState load_state = {}, SaveState save_state = {});
    ~CalcDialog() override;

    // What hosts call.
    QString mode() const;
    // Saves the shown side first when `save` (and something changed), then
    // shows `side` through the borrow rule. Without `save` the host has bound
    // another target: the last recognition is forgotten with the old one.
    void set_mode(const QString& side, bool save = true);
    // Loads the current side again without saving.
    void reload();
    void set_target(const QString& text);
    QString target() const;
    // Saves now when the window holds changes; before the host retargets.
    void flush();
    // The host runs the saves of one save (the shown side, then the other)
    // itself, so that it can store them as one.
    using SaveGroup = std::function<void(const std::function<void()>& saves)>;
    void set_save_group(SaveGroup group);
    void unflash();
    // The host cannot take a fill-in now (a read-only account, a document
    // that only shows): the status line says why from the start, and 填 入
    // shows the reason instead of filling. Empty: fill-ins go through.
    void set_fill_block(const QString& reason);
    const QString& fill_block() const;
    // The host refused a fill-in or failed to write it: the flash ends and
    // the status line says why.
    void refuse_fill(const QString& reason);
    // What the next fill-in would carry as company, owner and plate.
    Identity identity() const;
    QString mode_text() const;

    // What the window's own controls do.
    QString tax_mode() const;
    void set_tax_mode(const QString& mode);
    void clear_row(const QString& key);
    void clear_all();
    void fill_in();
    // The state the window shows, as it is saved.
    CalcState state() const;
    Totals totals() const;
    // Some figure of the window is beyond what a number can hold (an amount
    // of 1e308 and a rate): nothing is filled in until it is corrected.
    bool out_of_range() const;
    // The number boxes whose text cannot be read, with the reason, in the
    // window's order: they keep that text, and nothing is filled in while any
    // holds one.
    QStringList refusals() const;
    bool is_flashing() const;

    // What recognition calls.
    // Writes a reading into the rows and the note (clearing everything first)
    // and saves; false, with nothing touched, when it holds no amount.
    bool apply_fill(const QuoteFill& fill);
    const std::optional<OcrResult>& last_result() const;
    // Counts the targets the dialog was bound to: a reading made for one is
    // never filled into another.
    int target_generation() const;
    // `warning`: in the warning colour, until the status line is restored.
    void set_status_text(const QString& text, bool warning = false);
    // The tax mode and its formula.
    void restore_status();
    void start_spinner();
    void finish_spinner();
    void close_spinner();
    OcrSpinner* spinner() const;
    Recognition& recognition();

signals:
    void filled(const QString& side, const calc::FillPayload& payload);
    // Sent by the recognition worker; delivered on the GUI thread.
    void ocr_done(const calc::OcrResults& results, const QStringList& errors);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace calc

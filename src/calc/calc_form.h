#pragma once
// The calculator's form: its boxes, chips, totals, note and buttons, laid out,
// and the arithmetic between the boxes as they are typed into. It knows
// nothing of sides, saving or hosts: CalcDialog binds it to those.

#include "calc/calc_fill.h"
#include "calc/calc_state.h"

#include <QWidget>

#include <map>
#include <memory>

namespace calc {

class CalcForm : public QWidget {
    Q_OBJECT
public:
    explicit CalcForm(QWidget* parent = nullptr);
    ~CalcForm() override;

    // The boxes as they are saved, and shown from a saved state: a text that
    // cannot be read comes back marked as it was left.
    CalcState state() const;
    void show_state(const CalcState& state);

    QString tax_mode() const;
    void set_tax_mode(const QString& mode);
    void clear_row(const QString& key);
    // Every box and the note emptied, without edited().
    void clear_all();
    // A reading written into the emptied form: amounts by row key (the red
    // packet included), the extras into the extra rows, the identity into the
    // note, then the written rates and rebates.
    void write_fill(const std::map<QString, QString>& amounts, const QStringList& extras, const QuoteFill& fill);
    // Reads every box as it stands, the one being typed in too.
    void check_all();

    Totals totals() const;
    bool out_of_range() const;
    QStringList refusals() const;
    QString note() const;
    // Whether the filled amounts differ from a quote's own total, with or
    // without the untaxed row.
    bool differs_from_total(const QString& total) const;

    // The boxes and the note (what takes typing, drops of text and Ctrl+V).
    bool is_input(const QObject* object) const;
    bool is_number_box(const QObject* object) const;
    void focus_first_box();
    // The first box to correct gets the keyboard, its text selected.
    void focus_first_refused();

signals:
    // Typed or cleared by the user: a save is due.
    void edited();
    // What the status line says may have changed (tax mode, marks, range).
    void status_changed();
    // An extra row appeared or went: the form has a new size.
    void resized();
    void clear_all_clicked();
    void fill_clicked();

private:
    class Private;
    std::unique_ptr<Private> d;
};

} // namespace calc

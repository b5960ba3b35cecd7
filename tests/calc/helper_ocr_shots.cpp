// Renders recognition into PNG files, for a person to look at:
//   calc_helper_ocr_shots <folder> <ocr_extract.so>
// The rules editor over the module's built-in rules, a quote picture drawn
// here, the calculator after that picture was dropped on it, after a picture
// with an amount the module is not sure of, and the box a drop shows when
// the module is absent.

#include "support_calc.h"
#include "support_quote_images.h"
#include "support_shots.h"

#include "calc/calc_dialog.h"
#include "calc/ocr_extract.h"
#include "calc/ocr_rules_editor.h"
#include "storage/paths.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cstdio>

namespace {

QString g_out;

bool shoot(QWidget& window, const QString& name)
{
    return test_support::shoot(window, g_out, name);
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s <folder> <ocr_extract.so>\n", argv[0]);
        return 2;
    }
    g_out = QString::fromLocal8Bit(argv[1]);
    QDir().mkpath(g_out);
    QTemporaryDir program;
    storage::override_app_dir(program.path());
    QDir(program.path()).mkdir(QStringLiteral("_ocr_shared"));
    QFile::copy(QString::fromLocal8Bit(argv[2]), program.filePath(QStringLiteral("_ocr_shared/ocr_extract.so")));
    calc::load_ocr_module();
    if (!calc::ocr_available()) {
        std::fprintf(stderr, "module not loaded: %s\n", qPrintable(calc::ocr_load_failure()));
        return 1;
    }

    bool ok = true;
    {
        calc::RulesEditor editor;
        ok &= shoot(editor, QStringLiteral("rules_editor.png"));
        editor.choose_category(int(editor.categories().size()) - 1);
        editor.findChild<QListWidget*>(QStringLiteral("words"))->item(2)->setSelected(true);
        editor.findChild<QLineEdit*>(QStringLiteral("entry"))->setText(QStringLiteral("安心"));
        editor.add_or_replace();
        ok &= shoot(editor, QStringLiteral("rules_editor_brands.png"));
    }

    // Premium, rate and rebate columns: the rebates reach their boxes, the premiums theirs.
    const QStringList rows = test_support::rate_and_rebate_layout().rows;
    const QImage picture = test_support::draw_quote(rows, 18);
    const QString path = test_support::save_quote(QDir(program.path()), QStringLiteral("报价.png"), picture);
    picture.save(QDir(g_out).filePath(QStringLiteral("quote_picture.png")));

    calc::CalcDialog dialog;
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog))
        std::fprintf(stderr, "calculator not exposed\n");
    QSignalSpy done(&dialog, &calc::CalcDialog::ocr_done);
    const auto data = test_support::urls_data({ test_support::file_url(path) });
    test_support::drag_and_drop(&dialog, data.get());
    QTest::qWait(300);
    if (dialog.spinner())
        ok &= shoot(*dialog.spinner(), QStringLiteral("spinner_running.png"));
    if (!done.wait(30000))
        std::fprintf(stderr, "no result within 30 s\n");
    QTest::qWait(100);
    ok &= shoot(dialog, QStringLiteral("calculator_filled.png"));

    // An amount the module is not sure of: its row stays empty, the status line says why.
    const QString unsure = test_support::save_quote(
        QDir(program.path()), QStringLiteral("不准.png"),
        test_support::draw_quote({ QStringLiteral("交强险|855.00"), QStringLiteral("车船税|360.00"), QStringLiteral("商业险|287050") }, 18));
    done.clear();
    const auto unsure_data = test_support::urls_data({ test_support::file_url(unsure) });
    test_support::drag_and_drop(&dialog, unsure_data.get());
    if (!done.wait(30000))
        std::fprintf(stderr, "no result within 30 s\n");
    QTest::qWait(1600);
    ok &= shoot(dialog, QStringLiteral("calculator_unsure.png"));

    calc::detail::_forget_ocr_module();
    bool boxed = false;
    QTimer catcher;
    QObject::connect(&catcher, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible() && !boxed) {
                boxed = true;
                QTest::qWait(150);
                const QString file = QDir(g_out).filePath(QStringLiteral("missing_module.png"));
                ok &= box->grab().save(file);
                std::printf("wrote %s (%dx%d)\n", qPrintable(file), box->width(), box->height());
                box->accept();
            }
    });
    catcher.start(50);
    test_support::drag_and_drop(&dialog, data.get());
    QTest::qWait(1000);
    if (!boxed) {
        std::fprintf(stderr, "no box without the module\n");
        ok = false;
    }
    return ok ? 0 : 1;
}

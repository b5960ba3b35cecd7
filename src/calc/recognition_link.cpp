// Recognition as the calculator uses it: drops and pastes become batches on a
// worker thread, and the first reading fills the calculator.

#include "calc/recognition_link.h"

#include "calc/calc_dialog.h"
#include "calc/ocr_extract.h"
#include "calc/ocr_rules_editor.h"
#include "platform/threads.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QTime>
#include <QTimer>

#include <atomic>

#include <nlohmann/json.hpp>

namespace calc {

namespace {

// A batch with eight failures lists the first five in the error box; the other three are left out
// of it.
constexpr int MAX_ERRORS_SHOWN = 5;

// Per process: the first calculator starts the warm-up.
bool g_warm_up_started = false;

// Blocks until the box is closed, so a caller does its cleanup first: start_batch removes the
// dropped pictures before it calls this.
void warn_missing_module(QWidget* parent)
{
    QMessageBox::warning(parent, QStringLiteral("缺少依赖"), missing_module_text());
}

// For log lines: four paths a, b, c, d give "[a, b, c]", and an empty list gives "[]".
QString first_three(const QStringList& paths)
{
    return QStringLiteral("[") + paths.mid(0, 3).join(QStringLiteral(", ")) + QStringLiteral("]");
}

// A drop passes from drop() through the event loop to start_batch(), then to a worker thread, and
// comes back through the dialog's ocr_done signal to on_done(). A paste is read and filled in
// directly on the GUI thread. The members are touched on the GUI thread only, so they need no
// lock.
class RecognitionOn final : public Recognition {
public:
    explicit RecognitionOn(CalcDialog& dialog)
        : m_dialog(dialog)
    {
        // The dialog is sender and context, so the connection ends with it. The lambda holds a
        // bare this, so this object has to live as long as the dialog can still emit.
        QObject::connect(&dialog, &CalcDialog::ocr_done, &dialog,
                         [this](const OcrResults& results, const QStringList& errors) { on_done(results, errors); });
        if (ocr_available() && !g_warm_up_started) {
            const auto warm_up = [] {
                try {
                    ocr::warm_up();
                } catch (const std::exception&) {
                    // The first image pays for the engine instead.
                }
            };
            // Without a thread the first image pays for the engine, and the next calculator tries again.
            if (auto thread = platform::start_thread("ocr-warm-up", warm_up, [](auto&) {
                    ocr_log(QStringLiteral("识别引擎预热没开始：这台电脑不让程序再开线程了"));
                })) {
                g_warm_up_started = true;
                // Nothing waits for the warm-up; it may still be running when the first batch
                // starts.
                thread->detach();
            }
        }
    }

    bool available() const override { return ocr_available(); }

    bool accept_drag(const QMimeData* data, bool entering, bool on_window) override
    {
        const bool taken = accepts_quote_drag(data);
        // A drag over the window asks again at each move, so the refusal is logged only on entry.
        if (!taken && entering && on_window)
            ocr_log(QStringLiteral("拖入被忽略：") + drag_summary(data));
        return taken;
    }

    bool drop(const QMimeData* data, bool on_window) override
    {
        QStringList paths = dropped_image_files(data);
        // Picture data is tried only for a drag without links: one whose links hold no local image
        // is refused by accepts_quote_drag, even if it carries a picture too.
        if (paths.isEmpty() && data && accepts_quote_drag(data)) {
            const QImage image = qvariant_cast<QImage>(data->imageData());
            if (!image.isNull())
                if (const QString saved = save_dropped_picture(image); !saved.isEmpty())
                    paths << saved;
        }
        if (on_window)
            ocr_log(QStringLiteral("松手：%1 → 图片 %2 张 %3")
                        .arg(drag_summary(data))
                        .arg(paths.size())
                        .arg(first_three(paths)));
        // Also reached when the picture data was null or could not be saved; the drop then counts
        // as not taken.
        if (paths.isEmpty())
            return false;
        // After the drop has finished: a box inside the drop would hold up the drag's source.
        QTimer::singleShot(0, &m_dialog, [this, paths] { start_batch(paths); });
        return true;
    }

    bool paste() override
    {
        // No warning box here, unlike after a drop: the key press just goes on to its usual
        // handling.
        if (!ocr_available())
            return false;
        const QString text = QApplication::clipboard()->text();
        // Not guarded: a failure here goes to the program's handler of uncaught failures.
        if (!ocr::looks_like_quote_text(text))
            return false;
        OcrResult result;
        try {
            result = ocr::extract_from_text(text);
        } catch (const OcrError& e) {
            ocr_log(QStringLiteral("Ctrl+V 解析失败：") + e.text());
            return false;
        }
        return fill_from_result(m_dialog, result);
    }

    void open_rules() override { open_rule_editor(&m_dialog); }

private:
    // Each early return removes the dropped pictures itself, because only a batch that runs gets
    // to read_batch, which removes them otherwise. Files the user dragged from elsewhere stay,
    // since only paths in the drop folder are deleted.
    void start_batch(const QStringList& given)
    {
        m_dialog.restore_status();
        QStringList paths;
        for (const QString& path : given)
            if (is_image_path(path))
                paths << path;
        if (paths.isEmpty()) {
            ocr_log(QStringLiteral("开始识别被跳过：没有图片路径 ") + first_three(given));
            remove_dropped_pictures(given);
            return;
        }
        if (!ocr_available()) {
            ocr_log(QStringLiteral("开始识别被跳过：ocr_extract 没导入成功"));
            remove_dropped_pictures(paths);
            warn_missing_module(&m_dialog);
            return;
        }
        // One batch at a time: a second drop is discarded with a log line, not queued.
        if (m_busy) {
            ocr_log(QStringLiteral("开始识别被跳过：上一批还没跑完"));
            remove_dropped_pictures(paths);
            return;
        }
        ocr_log(QStringLiteral("开始识别：") + paths.join(QStringLiteral(", ")));
        // From here on every outcome on the GUI thread has to end in ocr_done, since only on_done
        // clears this flag; without it all later drops would be skipped.
        m_busy = true;
        m_generation = m_dialog.target_generation();
        m_dialog.start_spinner();
        // The pointer is read only back on the GUI thread, where the dialog
        // may have gone meanwhile.
        QPointer<CalcDialog> dialog(&m_dialog);
        // Captures copies and no this: the thread is detached and may outlive both the dialog and
        // this object.
        const auto batch = [paths, dialog] {
            BatchOutcome outcome = read_batch(paths);
            QCoreApplication* app = QCoreApplication::instance();
            if (!app)
                return;
            // Posted to the application object, not the dialog, because the worker may not touch a
            // dialog that could be gone. The queued call runs on the GUI thread, where the pointer
            // can be checked.
            QMetaObject::invokeMethod(
                app,
                [dialog, outcome = std::move(outcome)] {
                    if (dialog)
                        emit dialog->ocr_done(outcome.results, outcome.errors);
                },
                Qt::QueuedConnection);
        };
        // A batch takes seconds: without a thread for it, the user is told
        // rather than the window frozen.
        if (auto thread = platform::start_thread("ocr-batch", batch, [&](auto&) {
                const QString why = QStringLiteral("这批图没识别：这台电脑不让程序再开线程了（线程数到了上限），"
                                                   "关掉一些程序再拖一次");
                ocr_log(QStringLiteral("开始识别失败：") + why);
                remove_dropped_pictures(paths);
                // Told as a finished batch is, once the drop is over.
                QMetaObject::invokeMethod(
                    &m_dialog, [dialog, why] { emit dialog->ocr_done({}, { why }); }, Qt::QueuedConnection);
            }))
            thread->detach();
    }

    // Both lists can be filled: with one picture failed and one read, the error box comes first
    // and the reading is still filled in afterwards.
    void on_done(const OcrResults& results, const QStringList& errors)
    {
        m_busy = false;
        if (!errors.isEmpty()) {
            m_dialog.close_spinner();
            QMessageBox::critical(&m_dialog, QStringLiteral("识别失败"),
                                  errors.mid(0, MAX_ERRORS_SHOWN).join(QLatin1Char('\n')));
        } else {
            m_dialog.finish_spinner();
        }
        // A batch whose thread did not start ends here: it brings no results and one error,
        // already shown above.
        if (results.isEmpty())
            return;
        // The picture was dropped for the target the calculator was bound to then.
        if (m_generation != m_dialog.target_generation()) {
            m_dialog.close_spinner();
            ocr_log(QStringLiteral("回填结果：计算器已换到别的行，没有填入"));
            m_dialog.set_status_text(QStringLiteral("识别完时计算器已换到别的行，那张图的结果没有填进来"), true);
            return;
        }
        const bool wrote = fill_from_result(m_dialog, results.first().result);
        ocr_log(QStringLiteral("回填结果：") + (wrote ? QStringLiteral("已写入") : QStringLiteral("这张图没认出金额，表未动")));
        if (!wrote) {
            m_dialog.close_spinner();
            QMessageBox::information(
                &m_dialog, QStringLiteral("没认出金额"),
                QStringLiteral("这张图里没认出险种金额，计算器里的数一个没动。\n\n"
                               "要么图不是报价单截图（或者太糊、被裁过），要么这家公司的写法识别规则里还没有——"
                               "可以点右上角「识别规则」加同义词，或者直接手填。"));
        }
    }

    CalcDialog& m_dialog;
    // Set by start_batch, cleared by on_done.
    bool m_busy = false;
    int m_generation = 0; // the dialog's target when the batch started
};

} // namespace

bool fill_from_result(CalcDialog& dialog, const OcrResult& result)
{
    return dialog.apply_fill(quote_fill_by_rules(result));
}

QString save_dropped_picture(const QImage& image)
{
    const QString folder = drop_folder();
    if (folder.isEmpty()) {
        ocr_log(QStringLiteral("图片流落盘失败：没有可用的私人临时文件夹"));
        return {};
    }
    const QString stem = QStringLiteral("拖入-") + QTime::currentTime().toString(QStringLiteral("HHmmss-zzz"));
    // Two pictures in the same millisecond get different names: "拖入-142530-123.png", then
    // "拖入-142530-123-2.png", up to "-99".
    for (int n = 1; n < 100; ++n) {
        const QString name = n == 1 ? stem + QStringLiteral(".png") : QStringLiteral("%1-%2.png").arg(stem).arg(n);
        QFile file(QDir(folder).filePath(name));
        // NewOnly makes the open fail when the name exists, so an earlier picture is never
        // overwritten.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            continue;
        if (image.save(&file, "PNG")) {
            // Closed before the name is handed out, so buffered data is on its way to the file
            // before the worker opens it.
            file.close();
            return file.fileName();
        }
        // The reason is taken before remove(), which can reset the file's error; the half-written
        // picture is then deleted.
        const QString why = file.errorString();
        file.remove();
        ocr_log(QStringLiteral("图片流落盘失败：") + why);
        return {};
    }
    ocr_log(QStringLiteral("图片流落盘失败：文件名都被占了"));
    return {};
}

std::unique_ptr<Recognition> make_recognition(CalcDialog& dialog)
{
    // The object keeps a reference to the dialog, so the dialog has to outlive it.
    return std::make_unique<RecognitionOn>(dialog);
}

} // namespace calc

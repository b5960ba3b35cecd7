// The models as prepared for OpenCV give what the original models give under
// onnxruntime, on a drawn quote: the detection net at the sizes the module
// runs it at one after another, the recognition net on a strip of text lines.

#include "support_quote_images.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <fstream>

namespace {

QString env_path(const char* name)
{
    return qEnvironmentVariable(name);
}

cv::Mat bgr_of(const QImage& image)
{
    // Kept in a named variable because the matrix below borrows its pixels.
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    // The stride must be passed on, since QImage pads its rows to four bytes: 5 pixels of RGB888
    // take 15 bytes but occupy 16.
    cv::Mat view(rgb.height(), rgb.width(), CV_8UC3, const_cast<uchar*>(rgb.constBits()), size_t(rgb.bytesPerLine()));
    cv::Mat bgr;
    // The conversion writes into memory of its own, so the returned matrix outlives the borrowed
    // image.
    cv::cvtColor(view, bgr, cv::COLOR_RGB2BGR);
    return bgr;
}

// Writes bare floats without a header; the shape travels separately, as an argument of the script.
// Reading through one pointer needs a continuous blob, which blobFromImage gives.
bool write_floats(const QString& path, const cv::Mat& blob)
{
    std::ofstream out(path.toStdString(), std::ios::binary);
    out.write(reinterpret_cast<const char*>(blob.ptr<float>()), std::streamsize(blob.total() * sizeof(float)));
    return bool(out);
}

std::vector<float> read_floats(const QString& path)
{
    // Opened at the end so that tellg() gives the size in bytes; the position goes back to 0
    // before reading.
    std::ifstream in(path.toStdString(), std::ios::binary | std::ios::ate);
    std::vector<float> data(size_t(in.tellg()) / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(data.data()), std::streamsize(data.size() * sizeof(float)));
    return data;
}

} // namespace

// Both tests build one blob, run it through the prepared net in OpenCV and through reference()
// with the original model, and compare the raw outputs number by number. The page is drawn once
// and only read afterwards.
class TestOcrModels : public QObject {
    Q_OBJECT

    // The original model's output for `blob`, through onnxruntime.
    std::vector<float> reference(const QString& model, const cv::Mat& blob)
    {
        const QString input = m_dir.filePath(QStringLiteral("in.f32"));
        const QString output = m_dir.filePath(QStringLiteral("out.f32"));
        if (!write_floats(input, blob))
            return {};
        // For a crop 640 wide and 320 high this becomes "1,3,320,640": batch, channels, height,
        // width.
        QStringList dims;
        for (int i = 0; i < blob.dims; ++i)
            dims << QString::number(blob.size[i]);
        QProcess node;
        node.start(QStringLiteral("node"), { QFINDTESTDATA("ocr_reference.js"),
                                             QDir(env_path("TOVALEN_OCR_NPM")).filePath(QStringLiteral("onnxruntime-node")),
                                             model, input, dims.join(QLatin1Char(',')), output });
        // Returning here on failure also keeps an out.f32 left by an earlier call from being taken
        // for this one's answer. Callers treat an empty vector as "no reference".
        if (!node.waitForFinished(120000) || node.exitCode() != 0) {
            qWarning("%s", node.readAllStandardError().constData());
            return {};
        }
        return read_floats(output);
    }

    static double largest_difference(const cv::Mat& ours, const std::vector<float>& theirs)
    {
        // Different sizes give a value far above the tolerance and keep the loop from reading past
        // the shorter output.
        if (ours.total() != theirs.size())
            return 1e9;
        double worst = 0;
        const float* p = ours.ptr<float>();
        for (size_t i = 0; i < theirs.size(); ++i)
            worst = std::max(worst, double(std::fabs(p[i] - theirs[i])));
        return worst;
    }

    QString original(const char* name) const { return QDir(env_path("TOVALEN_OCR_ASSETS")).filePath(QString::fromLatin1(name)); }
    QString prepared(const char* name) const { return QDir(env_path("TOVALEN_OCR_MODELS")).filePath(QString::fromLatin1(name)); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        cv::setNumThreads(2);
        m_page = bgr_of(test_support::draw_sheet(test_support::rate_and_rebate_layout().rows, test_support::SheetLook { 18, true }));
    }

    // One net, several input sizes in a row, each against the original.
    void detection_matches_the_original()
    {
        // Created once, outside the loop: from the second size on, the net has already been shaped
        // for another input, which is the case under test.
        cv::dnn::Net net = cv::dnn::readNetFromONNX(prepared("det.onnx").toStdString());
        net.enableFusion(false);
        const std::vector<cv::Rect> areas = { { 0, 0, 640, 320 }, { 0, 0, 544, 288 }, { 32, 0, 320, 320 } };
        double worst = 0;
        for (const cv::Rect& area : areas) {
            // The crop is clipped to the page, then each value becomes (pixel - mean) / 58; a
            // first-channel 255 gives (255 - 123.7) / 58, about 2.26. The empty size keeps the
            // crop unscaled.
            const cv::Mat blob = cv::dnn::blobFromImage(m_page(area & cv::Rect(0, 0, m_page.cols, m_page.rows)), 1 / 58.0,
                                                        cv::Size(), cv::Scalar(123.7, 116.3, 103.5), false, false, CV_32F);
            net.setInput(blob);
            // Cloned so that the result does not depend on memory the net may use again.
            const cv::Mat ours = net.forward().clone();
            const std::vector<float> theirs = reference(original("ch_PP-OCRv4_det_infer.onnx"), blob);
            QVERIFY2(!theirs.empty(), "onnxruntime gave no reference");
            const double difference = largest_difference(ours, theirs);
            QVERIFY2(difference < 1e-4, qPrintable(QString::number(difference)));
            worst = std::max(worst, difference);
            // The map holds text at all: a net that gives zeros matches nothing.
            double top = 0;
            cv::minMaxLoc(ours.reshape(1, 1), nullptr, &top);
            QVERIFY2(top > 0.9, qPrintable(QString::number(top)));
        }
    }

    void recognition_matches_the_original()
    {
        // Three rows of the table side by side in one strip, as the module packs them.
        const int width = qEnvironmentVariableIntValue("TOVALEN_OCR_REC_WIDTH");
        // An unset or non-numeric variable reads as 0 and stops here.
        QVERIFY(width > 0);
        // The grey fills the 12-pixel gaps between pieces and comes out near zero: (128 - 127.5) *
        // 2 / 255 is about 0.004.
        cv::Mat strip(48, width, CV_8UC3, cv::Scalar(128, 128, 128));
        int x = 0;
        for (int row = 3; row <= 5 && x < width; ++row) {
            // Row 3 starts at y = 36 * 3 - 24 = 84 and row 5 at 156, each 30 pixels high; the page
            // must reach that far down.
            const cv::Mat line = m_page(cv::Rect(0, 36 * row - 24, std::min(m_page.cols, 300), 30));
            cv::Mat scaled;
            // Scales the height from 30 to 48 and squeezes the width to four fifths: 300 * 48 / 30
            // * 4 / 5 = 384.
            cv::resize(line, scaled, cv::Size(line.cols * 48 / 30 * 4 / 5, 48));
            // The last piece is cut at the strip's end. With 384-pixel pieces and a width of 1000
            // they start at 0, 396 and 792, and the third keeps 208 columns.
            const int w = std::min(scaled.cols, width - x);
            scaled.colRange(0, w).copyTo(strip(cv::Rect(x, 0, w, 48)));
            x += w + 12;
        }
        const cv::Mat blob = cv::dnn::blobFromImage(strip, 2 / 255.0, cv::Size(), cv::Scalar(127.5, 127.5, 127.5), false, false, CV_32F);
        // The prepared model's file name carries the width, so the variable must name a width that
        // was prepared.
        cv::dnn::Net net = cv::dnn::readNetFromONNX(prepared(("rec-" + std::to_string(width) + ".onnx").c_str()).toStdString());
        net.setInput(blob);
        const cv::Mat ours = net.forward().clone();
        // One output step stands for 8 pixels of strip width.
        QCOMPARE(ours.size[1], width / 8);
        const std::vector<float> theirs = reference(original("ch_PP-OCRv4_rec_infer.onnx"), blob);
        QVERIFY2(!theirs.empty(), "onnxruntime gave no reference");
        const double difference = largest_difference(ours, theirs);
        QVERIFY2(difference < 1e-4, qPrintable(QString::number(difference)));
    }

private:
    QTemporaryDir m_dir;
    cv::Mat m_page;
};

// Drawing text on an image needs a GUI application object for its fonts.
QTEST_MAIN(TestOcrModels)
#include "test_ocr_models.moc"

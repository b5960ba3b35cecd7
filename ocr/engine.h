#pragma once
// The recognition engine: the PP-OCRv4 detection and recognition nets on
// OpenCV's DNN, as prepared at build time in the folder "ocr_models" beside
// the module (det.onnx, rec-<width>.onnx, keys.txt).

#include "text.h"

#include <opencv2/core.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace ocrx {

// A failure whose message is shown to the user as it is.
struct Failure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

inline constexpr const char* MODELS_FOLDER = "ocr_models";
// The recognition net reads text lines this many pixels high.
inline constexpr int REC_HEIGHT = 48;
// The one width the recognition net is prepared for: lines are packed side
// by side into strips of it (one net, loaded once per thread, serves every
// line), and a longer line is cut at a gap between characters.
inline constexpr int REC_WIDTH = OCR_REC_WIDTH;
// The module runs at most this many threads for one picture: OpenCV's own
// for the detection net, fewer of its own for recognition, since each of
// those holds a recognition net of its own (some 30 MB).
inline constexpr int MAX_THREADS = 4;
inline constexpr int REC_THREADS = 3;

// A text region found on the page: a turned rectangle, in the pixels of the
// picture that was given to detect().
struct TextBox {
    cv::RotatedRect rect; // width along the text, angle in degrees
    float score = 0;
};

// A line read: its text, and where each character's centre lies along the
// line, from 0 (the line's left end) to 1 (its right end).
struct LineText {
    text32 text;
    std::vector<float> at;
    float confidence = 0;
};

// The text regions of a BGR picture of light text background (dark text),
// as the detection net finds them.
std::vector<TextBox> detect(const cv::Mat& bgr);

// Reads each image: a line of text, BGR, any size (scaled to REC_HEIGHT).
std::vector<LineText> recognise(const std::vector<cv::Mat>& lines);

// Loads the nets so that the first picture starts warm.
void warm_up_engine();

// The folder the models are read from.
std::string models_folder();

} // namespace ocrx

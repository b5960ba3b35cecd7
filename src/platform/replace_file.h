#pragma once
// The one way a whole file is written: a temporary file beside the target, put
// on the disk, then renamed over the target and the folder synced, so a reader
// and a power cut find the old content or the whole new one, never a part.

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace platform {

struct ReplaceOptions {
    // The temporary file's name in the target's folder, for callers whose
    // leftovers are known by it; whatever lies at it (a link too) is removed
    // first. Empty: "<name>.<random hex>.tmp", never one that exists.
    QString temp_name;
    // Hides a random temporary name behind a leading dot.
    bool hidden_temp = false;
    // Permission bits set as they are; none: 0666 less the umask.
    std::optional<unsigned> mode;
    // Never replaces a file at the target, not even in a race.
    bool keep_existing = false;
    // Runs once the new content is on the disk, right before the rename.
    std::function<void()> before_rename;
};

struct ReplaceResult {
    enum class Failure { None, Write, Rename };
    Failure failure = Failure::None;
    int error = 0; // errno of the step that failed; EEXIST for a kept target
    QString temp;  // the temporary file's path, gone again after a failure

    explicit operator bool() const { return failure == Failure::None; }
    QString why() const;
};

// Writes bytes through a temporary file over path. On failure the target is as
// it was and no temporary file is left. Throws only what before_rename throws.
ReplaceResult replace_file(const QString& path, const QByteArray& bytes, const ReplaceOptions& options = {});

// The same for content too large to hold at once: `write` fills the temporary
// file through its descriptor and says whether all of it went (errno telling
// why not). What `write` throws goes on to the caller, the temporary file removed.
using FileWriter = std::function<bool(int fd)>;
ReplaceResult replace_file_with(const QString& path, const FileWriter& write, const ReplaceOptions& options = {});

} // namespace platform

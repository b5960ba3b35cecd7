#pragma once
// A file mapped whole and read only: a pass over a large file reads it where
// the system keeps it, without copying it into memory of its own first.

#include <cstddef>
#include <optional>

namespace platform {

struct MapWatch;

class FileMap {
public:
    // The first `size` bytes of the open file; nothing when it cannot be mapped.
    static std::optional<FileMap> map(int fd, std::size_t size);

    FileMap() = default;
    ~FileMap();
    FileMap(FileMap&& other) noexcept;
    FileMap& operator=(FileMap&& other) noexcept;
    FileMap(const FileMap&) = delete;
    FileMap& operator=(const FileMap&) = delete;

    const char* data() const { return m_data; }
    std::size_t size() const { return m_size; }
    // Whether another program cut the file short beneath the mapping: the
    // pages past its new end then read as zeros rather than ending the
    // process, and what was read since is not the file.
    bool cut() const;

private:
    void unmap();

    const char* m_data = nullptr;
    std::size_t m_size = 0;
    MapWatch* m_watch = nullptr;
};

} // namespace platform

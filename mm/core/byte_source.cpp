/*
 * Provides the byte sources decoders read from: a file read by position with pread, and a copy
 * held in memory, plus helpers built on read(). Each source keeps its own position, which seek
 * sets freely and read advances by the bytes returned. readFully and readWholeSource loop over
 * read() until they have the wanted count or reach the end. Companions are found by name beside a
 * file, or for a memory source in a map from extension to bytes.
 */
#include "mm/core/byte_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace mm {

std::int64_t ByteSource::readFully(void* buffer, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    // read() may return fewer bytes than asked, so this loops: reads of 3 bytes, then 2, then 0
    // for a 10-byte request return 5.
    std::size_t done = 0;
    while (done < size) {
        std::int64_t got = read(bytes + done, size - done);
        // An error discards the count already read; the caller sees only -1.
        if (got < 0) return -1;
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return static_cast<std::int64_t>(done);
}

bool readWholeSource(ByteSource& source, std::int64_t maxBytes, const char* what, std::vector<unsigned char>& bytes,
                     Error& error) {
    std::int64_t size = source.size();
    if (size < 0) return fail(error, kMciReadFailed, "cannot get the file's size");
    // Checked before resizing, so an oversized file is refused without allocating for it.
    if (size > maxBytes)
        return fail(error, kMciBadFormat, "%lld bytes is more than any %s holds", static_cast<long long>(size), what);
    bytes.resize(static_cast<std::size_t>(size));
    // Reads from the start, whatever the source's current position.
    if (!source.seek(0)) return fail(error, kMciReadFailed, "cannot seek to the start");
    std::int64_t got = source.readFully(bytes.data(), bytes.size());
    if (got < 0) return fail(error, kMciReadFailed, "reading the %s failed", what);
    // The file may shrink between size() and the read, so the buffer is cut to what arrived; if it
    // grew, only the first size bytes are read.
    bytes.resize(static_cast<std::size_t>(got));
    return true;
}

std::unique_ptr<ByteSource> ByteSource::openCompanion(const char*, std::string& why) const {
    why = "the source has no name to find a file beside it by";
    return nullptr;
}

// Copies the bytes, so the caller's buffer may go away after construction.
MemorySource::MemorySource(const void* data, std::size_t size)
    : bytes_(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + size) {}

std::int64_t MemorySource::read(void* buffer, std::size_t size) {
    auto total = static_cast<std::int64_t>(bytes_.size());
    // Positions past the end, which seek allows, read as the end.
    if (position_ >= total) return 0;
    auto count = std::min<std::int64_t>(static_cast<std::int64_t>(size), total - position_);
    std::memcpy(buffer, bytes_.data() + position_, static_cast<std::size_t>(count));
    position_ += count;
    return count;
}

bool MemorySource::seek(std::int64_t offset) {
    if (offset < 0) return false;
    position_ = offset;
    return true;
}

void MemorySource::addCompanion(const std::string& extension, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    // A second companion for the same extension replaces the first.
    companions_[extension].assign(bytes, bytes + size);
}

std::unique_ptr<ByteSource> MemorySource::openCompanion(const char* extension, std::string& why) const {
    auto found = companions_.find(extension);
    // Falls back to the base class, so why carries its reason.
    if (found == companions_.end()) return ByteSource::openCompanion(extension, why);
    // The new source copies the companion bytes, so it stays usable after this source is
    // destroyed.
    return std::make_unique<MemorySource>(found->second.data(), found->second.size());
}

std::unique_ptr<FileSource> FileSource::open(const char* path, Error& error) {
    // O_NONBLOCK keeps open() of a FIFO without a writer from blocking; the
    // descriptor is refused right after unless it is a regular file.
    int fd = ::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        fail(error, kMciCannotOpenFile, "cannot open %s: %s", path, std::strerror(errno));
        return nullptr;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        fail(error, kMciCannotOpenFile, "cannot examine %s: %s", path, std::strerror(errno));
        ::close(fd);
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        fail(error, kMciCannotOpenFile, "%s is not a regular file", path);
        ::close(fd);
        return nullptr;
    }
    // Clears O_NONBLOCK again so later reads block as usual; if the flags cannot be read, they are
    // left alone.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return std::unique_ptr<FileSource>(new FileSource(fd, path));
}

std::unique_ptr<ByteSource> FileSource::openCompanion(const char* extension, std::string& why) const {
    // Example: for /music/a.wv and .wvc, the name starts at 7 and the dot is at 8, giving
    // /music/a.wvc. For /dir.x/name the only dot lies before the name, so .wvc is appended to the
    // whole path.
    std::size_t nameStart = path_.rfind('/');
    nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
    std::size_t dot = path_.rfind('.');
    // A dot that starts the name (".wv") hides a file rather than naming
    // its extension.
    std::string stem = dot == std::string::npos || dot <= nameStart ? path_ : path_.substr(0, dot);
    Error error;
    // Goes through open(), so a companion that is not a regular file is refused in the same way.
    std::unique_ptr<ByteSource> companion = open((stem + extension).c_str(), error);
    if (!companion) why = error.reason;
    return companion;
}

FileSource::~FileSource() { ::close(fd_); }

std::int64_t FileSource::read(void* buffer, std::size_t size) {
    for (;;) {
        // pread reads at position_ without moving the descriptor's own offset; a read cut short by
        // a signal is retried.
        ssize_t got = ::pread(fd_, buffer, size, position_);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return -1;
        // At the end got is 0, so the position stays where it was.
        position_ += got;
        return got;
    }
}

bool FileSource::seek(std::int64_t offset) {
    if (offset < 0) return false;
    position_ = offset;
    return true;
}

std::int64_t FileSource::size() const {
    struct stat info {};
    // Asks the file system on each call, so the size follows a file that grows while it plays.
    if (fstat(fd_, &info) != 0) return -1;
    return info.st_size;
}

}  // namespace mm

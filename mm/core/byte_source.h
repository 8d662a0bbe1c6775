// Where a decoder's bytes come from: an open file, or memory (tests, fuzzing).
// Decoders read only through this shape, so every decoder can be fed from
// memory exactly as it is fed from disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mm/core/error.h"

namespace mm {

class ByteSource {
public:
    virtual ~ByteSource() = default;

    // Reads up to `size` bytes at the current position and advances it.
    // Returns the number of bytes read, 0 at the end, -1 on a read error.
    // A short count is not the end: only 0 is.
    virtual std::int64_t read(void* buffer, std::size_t size) = 0;

    // Moves to an absolute position; false when it cannot (negative offset).
    // Seeking past the end is allowed; reads there return 0.
    virtual bool seek(std::int64_t offset) = 0;

    virtual std::int64_t tell() const = 0;

    // The current size in bytes; it can change while a file plays.
    virtual std::int64_t size() const = 0;

    // Reads exactly `size` bytes unless the end or an error comes first.
    // Returns the number of bytes read, or -1 on a read error.
    std::int64_t readFully(void* buffer, std::size_t size);

    // A companion of this source: a file that belongs beside it (WavPack's
    // correction file), named as this source with its extension replaced by
    // `extension` (".wvc"). Returns nullptr with the reason in `why` when
    // there is none: no such file, not a regular file, or a source with no
    // name of its own.
    virtual std::unique_ptr<ByteSource> openCompanion(const char* extension, std::string& why) const;
};

// Reads the whole of `source`, from its start, into `bytes`: for the
// decoders of small files that parse them in memory. Returns false with
// `error` set: kMciBadFormat when it holds more than `maxBytes` (a reason
// naming `what`, such as "MIDI file"), kMciReadFailed when it cannot be read.
bool readWholeSource(ByteSource& source, std::int64_t maxBytes, const char* what, std::vector<unsigned char>& bytes,
                     Error& error);

// A source over bytes held in memory; it keeps its own copy.
class MemorySource final : public ByteSource {
public:
    MemorySource(const void* data, std::size_t size);
    std::int64_t read(void* buffer, std::size_t size) override;
    bool seek(std::int64_t offset) override;
    std::int64_t tell() const override { return position_; }
    std::int64_t size() const override { return static_cast<std::int64_t>(bytes_.size()); }

    // Gives this source a companion of `size` bytes for `extension`, as a
    // file beside it would be (tests, fuzzing).
    void addCompanion(const std::string& extension, const void* data, std::size_t size);
    std::unique_ptr<ByteSource> openCompanion(const char* extension, std::string& why) const override;

private:
    std::vector<unsigned char> bytes_;
    std::map<std::string, std::vector<unsigned char>> companions_;
    std::int64_t position_ = 0;
};

// A source over an open file descriptor, which it owns and closes.
class FileSource final : public ByteSource {
public:
    // Opens `path` for reading. Only a regular file opens: anything else,
    // including a FIFO that would block, is refused at once.
    static std::unique_ptr<FileSource> open(const char* path, Error& error);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    std::int64_t read(void* buffer, std::size_t size) override;
    bool seek(std::int64_t offset) override;
    std::int64_t tell() const override { return position_; }
    std::int64_t size() const override;
    // The file named as this one with its extension (the part of the last
    // name from its last dot) replaced by `extension`, or with it appended
    // when the name has none; only a regular file opens.
    std::unique_ptr<ByteSource> openCompanion(const char* extension, std::string& why) const override;

private:
    FileSource(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    int fd_;
    std::string path_;
    std::int64_t position_ = 0;
};

}  // namespace mm

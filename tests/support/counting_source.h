// A byte source over memory that counts the reads made of it: a measure of
// how much work a reader does, independent of the machine's speed.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "mm/core/byte_source.h"

namespace testing_support {

class CountingSource final : public mm::ByteSource {
public:
    // Any container of bytes with data() and size().
    template <class Bytes>
    explicit CountingSource(const Bytes& bytes) : inner_(bytes.data(), bytes.size()) {}
    std::int64_t read(void* buffer, std::size_t size) override {
        ++reads;
        std::int64_t got = inner_.read(buffer, size);
        furthest = std::max(furthest, inner_.tell());
        return got;
    }
    bool seek(std::int64_t offset) override { return inner_.seek(offset); }
    std::int64_t tell() const override { return inner_.tell(); }
    std::int64_t size() const override { return inner_.size(); }
    long reads = 0;
    std::int64_t furthest = 0;  // the end of the furthest read

private:
    mm::MemorySource inner_;
};

}  // namespace testing_support

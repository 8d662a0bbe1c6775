// Keeping exceptions inside a module. Everything here is compiled into the
// module that uses it, so the try blocks run on the module's own runtime.
#pragma once

#include <cstddef>
#include <exception>
#include <memory>
#include <new>
#include <utility>

#include "mm/core/decoder.h"
#include "mm/core/error.h"
#include "mm/core/output.h"
#include "mm/core/resampler.h"

namespace mm {

// Runs `body` and returns its result; on any exception sets `error`
// (kMciOutOfMemory for an allocation that failed) and returns `fallback`.
template <class Result, class Body>
Result guarded(Error& error, Result fallback, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        fail(error, kMciOutOfMemory, "out of memory");
    } catch (const std::exception& exception) {
        fail(error, kMciReadFailed, "unexpected failure: %s", exception.what());
    } catch (...) {
        fail(error, kMciReadFailed, "unexpected failure");
    }
    return fallback;
}

// A decoder whose every call is guarded.
class GuardedDecoder final : public Decoder {
public:
    explicit GuardedDecoder(std::unique_ptr<Decoder> inner) : inner_(std::move(inner)) {}
    StreamFormat format() const override { return inner_->format(); }
    std::size_t read(float* frames, std::size_t maxFrames, Error& error) override {
        return guarded(error, std::size_t{0}, [&] { return inner_->read(frames, maxFrames, error); });
    }

private:
    std::unique_ptr<Decoder> inner_;
};

// An output whose every call is guarded; a failure inside one is an output
// failure.
class GuardedOutput final : public Output {
public:
    explicit GuardedOutput(std::unique_ptr<Output> inner) : inner_(std::move(inner)) {}
    bool write(const float* frames, std::size_t count, Error& error) override {
        return guarded(error, false, [&] { return inner_->write(frames, count, error); }) || outputFailed(error);
    }
    bool drain(Error& error) override {
        return guarded(error, false, [&] { return inner_->drain(error); }) || outputFailed(error);
    }

private:
    // Turns a guard's read failure into the output's own code; returns false.
    static bool outputFailed(Error& error) {
        if (error.code == kMciReadFailed) error.code = kMciOutputFailed;
        return false;
    }
    std::unique_ptr<Output> inner_;
};

// A rate converter whose every call is guarded.
class GuardedResampler final : public Resampler {
public:
    explicit GuardedResampler(std::unique_ptr<Resampler> inner) : inner_(std::move(inner)) {}
    std::size_t feed(const float* in, std::size_t inFrames, std::size_t& inUsed, float* out, std::size_t outFrames,
                     Error& error) override {
        return guarded(error, std::size_t{0},
                       [&] { return inner_->feed(in, inFrames, inUsed, out, outFrames, error); });
    }
    void finish() override { inner_->finish(); }
    std::size_t drain(float* out, std::size_t outFrames, Error& error) override {
        return guarded(error, std::size_t{0}, [&] { return inner_->drain(out, outFrames, error); });
    }

private:
    std::unique_ptr<Resampler> inner_;
};

// Runs a module's factory `open` under a guard and wraps what it returns.
template <class Shape, class Guard, class Open>
Shape* guardedOpen(Error& error, Open&& open) noexcept {
    return guarded(error, static_cast<Shape*>(nullptr), [&]() -> Shape* {
        std::unique_ptr<Shape> inner(open());
        if (!inner) return nullptr;
        return new Guard(std::move(inner));
    });
}

}  // namespace mm

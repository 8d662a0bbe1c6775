// velto-resample: the layer's rate converter, in a module of its own so that
// libsoxr and the OpenMP runtime it links are loaded only by a stream that
// needs a conversion.
#include "mm/convert/resample/rate_converter.h"
#include "mm/core/module_abi.h"

static std::unique_ptr<mm::Resampler> openResampler(int inRate, int outRate, int channels, mm::Error& error) {
    auto converter = std::make_unique<mm::RateConverter>();
    if (!converter->begin(inRate, outRate, channels, error)) return nullptr;
    return converter;
}

VELTO_RESAMPLER_MODULE(openResampler)

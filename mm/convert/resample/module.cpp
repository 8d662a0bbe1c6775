// velto-resample: the layer's rate converter, in a module of its own so that
// libsoxr and the OpenMP runtime it links are loaded only by a stream that
// needs a conversion.
#include "mm/convert/resample/rate_converter.h"
#include "mm/core/module_abi.h"

VELTO_RESAMPLER_MODULE(mm::makeRateConverter)

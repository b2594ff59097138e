#include "speech/native/tovik_native.h"

#include "speech/models/NativeBindings.h"
#include "speech/recognition/SayoModel.h"
#include "speech/runtime/sessions/TorchScriptSession.h"
#include "speech/speakers/Hulo.h"

#include <functional>
#include <vector>

namespace {

using tovik::ModelBinding;

// Every family a host can open by name.
const std::vector<std::reference_wrapper<const ModelBinding>>& families() {
    static const std::vector<std::reference_wrapper<const ModelBinding>> all{tovik::sayoBinding(),
                                                                             tovik::huloBinding()};
    return all;
}

// The host sees a handle only as an opaque pointer.
TovikHandle* opaque(tovik::NativeHandle* handle) { return reinterpret_cast<TovikHandle*>(handle); }
tovik::NativeHandle* native(TovikHandle* handle) { return reinterpret_cast<tovik::NativeHandle*>(handle); }

// The library has no start of its own: libtorch's settings are made before the first model
// opens. Without oneDNN the quantised layers still run, on the engine libtorch has. The host's
// allocator stays as the host set it.
tovik::NativeHandle* openFamily(const ModelBinding& binding, const char* name, const char* cacheRoot,
                                const char* directory) {
    tovik::prepareGraphRuntime();
    return tovik::NativeBindings::open(binding, name, cacheRoot, directory);
}

}  // namespace

extern "C" {

TovikHandle* tovik_open(const char* name, const char* cacheRoot, const char* directory) {
    for (const ModelBinding& binding : families()) {
        if (auto* handle = openFamily(binding, name, cacheRoot, directory)) return opaque(handle);
    }
    return nullptr;
}

TovikHandle* tovik_sayo_open(const char* name, const char* cacheRoot, const char* directory) {
    return opaque(openFamily(tovik::sayoBinding(), name, cacheRoot, directory));
}

TovikHandle* tovik_sayo_open_model(const char* name, const char* cacheRoot, const char* directory) {
    return tovik_sayo_open(name, cacheRoot, directory);
}

TovikHandle* tovik_hulo_open(const char* name, const char* cacheRoot, const char* directory) {
    return opaque(openFamily(tovik::huloBinding(), name, cacheRoot, directory));
}

void tovik_close(TovikHandle* handle) { tovik::NativeBindings::close(native(handle)); }

int tovik_is_available(TovikHandle* handle) { return tovik::NativeBindings::isAvailable(native(handle)); }

int32_t tovik_prepare(TovikHandle* handle) { return tovik::NativeBindings::prepare(native(handle)); }

uint8_t* tovik_run(TovikHandle* handle, const uint8_t* input, int32_t inputCount, const uint8_t* options,
                   int32_t optionsCount) {
    return tovik::NativeBindings::run(native(handle), input, inputCount, options, optionsCount);
}

void tovik_free(uint8_t* buffer) { tovik::NativeBindings::free(buffer); }

}  // extern "C"

/*
 * Puts a C calling surface over a bound model, turning C strings and byte pointers into engine
 * types and exceptions into sentinel results. A successful open allocates a handle holding a
 * shared reference to the model, and the other model calls go through it until close deletes it.
 * Preparing and running block the calling thread while the work proceeds.
 */
#include "speech/models/NativeBindings.h"

#include "speech/runtime/platform/PlatformSupport.h"

#include <cstdlib>

namespace tovik::NativeBindings {
namespace {

std::optional<std::string> optionalText(const char* text) {
    if (!text) return std::nullopt;
    return cStringToString(text);
}

}  // namespace

NativeHandle* open(const ModelBinding& binding, const char* name, const char* cacheRoot, const char* directory) {
    if (!name) return nullptr;
    // Normalising both sides lets an accented letter match whether it is stored as one code point
    // or as a base letter plus a combining mark.
    if (nfcNormalized(cStringToString(name)) != nfcNormalized(binding.name)) return nullptr;
    try {
        return new NativeHandle{binding.bind(optionalText(cacheRoot), optionalText(directory))};
    } catch (const std::exception&) {
        return nullptr;
    }
}

void close(NativeHandle* handle) { delete handle; }

int isAvailable(NativeHandle* handle) {
    if (!handle) return 0;
    try {
        return handle->model->isAvailable() ? 1 : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

int32_t prepare(NativeHandle* handle) {
    if (!handle) return -1;
    // The work receives its own shared reference to the model, and catching everything inside it
    // turns a failure into a plain false.
    const bool prepared = runBlocking<bool, std::shared_ptr<BoundModel>>(handle->model, [](std::shared_ptr<BoundModel> model) {
        try {
            model->prepare([](double) {});
            return true;
        } catch (...) {
            return false;
        }
    });
    return prepared ? 0 : -1;
}

uint8_t* run(NativeHandle* handle, const uint8_t* input, int32_t inputCount, const uint8_t* options,
             int32_t optionsCount) {
    if (!handle) return nullptr;
    FFIReader inputReader(input, inputCount);
    FFIReader optionsReader(options, optionsCount);
    using Result = std::optional<std::vector<uint8_t>>;
    // The readers live in this stack frame and are moved from by the work, which must therefore
    // run at most once and end before this call returns.
    const Result result = runBlocking<Result, std::shared_ptr<BoundModel>>(
        handle->model, [&inputReader, &optionsReader](std::shared_ptr<BoundModel> model) -> Result {
            try {
                return model->run(std::move(inputReader), std::move(optionsReader));
            } catch (...) {
                return std::nullopt;
            }
        });
    if (!result) return nullptr;
    return mallocFramed(*result);
}

void free(uint8_t* buffer) { std::free(buffer); }

}  // namespace tovik::NativeBindings

// The C-callable use of the engine's model families: a host opens a family's model by name over
// an optional cache root and model folder, asks whether it opens offline, prepares it, runs it on
// byte buffers and gets the result back as a framed buffer it frees. No error text crosses: a
// failure is a null handle, -1, 0 or a null buffer.
#pragma once

#include "speech/models/ModelCatalog.h"

#include <cstdint>
#include <memory>

namespace tovik {

// What the host holds between open and close. Calls in progress keep the bound model alive.
struct NativeHandle {
    std::shared_ptr<BoundModel> model;
};

namespace NativeBindings {

// A new handle when `name` is the binding's name (canonically equivalent text), else null. A
// null cache root or model folder is none.
NativeHandle* open(const ModelBinding& binding, const char* name, const char* cacheRoot, const char* directory);
void close(NativeHandle* handle);
// 1 when the model opens without network access.
int isAvailable(NativeHandle* handle);
// 0 when the model is ready, -1 on any failure.
int32_t prepare(NativeHandle* handle);
// A framed result from malloc, or null. A null pointer or a length below 1 is an empty buffer.
uint8_t* run(NativeHandle* handle, const uint8_t* input, int32_t inputCount, const uint8_t* options,
             int32_t optionsCount);
void free(uint8_t* buffer);

}  // namespace NativeBindings
}  // namespace tovik

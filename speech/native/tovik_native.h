/* The speech engine's C-callable interface: open a model family by name, prepare it, run it on
 * framed byte buffers. Requests and results are big-endian fields in the family's own order;
 * a result buffer starts with its payload length (a big-endian 32-bit integer), belongs to the
 * caller and is released with tovik_free. No error text crosses: failures are a null handle,
 * -1, 0 or a null result. */
#ifndef TOVIK_NATIVE_H
#define TOVIK_NATIVE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct TovikHandle TovikHandle;

/* Any family by its name ("sayo", "hulo"); cache root and model folder may be null. */
TovikHandle* tovik_open(const char* name, const char* cache_root, const char* directory);
/* The recogniser's own open entries (two names for one operation): null unless name is "sayo".
 * Request: uint32 sample count n, n float32 mono samples, float64 sample rate. Result: string
 * text, uint32 word count, per word string text, float64 start, float64 end; float64 duration. */
TovikHandle* tovik_sayo_open(const char* name, const char* cache_root, const char* directory);
TovikHandle* tovik_sayo_open_model(const char* name, const char* cache_root, const char* directory);
/* The speaker labeller's open entry: null unless name is "hulo". Request: uint32 sample count n,
 * n float32 mono samples, float64 sample rate. Result: uint32 speaker count, uint32 turn count,
 * per turn uint32 speaker, float64 start, float64 end; float64 duration. */
TovikHandle* tovik_hulo_open(const char* name, const char* cache_root, const char* directory);

void tovik_close(TovikHandle* handle);
/* 1 when the model opens without network access, else 0. */
int tovik_is_available(TovikHandle* handle);
/* 0 when the model is ready, -1 on any failure. */
int32_t tovik_prepare(TovikHandle* handle);
/* A framed result, or null. Input and options are copied before the call returns; a null
 * pointer or a length below 1 is an empty buffer. */
uint8_t* tovik_run(TovikHandle* handle, const uint8_t* input, int32_t input_count, const uint8_t* options,
                   int32_t options_count);
void tovik_free(uint8_t* buffer);

#ifdef __cplusplus
}
#endif

#endif

/* A C host of the engine's C-callable interface: opens the recogniser by name over the test
 * model folder, runs framed requests and reads the framed responses. Compiled as C on purpose.
 * Usage: tovik-native-probe MODEL_DIR; exit status 0 when every check holds. */
#include "speech/native/tovik_native.h"

#include <malloc.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

#define CHECK(condition)                                                        \
    do {                                                                        \
        if (!(condition)) {                                                     \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                         \
        }                                                                       \
    } while (0)

static void put32(uint8_t* out, uint32_t value) {
    out[0] = (uint8_t)(value >> 24);
    out[1] = (uint8_t)(value >> 16);
    out[2] = (uint8_t)(value >> 8);
    out[3] = (uint8_t)value;
}

static void put64(uint8_t* out, uint64_t value) {
    put32(out, (uint32_t)(value >> 32));
    put32(out + 4, (uint32_t)value);
}

static uint32_t get32(const uint8_t* in) {
    return ((uint32_t)in[0] << 24) | ((uint32_t)in[1] << 16) | ((uint32_t)in[2] << 8) | (uint32_t)in[3];
}

static double getDouble(const uint8_t* in) {
    uint64_t bits = ((uint64_t)get32(in) << 32) | get32(in + 4);
    double value;
    memcpy(&value, &bits, sizeof value);
    return value;
}

/* Request bytes for the samples at a rate; the caller frees them. */
static uint8_t* request(const float* samples, uint32_t count, double rate, int32_t* size) {
    uint8_t* bytes = malloc(4 + 4 * (size_t)count + 8);
    uint64_t rateBits;
    put32(bytes, count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t bits;
        memcpy(&bits, &samples[i], sizeof bits);
        put32(bytes + 4 + 4 * (size_t)i, bits);
    }
    memcpy(&rateBits, &rate, sizeof rateBits);
    put64(bytes + 4 + 4 * (size_t)count, rateBits);
    *size = (int32_t)(4 + 4 * count + 8);
    return bytes;
}

struct Response {
    char text[256];
    uint32_t words;
    char firstWord[64];
    double duration;
    int ok;
};

/* Reads a framed response: its length, the text, the words and the duration. */
static struct Response readResponse(const uint8_t* framed) {
    struct Response response;
    memset(&response, 0, sizeof response);
    if (!framed) return response;
    uint32_t payload = get32(framed);
    const uint8_t* p = framed + 4;
    const uint8_t* end = p + payload;
    uint32_t length = get32(p);
    p += 4;
    if (length >= sizeof response.text || p + length > end) return response;
    memcpy(response.text, p, length);
    p += length;
    response.words = get32(p);
    p += 4;
    for (uint32_t w = 0; w < response.words; ++w) {
        uint32_t wordLength = get32(p);
        p += 4;
        if (w == 0 && wordLength < sizeof response.firstWord) memcpy(response.firstWord, p, wordLength);
        p += wordLength + 16;
    }
    response.duration = getDouble(p);
    p += 8;
    response.ok = p == end;
    return response;
}

/* Mono samples: a 1600 Hz tone then an 1800 Hz tone (the test recogniser's "hello"). */
static float* hello(double rate, uint32_t count) {
    float* samples = calloc(count, sizeof(float));
    for (uint32_t i = 0; i < count; ++i) {
        double t = (double)i / rate;
        double hz = t >= 0.4 && t < 0.76 ? 1600 : t >= 0.76 && t < 1.12 ? 1800 : 0;
        if (hz > 0) samples[i] = (float)(0.2 * sin(2 * M_PI * hz * (t - 0.4)));
    }
    return samples;
}

/* Whether freed memory at the top of this thread's heap still goes back to the system, as it does
 * in a host that never changed its allocator: 100 MiB in pieces below the mmap threshold are
 * taken from the heap and freed top first; the heap must shrink again. */
/* gcc names an AddressSanitizer build with a macro, clang with a feature. */
#if defined(__SANITIZE_ADDRESS__)
#define PROBE_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define PROBE_ADDRESS_SANITIZER 1
#endif
#endif

static int heapShrinksAfterFree(void) {
#if defined(PROBE_ADDRESS_SANITIZER)
    /* AddressSanitizer serves malloc itself: glibc's heap figures say nothing about it then. */
    return 1;
#else
    enum { pieces = 1600, piece = 64 * 1024 };
    static void* blocks[pieces];
    for (int i = 0; i < pieces; ++i) {
        blocks[i] = malloc(piece);
        if (!blocks[i]) return 0;
        memset(blocks[i], 1, piece);
    }
    const size_t grown = mallinfo2().arena;
    for (int i = pieces - 1; i >= 0; --i) free(blocks[i]);
    return mallinfo2().arena + 30u * 1024 * 1024 < grown;
#endif
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s MODEL_DIR\n", argv[0]);
        return 2;
    }
    const char* folder = argv[1];

    CHECK(tovik_sayo_open("hulo", NULL, folder) == NULL);
    CHECK(tovik_sayo_open(NULL, NULL, folder) == NULL);
    CHECK(tovik_open("nobody", NULL, folder) == NULL);
    CHECK(tovik_prepare(NULL) == -1);
    CHECK(tovik_is_available(NULL) == 0);
    CHECK(tovik_run(NULL, NULL, 0, NULL, 0) == NULL);
    tovik_close(NULL);
    tovik_free(NULL);

    TovikHandle* sayo = tovik_sayo_open("sayo", NULL, folder);
    TovikHandle* byName = tovik_open("sayo", NULL, folder);
    TovikHandle* second = tovik_sayo_open_model("sayo", NULL, folder);
    CHECK(sayo != NULL && byName != NULL && second != NULL);
    if (!sayo || !byName || !second) return 1;
    CHECK(tovik_is_available(sayo) == 1);
    CHECK(tovik_prepare(sayo) == 0);
    CHECK(heapShrinksAfterFree());

    int32_t size = 0;
    float* silence = calloc(16000, sizeof(float));
    uint8_t* quiet = request(silence, 16000, 16000.0, &size);
    uint8_t* result = tovik_run(sayo, quiet, size, NULL, 0);
    CHECK(result != NULL);
    struct Response response = readResponse(result);
    CHECK(response.ok);
    CHECK(strcmp(response.text, "") == 0);
    CHECK(response.words == 0);
    CHECK(fabs(response.duration - 1.0) < 1e-9);
    tovik_free(result);

    /* A negative length is an empty request, and an empty request has no result. */
    CHECK(tovik_run(sayo, quiet, -5, NULL, 0) == NULL);
    /* A request that claims more samples than it carries is refused, never read past its end. */
    put32(quiet, 1000000);
    CHECK(tovik_run(sayo, quiet, size, NULL, 0) == NULL);
    free(quiet);

    float* words16 = hello(16000, 24000);
    uint8_t* spoken = request(words16, 24000, 16000.0, &size);
    result = tovik_run(byName, spoken, size, NULL, 0);
    response = readResponse(result);
    CHECK(response.ok);
    CHECK(strcmp(response.text, "hello") == 0);
    CHECK(response.words == 1 && strcmp(response.firstWord, "hello") == 0);
    CHECK(fabs(response.duration - 1.5) < 1e-9);
    tovik_free(result);
    free(spoken);

    /* The same words at 48 kHz are resampled to the model's rate first. */
    float* words48 = hello(48000, 72000);
    spoken = request(words48, 72000, 48000.0, &size);
    result = tovik_run(second, spoken, size, NULL, 0);
    response = readResponse(result);
    CHECK(strcmp(response.text, "hello") == 0);
    CHECK(fabs(response.duration - 1.5) < 1e-9);
    tovik_free(result);
    free(spoken);

    /* A rate of 0 or an absurdly small one fails cleanly. */
    spoken = request(words16, 24000, 0.0, &size);
    CHECK(tovik_run(sayo, spoken, size, NULL, 0) == NULL);
    free(spoken);
    spoken = request(words16, 24000, 1e-300, &size);
    CHECK(tovik_run(sayo, spoken, size, NULL, 0) == NULL);
    free(spoken);

    tovik_close(sayo);
    tovik_close(byName);
    tovik_close(second);
    free(silence);
    free(words16);
    free(words48);
    if (failures == 0) printf("all checks passed\n");
    return failures == 0 ? 0 : 1;
}

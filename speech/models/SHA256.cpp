/*
 * Computes SHA-256 through OpenSSL's EVP interface, with each object owning one digest context.
 * Bytes are fed in by update, and finalize reads a digest from a copy of the running state. The
 * one-shot helpers use the same path, and a failed library call throws a runtime error.
 */
#include "speech/models/SHA256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace tovik {
namespace {

[[noreturn]] void cryptoFailure(const char* what) {
    throw std::runtime_error(std::string("SHA-256 ") + what + " failed in the crypto library");
}

}  // namespace

void SHA256::Free::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

SHA256::SHA256() : impl_(EVP_MD_CTX_new()) {
    if (!impl_ || EVP_DigestInit_ex(impl_.get(), EVP_sha256(), nullptr) != 1) cryptoFailure("start");
}

SHA256::SHA256(const SHA256& other) : impl_(EVP_MD_CTX_new()) {
    // Copies the running state, so both objects continue independently from the bytes fed so far.
    if (!impl_ || EVP_MD_CTX_copy_ex(impl_.get(), other.impl_.get()) != 1) cryptoFailure("copy");
}

SHA256& SHA256::operator=(const SHA256& other) {
    // The copy is completed before it is moved in, so a failed copy throws and leaves this
    // object's state as it was.
    if (this != &other) *this = SHA256(other);
    return *this;
}

SHA256::~SHA256() = default;

void SHA256::update(std::span<const uint8_t> bytes) {
    // An empty span may carry a null pointer, so it never reaches the library and leaves the state
    // unchanged.
    if (!bytes.empty() && EVP_DigestUpdate(impl_.get(), bytes.data(), bytes.size()) != 1) cryptoFailure("update");
}

void SHA256::update(std::string_view bytes) {
    update(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

SHA256::Digest SHA256::finalize() const {
    // EVP_DigestFinal_ex ends the context it is given; finishing a copy keeps this one open for
    // further updates.
    SHA256 copy(*this);
    Digest digest{};
    unsigned length = 0;
    if (EVP_DigestFinal_ex(copy.impl_.get(), digest.data(), &length) != 1 || length != digest.size()) {
        cryptoFailure("finish");
    }
    return digest;
}

SHA256::Digest SHA256::digest(std::span<const uint8_t> bytes) {
    SHA256 state;
    state.update(bytes);
    return state.finalize();
}

std::string SHA256::hash(std::span<const uint8_t> bytes) {
    const Digest d = digest(bytes);
    return hex(d);
}

std::string SHA256::hash(std::string_view bytes) {
    return hash(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::string SHA256::hex(std::span<const uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        // The high half of the byte comes first: 0x3A gives "3" and then "a", and leading zeros
        // are kept.
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 0x0F]);
    }
    return out;
}

}  // namespace tovik

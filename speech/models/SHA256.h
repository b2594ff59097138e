// SHA-256 for model files: one running hash state that can be copied and continued, and the
// lower-case hexadecimal form in which every digest is written and compared.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

struct evp_md_ctx_st;

namespace tovik {

class SHA256 {
public:
    using Digest = std::array<uint8_t, 32>;

    SHA256();
    SHA256(const SHA256& other);
    SHA256& operator=(const SHA256& other);
    SHA256(SHA256&&) noexcept = default;
    SHA256& operator=(SHA256&&) noexcept = default;
    ~SHA256();

    void update(std::span<const uint8_t> bytes);
    void update(std::string_view bytes);
    // The digest of everything fed so far; the state itself can go on.
    Digest finalize() const;

    static Digest digest(std::span<const uint8_t> bytes);
    static std::string hash(std::span<const uint8_t> bytes);
    static std::string hash(std::string_view bytes);
    static std::string hex(std::span<const uint8_t> bytes);

private:
    struct Free {
        void operator()(evp_md_ctx_st* context) const;
    };
    std::unique_ptr<evp_md_ctx_st, Free> impl_;
};

}  // namespace tovik

/*
 * Computes SHA-256 through one interface with two backends: Windows BCrypt or OpenSSL's EVP, each
 * behind the private State. A caller constructs a Sha256, feeds bytes through update any number of
 * times, then calls hex_digest once. to_hex turns the raw digest into lower-case hexadecimal, and
 * sha256_hex wraps the whole sequence for a single buffer. Construction throws std::runtime_error
 * when the backend cannot provide SHA-256.
 */
#include "sha256.h"

#include <stdexcept>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

namespace nolu {

namespace {

// Each byte gives two digits, high nibble first: 0xA5 becomes "a5".
std::string to_hex(const unsigned char* digest, std::size_t size) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        out.push_back(hex[digest[i] >> 4]);
        out.push_back(hex[digest[i] & 0xF]);
    }
    return out;
}

}  // namespace

#ifdef _WIN32

struct Sha256::State {
    BCRYPT_HASH_HANDLE hash = nullptr;
};

namespace {

// Opened once for the process and shared by every thread; hash objects made
// from it are independent.
BCRYPT_ALG_HANDLE sha256_provider() {
    // A function-local static is initialised once even when threads race. A failed open is cached
    // as nullptr, so every later constructor throws.
    static const BCRYPT_ALG_HANDLE provider = [] {
        BCRYPT_ALG_HANDLE h = nullptr;
        if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA256_ALGORITHM, nullptr, 0)))
            h = nullptr;
        return h;
    }();
    return provider;
}

}  // namespace

Sha256::Sha256() : state_(std::make_unique<State>()) {
    BCRYPT_ALG_HANDLE provider = sha256_provider();
    if (!provider ||
        !BCRYPT_SUCCESS(::BCryptCreateHash(provider, &state_->hash, nullptr, 0, nullptr, 0, 0)))
        throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() {
    if (state_->hash) ::BCryptDestroyHash(state_->hash);
}

void Sha256::update(const void* data, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        // The length parameter is a 32-bit ULONG, so input goes in chunks of at most 2^30 bytes.
        // For example, 3 GiB is fed as three 1 GiB calls.
        const ULONG step = static_cast<ULONG>(size > (1u << 30) ? (1u << 30) : size);
        ::BCryptHashData(state_->hash, const_cast<PUCHAR>(p), step, 0);
        p += step;
        size -= step;
    }
}

std::string Sha256::hex_digest() {
    // 32 bytes is the 256-bit digest, which becomes 64 hex digits.
    unsigned char digest[32];
    ::BCryptFinishHash(state_->hash, digest, sizeof digest, 0);
    return to_hex(digest, sizeof digest);
}

#else

struct Sha256::State {
    EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    state_->ctx = EVP_MD_CTX_new();
    if (!state_->ctx || EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr) != 1)
        throw std::runtime_error("SHA-256 is not available");
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(state_->ctx);
}

void Sha256::update(const void* data, std::size_t size) {
    EVP_DigestUpdate(state_->ctx, data, size);
}

std::string Sha256::hex_digest() {
    // OpenSSL writes the real length into len, which is 32 for SHA-256, so only those bytes are
    // converted.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_DigestFinal_ex(state_->ctx, digest, &len);
    return to_hex(digest, len);
}

#endif

std::string sha256_hex(std::string_view bytes) {
    Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    return hash.hex_digest();
}

}  // namespace nolu

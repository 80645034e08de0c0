#pragma once
// SHA-256, the one hash of the program (project identities, copy checks,
// sidecars, the update's installer). OpenSSL's on Linux, where hashing is a
// backup's main cost; the system's own (BCrypt) on Windows.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace nolu {

class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    // The digest of everything fed so far as 64 lower-case hexadecimal
    // digits. Call once.
    std::string hex_digest();

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The digest of `bytes` as 64 lower-case hexadecimal digits.
std::string sha256_hex(std::string_view bytes);

}  // namespace nolu

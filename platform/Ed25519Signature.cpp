/*
 * Maps a signed file into memory and has OpenSSL check its Ed25519 signature in one call. The
 * lengths of key and signature are tested first, and the file is opened only once OpenSSL has
 * accepted the key. Owner objects hold the key, the mapping and the context, so an early return
 * releases whatever was acquired before it.
 */
#include "platform/Ed25519Signature.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace quillfern::platform {
namespace {

struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

// A read-only mapping of a whole file; empty files map to an empty span.
class MappedFile {
 public:
  explicit MappedFile(const std::filesystem::path& path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return;
    struct stat st {};
    // Opening a directory for reading succeeds, so the type is checked here. On these early
    // returns ok_ stays false, but the object counts as constructed, so the destructor still
    // closes the descriptor.
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return;
    size_ = static_cast<size_t>(st.st_size);
    // mmap refuses a length of zero, yet an empty message can be signed; data() then gives the
    // address of empty_ with size 0.
    if (size_ == 0) {
      ok_ = true;
      return;
    }
    void* data = mmap(nullptr, size_, PROT_READ, MAP_PRIVATE, fd_, 0);
    if (data == MAP_FAILED) return;
    data_ = static_cast<const std::uint8_t*>(data);
    ok_ = true;
  }
  ~MappedFile() {
    if (data_ != nullptr) munmap(const_cast<std::uint8_t*>(data_), size_);
    if (fd_ >= 0) ::close(fd_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  bool ok() const { return ok_; }
  const std::uint8_t* data() const { return data_ != nullptr ? data_ : &empty_; }
  size_t size() const { return size_; }

 private:
  int fd_ = -1;
  const std::uint8_t* data_ = nullptr;
  size_t size_ = 0;
  bool ok_ = false;
  static constexpr std::uint8_t empty_ = 0;
};

}  // namespace

std::expected<bool, std::string> verifyEd25519File(const std::filesystem::path& file,
                                                   std::span<const std::uint8_t> publicKey,
                                                   std::span<const std::uint8_t> signature) {
  if (publicKey.size() != 32) return std::unexpected("an Ed25519 public key has 32 bytes");
  if (signature.size() != 64) return false;  // cannot be a valid signature
  std::unique_ptr<EVP_PKEY, PkeyDeleter> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
  if (!key) return std::unexpected("the public key was refused");
  MappedFile mapped(file);
  if (!mapped.ok()) return std::unexpected("cannot read " + file.string());
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> context(EVP_MD_CTX_new());
  // No digest is named, because Ed25519 does its own hashing.
  if (!context || EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) != 1) {
    return std::unexpected("cannot start the signature check");
  }
  const int verdict = EVP_DigestVerify(context.get(), signature.data(), signature.size(),
                                       mapped.data(), mapped.size());
  // Only 1 means valid; 0 and the negative error results both become false.
  return verdict == 1;
}

}  // namespace quillfern::platform

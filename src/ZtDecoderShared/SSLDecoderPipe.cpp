#include "ZtDecoderShared/SSLDecoderPipe.h"

#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"
#include "ZtStream/File.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace zt {

namespace {

constexpr char const* KEY_STORE_MODULE = "Decrypt";
constexpr char const* LOCKBOX_NAME = ".lockbox";
constexpr std::string_view KEY_STORE_MAGIC{"ZTXPEM1\n", 8};
constexpr std::size_t KEY_STORE_IV = 12;
constexpr std::size_t KEY_STORE_TAG = 16;
constexpr std::size_t LOCKBOX_KEY = 32;
/// No private key file comes near this; a bigger upload is refused before it is parsed.
constexpr std::size_t KEY_STORE_MAX_KEY = 1 << 20;

[[noreturn]] void keyStoreFailure(std::string const& text)
{
    ThrowException(SecurityError(text, KEY_STORE_MODULE, 1), __PRETTY_FUNCTION__, __LINE__);
}

std::string readKeyStoreFile(std::string const& path, std::size_t limit)
{
    int const fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        keyStoreFailure(fi18n("Unable to read '%1%': %2%", path, std::strerror(errno)));
    std::string bytes;
    char buffer[4096];
    ssize_t n = 0;
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0 && bytes.size() <= limit)
        bytes.append(buffer, std::size_t(n));
    ::close(fd);
    if (n < 0 || bytes.size() > limit)
        keyStoreFailure(fi18n("Unable to read '%1%'", path));
    return bytes;
}

/// Writes a new file readable by the owner only, replacing an old one only once the new one is whole.
void writeKeyStoreFile(std::string const& path, std::string const& bytes, bool replace)
{
    std::string const temporary = replace ? path + ".new" : path;
    if (replace)
        ::unlink(temporary.c_str());
    int const fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        keyStoreFailure(fi18n("Unable to write '%1%': %2%", path, std::strerror(errno)));
    bool const written = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size()) &&
                         ::fsync(fd) == 0;
    ::close(fd);
    if (!written || (replace && ::rename(temporary.c_str(), path.c_str()) != 0)) {
        ::unlink(temporary.c_str());
        keyStoreFailure(fi18n("Unable to write '%1%'", path));
    }
}

std::string lockboxKey(File const& directory)
{
    std::string const path = (directory / File(LOCKBOX_NAME)).getPathnameString();
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        std::string key(LOCKBOX_KEY, '\0');
        if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), int(key.size())) != 1)
            keyStoreFailure(fi18n("Unable to make the key lockbox"));
        try {
            writeKeyStoreFile(path, key, false);
        } catch (Exception const&) {
            // Another request made it first: use that one.
        }
    }
    std::string key = readKeyStoreFile(path, LOCKBOX_KEY);
    if (key.size() != LOCKBOX_KEY)
        keyStoreFailure(fi18n("The key lockbox '%1%' is damaged", path));
    return key;
}

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

} // namespace

void SSLDecoderPipe::storeKeyEncrypted(std::string const& key, File const& path)
{
    if (key.empty())
        keyStoreFailure(fi18n("Private key received is empty"));
    std::string const name = path.getName();
    if (key.size() > KEY_STORE_MAX_KEY)
        keyStoreFailure(fi18n("Invalid private key '%1%', validation failed", name));
    {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(key.data(), int(key.size())), BIO_free);
        // No pass phrase is asked for: a protected key fails here instead of prompting.
        EVP_PKEY* parsed = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr,
                                                         [](char*, int, int, void*) { return 0; }, nullptr)
                               : nullptr;
        if (parsed == nullptr)
            keyStoreFailure(fi18n("Invalid private key '%1%', validation failed", name));
        EVP_PKEY_free(parsed);
    }
    std::string const secret = lockboxKey(path.getParentDirectory());
    std::array<unsigned char, KEY_STORE_IV> iv{};
    if (RAND_bytes(iv.data(), int(iv.size())) != 1)
        keyStoreFailure(fi18n("Unable to encipher the private key '%1%'", name));
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    std::string sealed(key.size(), '\0');
    std::array<unsigned char, KEY_STORE_TAG> tag{};
    int length = 0, last = 0;
    if (!context ||
        EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr,
                           reinterpret_cast<unsigned char const*>(secret.data()), iv.data()) != 1 ||
        EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(sealed.data()), &length,
                          reinterpret_cast<unsigned char const*>(key.data()), int(key.size())) != 1 ||
        EVP_EncryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(sealed.data()) + length, &last) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, int(tag.size()), tag.data()) != 1)
        keyStoreFailure(fi18n("Unable to encipher the private key '%1%'", name));
    sealed.resize(std::size_t(length + last));
    std::string file(KEY_STORE_MAGIC);
    file.append(reinterpret_cast<char const*>(iv.data()), iv.size());
    file.append(reinterpret_cast<char const*>(tag.data()), tag.size());
    file += sealed;
    writeKeyStoreFile(path.getPathnameString(), file, true);
}

std::string SSLDecoderPipe::loadKeyEncrypted(File const& path)
{
    std::string const name = path.getName();
    std::string const file = readKeyStoreFile(path.getPathnameString(), KEY_STORE_MAX_KEY + 64);
    std::size_t const header = KEY_STORE_MAGIC.size() + KEY_STORE_IV + KEY_STORE_TAG;
    if (file.size() < header || file.compare(0, KEY_STORE_MAGIC.size(), KEY_STORE_MAGIC) != 0)
        keyStoreFailure(fi18n("The stored private key '%1%' is damaged", name));
    std::string const secret = lockboxKey(path.getParentDirectory());
    auto const* iv = reinterpret_cast<unsigned char const*>(file.data()) + KEY_STORE_MAGIC.size();
    std::array<unsigned char, KEY_STORE_TAG> tag{};
    std::memcpy(tag.data(), iv + KEY_STORE_IV, tag.size());
    std::string key(file.size() - header, '\0');
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> context(EVP_CIPHER_CTX_new());
    int length = 0, last = 0;
    if (!context ||
        EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr,
                           reinterpret_cast<unsigned char const*>(secret.data()), iv) != 1 ||
        EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(key.data()), &length,
                          reinterpret_cast<unsigned char const*>(file.data()) + header, int(key.size())) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, int(tag.size()), tag.data()) != 1 ||
        EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(key.data()) + length, &last) != 1)
        keyStoreFailure(fi18n("The stored private key '%1%' is damaged", name));
    key.resize(std::size_t(length + last));
    return key;
}

} // namespace zt

#include "ZtUtils/Crypto/KeyHash.h"
#include "ZtUtils/ReplaceFile.h"

#include "ZtCore/ZtI18n.h"
#include "ZtStream/File.h"
#include "ZtUtils/Xml/XmlDocument.h"
#include "ZtUtils/Xml/XmlElement.h"
#include "ZtUtils/Xml/XmlAttribute.h"

#include <openssl/evp.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <iterator>
#include <sstream>

namespace zt {

namespace {
std::string const SHA256_NAME = "sha256";
std::string const SHA1_NAME = "sha1";
std::string const MD5_NAME = "md5";
} // namespace

std::string detail::hexUpper(unsigned char const* bytes, unsigned long count)
{
    static char const HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(count * 2);
    for (unsigned long i = 0; i < count; ++i) {
        out.push_back(HEX[bytes[i] >> 4]);
        out.push_back(HEX[bytes[i] & 0xF]);
    }
    return out;
}

void Sha256KeyHash::initWorker() { _context.Init(EVP_sha256()); }
std::string const& Sha256KeyHash::getHashName() { return SHA256_NAME; }
void Sha1KeyHash::initWorker() { _context.Init(EVP_sha1()); }
std::string const& Sha1KeyHash::getHashName() { return SHA1_NAME; }

void Md5KeyHash::reset()
{
    ZtKeyHash<Md5KeyHash>::reset();
    std::fill(std::begin(_result), std::end(_result), 0);
    _md5 = Md5();
}

void Md5KeyHash::finalizeWorker()
{
    _md5.finalize();
    _md5.raw_digest(_result);
}

void Md5KeyHash::updateWorker(void const* data, unsigned long size)
{
    _md5.update(static_cast<unsigned char const*>(data), static_cast<unsigned int>(size));
}

std::string const& Md5KeyHash::getHashName() { return MD5_NAME; }

void ZtHashInfo::start()
{
    _startTime = std::time(nullptr);
    char name[256] = {};
    if (::gethostname(name, sizeof(name) - 1) != 0)
        name[0] = 0;
    _computer = name[0] ? name : "<unknown>";
}

void ZtHashInfo::stop() { _endTime = std::time(nullptr); }

std::unique_ptr<XmlDocument> ZtHashInfo::getHashInfo(std::string const& hexHash, std::unique_ptr<XmlDocument>&& doc) const
{
    if (!doc) {
        doc = XmlDocument::create();
        XmlProcessingInstruction* pi = doc->pushProcessingInstruction("xml");
        pi->createAttribute("version").setValue("1.0");
        pi->createAttribute("encoding").setValue("UTF-8");
        doc->pop();
        doc->pushElement("Hashes");
        doc->popAll();
    }
    XmlElement* root = doc->getDocumentElement();
    auto hash = XmlElement::create(doc.get(), "Hash");
    hash->createAttribute("startTime").setValue(toSimpleString(static_cast<long>(_startTime)));
    hash->createAttribute("endTime").setValue(toSimpleString(static_cast<long>(_endTime)));
    hash->createAttribute("hexHash").setValue(hexHash);
    hash->createAttribute("sourcePathname").setValue(_source);
    hash->createAttribute("computer").setValue(_computer);
    hash->createAttribute("algorithm").setValue(_algorithm);
    root->appendChild(std::move(hash));
    return std::move(doc);
}

namespace {

[[noreturn]] void throwRecordError(std::string const& what, std::string const& path, int error)
{
    ThrowException(IoError(fi18n("Cannot %1% the hash record file %2%: %3%", what, path, std::strerror(error)),
                           "Utils", 1),
                   __PRETTY_FUNCTION__, __LINE__);
}

// The record file opened and locked exclusively, as the file that is in place now: a writer that
// waited for the lock while another replaced the file opens the new one and locks again.
class LockedRecord {
public:
    explicit LockedRecord(std::string const& path) : _path(path)
    {
        for (;;) {
            _fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
            if (_fd < 0)
                throwRecordError("open", path, errno);
            while (::flock(_fd, LOCK_EX) != 0) {
                if (errno != EINTR) {
                    int const error = errno;
                    ::close(_fd);
                    throwRecordError("lock", path, error);
                }
            }
            struct stat held {};
            struct stat named {};
            if (::fstat(_fd, &held) == 0 && ::stat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                held.st_ino == named.st_ino)
                return;
            ::close(_fd);
        }
    }
    ~LockedRecord() { ::close(_fd); }
    LockedRecord(LockedRecord const&) = delete;
    LockedRecord& operator=(LockedRecord const&) = delete;

    std::string read() const
    {
        std::string text;
        char buffer[65536];
        off_t at = 0;
        for (;;) {
            ssize_t const n = ::pread(_fd, buffer, sizeof(buffer), at);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throwRecordError("read", _path, errno);
            if (n == 0)
                return text;
            text.append(buffer, static_cast<std::size_t>(n));
            at += n;
        }
    }

    // The whole new content goes to a file beside the record, which then replaces it in one
    // step: a reader or a crash sees the old record or the new one, never a part.
    void replace(std::string const& text) const
    {
        if (auto const failure = replaceFileContents(_path, text, 0644))
            throwRecordError(failure.step, failure.path, failure.error);
    }

private:
    std::string _path;
    int _fd = -1;
};

} // namespace

void ZtHashInfo::writeToFile(std::string const& recordPath, std::string const& hexHash) const
{
    File record(recordPath);
    File parent = record.getParentDirectory();
    if (!parent.isEmpty() && !parent.exists())
        parent.createDirectories();
    // Read, extend and replace under one lock, so that concurrent writers add up.
    LockedRecord locked(recordPath);
    std::unique_ptr<XmlDocument> doc;
    std::string text = locked.read();
    if (!text.empty()) {
        doc = XmlDocument::create();
        doc->load(std::move(text));
        // A document without a root element holds no record: the new one starts it afresh.
        if (doc->getDocumentElement() == nullptr)
            doc.reset();
    }
    doc = getHashInfo(hexHash, std::move(doc));
    std::string out;
    doc->xml(out, 0, true);
    locked.replace(out);
}

} // namespace zt

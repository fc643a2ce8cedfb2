#include "ZtUtils/Crypto/KeyHash.h"

#include "ZtCore/ZtI18n.h"
#include "ZtStream/File.h"
#include "ZtStream/FileStream.h"
#include "ZtUtils/Xml/XmlDocument.h"
#include "ZtUtils/Xml/XmlElement.h"
#include "ZtUtils/Xml/XmlAttribute.h"

#include <openssl/evp.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <locale>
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

void ZtHashInfo::writeToFile(std::string const& recordPath, std::string const& hexHash) const
{
    File record(recordPath);
    File parent = record.getParentDirectory();
    if (!parent.isEmpty() && !parent.exists())
        parent.createDirectories();
    std::unique_ptr<XmlDocument> doc;
    if (record.exists()) {
        std::ifstream in(recordPath, std::ios::binary);
        in.imbue(std::locale::classic());
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        doc = XmlDocument::create();
        doc->load(std::move(text));
    }
    doc = getHashInfo(hexHash, std::move(doc));
    std::string out;
    doc->xml(out, 0, true);
    FileStream stream(record, NativeFileBase::ReadWrite, NativeFileBase::CreateAlways, NativeFileBase::Exclusive);
    stream.write(out.data(), out.size());
    stream.close(0);
}

} // namespace zt

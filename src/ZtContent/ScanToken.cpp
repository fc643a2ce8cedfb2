#include "ZtContent/ScanToken.h"

#include "ZtContent/ScanResult.h"
#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"

#include <cstring>

namespace zt {

std::uint8_t ScanToken::checkedLength(std::size_t length)
{
    if (length == 0 || length > MaxLength)
        ThrowException(LogicError(fi18n("[Scanner] Illegal token definition, a token holds 1 to %1% bytes, not %2%",
                                        MaxLength, length),
                                  "Decoder", 1),
                       __PRETTY_FUNCTION__, __LINE__);
    return static_cast<std::uint8_t>(length);
}

void ScanToken::assign(std::uint8_t const* bytes, std::uint8_t length)
{
    _length = length;
    _bytes.reset();
    if (length == 0)
        return;
    _bytes = std::make_unique<std::uint8_t[]>(std::size_t(length) + 1);
    std::memcpy(_bytes.get(), bytes, length);
    _bytes[length] = 0;
}

ScanToken::ScanToken(std::uint32_t groupId, std::uint32_t tokenId, std::uint8_t const* bytes, std::uint8_t length,
                     std::uint32_t flags, ScanResult* result)
    : _groupId(groupId), _tokenId(tokenId), _flags(flags), _result(result)
{
    assign(bytes, checkedLength(length));
}

ScanToken::ScanToken(std::uint32_t groupId, std::uint32_t tokenId, std::string_view text, std::uint32_t flags,
                     ScanResult* result)
    : _groupId(groupId), _tokenId(tokenId), _flags(flags), _result(result)
{
    assign(reinterpret_cast<std::uint8_t const*>(text.data()), checkedLength(text.size()));
}

ScanToken::ScanToken(std::uint32_t groupId, std::uint32_t tokenId,
                     boost::iterator_range<std::string::const_iterator> const& text, std::uint32_t flags)
    : ScanToken(groupId, tokenId, std::string_view(&*text.begin(), text.size()), flags, nullptr)
{
}

ScanToken::ScanToken(ScanToken const& other)
    : _groupId(other._groupId), _tokenId(other._tokenId), _flags(other._flags), _result(other._result)
{
    assign(other._bytes.get(), other._length);
}

ScanToken::ScanToken(ScanToken&& other) noexcept = default;

ScanToken& ScanToken::operator=(ScanToken const& other)
{
    if (this != &other) {
        _groupId = other._groupId;
        _tokenId = other._tokenId;
        _flags = other._flags;
        _result = other._result;
        assign(other._bytes.get(), other._length);
    }
    return *this;
}

ScanToken& ScanToken::operator=(ScanToken&& other) noexcept = default;

ScanToken::~ScanToken() = default;

bool ScanToken::operator==(ScanToken const& other) const
{
    return _groupId == other._groupId && _tokenId == other._tokenId && _flags == other._flags
        && _length == other._length && (_length == 0 || std::memcmp(_bytes.get(), other._bytes.get(), _length) == 0);
}

bool ScanToken::isDecodeResult() const
{
    return _result && _result->isDecoded();
}

std::uint8_t const* ScanToken::decodeBufferBegin() const
{
    return _result ? _result->getDecodeBuffer().data() : nullptr;
}

std::uint8_t const* ScanToken::decodeBufferEnd() const
{
    return _result ? _result->getDecodeBuffer().data() + _result->getDecodeBuffer().size() : nullptr;
}

std::uint8_t const* ScanToken::decodeTokenEnd() const
{
    if (!isDecodeResult())
        return nullptr;
    return decodeBufferBegin() + _result->getBufferPosition() + 1;
}

std::uint8_t const* ScanToken::decodeTokenBegin() const
{
    if (!isDecodeResult())
        return nullptr;
    return decodeTokenEnd() - _length;
}

std::uint32_t ScanToken::scanPosition() const
{
    if (!_result)
        return 0;
    return _result->isDecoded() ? _result->getBufferPosition() : _result->getTruePos();
}

} // namespace zt

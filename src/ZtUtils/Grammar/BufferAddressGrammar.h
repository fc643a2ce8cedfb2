#pragma once

// The address grammars over the bytes of a received socket buffer, so that syslog headers are
// parsed in place without copying. Heavy (Spirit Qi): include only from grammar sources.

#include "ZtUtils/Grammar/IPGrammars.h"
#include "ZtUtils/Grammar/IPv6Grammars.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/buffers_iterator.hpp>

namespace zt {

using BufferIterator = boost::asio::buffers_iterator<boost::asio::const_buffers_1, char>;

extern template class IPv4Parse<BufferIterator>;
extern template class IPv6Parse<BufferIterator>;

} // namespace zt

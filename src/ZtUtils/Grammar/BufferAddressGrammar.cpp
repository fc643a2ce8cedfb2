#include "ZtUtils/Grammar/BufferAddressGrammar.h"

#include "ZtUtils/Grammar/IPGrammarsImpl.h"
#include "ZtUtils/Grammar/IPv6GrammarsImpl.h"

namespace zt {

template class IPv4Parse<BufferIterator>;
template class IPv6Parse<BufferIterator>;

} // namespace zt

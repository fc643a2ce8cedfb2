#include "ZtParse/LogTokenizer.h"

#include "ZtCore/Exception.h"
#include "ZtCore/ZtI18n.h"

namespace zt {

char const* LogTokenLengthProblem(uint64_t minLength, uint64_t maxLength)
{
    if (minLength == 0) {
        return "Minimum log token length must be set to a value greater than 0";
    }
    if (maxLength > 255) {
        return "Maximum log token length must be less than or equal to 255";
    }
    if (maxLength < minLength) {
        return "Log token max len must be greater than or equal to minimum length";
    }
    return nullptr;
}

void CheckLogTokenLengths(uint64_t minLength, uint64_t maxLength)
{
    if (char const* message = LogTokenLengthProblem(minLength, maxLength)) {
        ThrowException(Exception(fi18n(message), "LogParse", 1), __PRETTY_FUNCTION__, __LINE__);
    }
}

} // namespace zt

#include "ZtLogParse/MonthDaySwapFlag.h"

#include <istream>

namespace zt::lumivane {

namespace {

std::array<std::string, 4> const texts{"<invalid>", "none", "mdy", "dmy"};

} // namespace

std::string const& monthDaySwapText(MonthDaySwapFlag flag)
{
    auto const index = static_cast<std::size_t>(flag);
    return index < texts.size() ? texts[index] : texts[MONTHDAY_INVALID];
}

std::istream& operator>>(std::istream& in, MonthDaySwapFlag& flag)
{
    std::string word;
    in >> word;
    flag = MONTHDAY_NONE;
    for (auto value : {MONTHDAY_MDY, MONTHDAY_DMY})
        if (word == texts[value])
            flag = value;
    return in;
}

} // namespace zt::lumivane

#include "ZtCore/UTF8Safe.h"

namespace zt::utils {

std::string_view const cp1252Table[33] = {
    "",             // 7F
    "\xE2\x82\xAC", // 80 U+20AC euro sign
    "",             // 81
    "\xE2\x80\x9A", // 82 U+201A
    "\xC6\x92",     // 83 U+0192
    "\xE2\x80\x9E", // 84 U+201E
    "\xE2\x80\xA6", // 85 U+2026
    "\xE2\x80\xA0", // 86 U+2020
    "\xE2\x80\xA1", // 87 U+2021
    "\xCB\x86",     // 88 U+02C6
    "\xE2\x80\xB0", // 89 U+2030
    "\xC5\xA0",     // 8A U+0160
    "\xE2\x80\xB9", // 8B U+2039
    "\xC5\x92",     // 8C U+0152
    "",             // 8D
    "\xC5\xBD",     // 8E U+017D
    "",             // 8F
    "",             // 90
    "\xE2\x80\x98", // 91 U+2018
    "\xE2\x80\x99", // 92 U+2019
    "\xE2\x80\x9C", // 93 U+201C
    "\xE2\x80\x9D", // 94 U+201D
    "\xE2\x80\xA2", // 95 U+2022
    "\xE2\x80\x93", // 96 U+2013
    "\xE2\x80\x94", // 97 U+2014
    "\xCB\x9C",     // 98 U+02DC
    "\xE2\x84\xA2", // 99 U+2122
    "\xC5\xA1",     // 9A U+0161
    "\xE2\x80\xBA", // 9B U+203A
    "\xC5\x93",     // 9C U+0153
    "",             // 9D
    "\xC5\xBE",     // 9E U+017E
    "\xC5\xB8",     // 9F U+0178
};

} // namespace zt::utils

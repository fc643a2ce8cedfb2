#pragma once

// The error every store factory of the databases raises when the file it was to create already exists.

namespace zt {

class File;

namespace detail {

[[noreturn]] void throwNewStoreExists(File const& path);

} // namespace detail

} // namespace zt

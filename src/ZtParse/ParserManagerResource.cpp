// File paths as file, directory and extension meta.

#include "ZtParse/ParserManager.h"

#include <algorithm>

namespace zt {

namespace {

/// The most characters an extension may have.
std::size_t const MAX_EXTENSION = 8;

} // namespace

void ParserManager::addResourceMeta(Handle file, Handle directory, Handle extension, std::string const& text,
                                    PacketData const* packet, MetaCallbackOptions const* options)
{
    auto const add = [&](Handle handle, std::string_view value) {
        addNativeMeta(handle, value.empty() ? std::string_view(NONE) : value, packet, options, false);
    };
    if (text.empty()) {
        add(file, {});
        return;
    }
    std::string path = text;
    std::replace(path.begin(), path.end(), '\\', '/');
    std::string_view const whole(path);
    uint32_t const mode = _settings.fileType;
    if (mode == 0) {
        add(file, whole);
        return;
    }
    std::size_t const slash = whole.rfind('/');
    if (mode == 1 || mode == 2) {
        if (slash == std::string_view::npos) {
            add(file, whole);
        } else {
            add(directory, whole.substr(0, slash + 1));
            add(file, whole.substr(slash + 1));
        }
    }
    if (mode == 2 || mode == 3) {
        std::size_t const dot = whole.rfind('.');
        bool const inName = dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash);
        if (inName && whole.size() - dot - 1 <= MAX_EXTENSION) {
            add(extension, whole.substr(dot + 1));
        } else {
            add(extension, {});
        }
    }
}

} // namespace zt

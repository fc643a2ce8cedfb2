#pragma once

// What one parser tells the others through its manager; a receiver recognises the kinds it
// understands by a dynamic cast and ignores the rest.

#include <cstdint>

namespace zt {

class Notification {
public:
    virtual ~Notification() = default;
};

/// Agreed between the HTTP parser and its receivers; passed on unchanged.
enum class HttpNotifications : uint32_t {};
/// Agreed between the protocol parsers and the application identification engine.
enum class OpenAppIDFlowFlag : uint32_t {};

class HttpNotification : public Notification {
public:
    explicit HttpNotification(HttpNotifications v) : value(v) {}
    HttpNotifications value;
};

class OpenAppIDNotification : public Notification {
public:
    explicit OpenAppIDNotification(OpenAppIDFlowFlag v) : value(v) {}
    OpenAppIDFlowFlag value;
};

} // namespace zt

#pragma once

// Holds back a reading thread while the capture side is under load; the capture system decides
// how long.

namespace zt {

class Throttle {
public:
    virtual ~Throttle() = default;
    virtual void throttle() = 0;
};

} // namespace zt

#pragma once

// The session engine's object: a stored session record that can also travel in the engine's
// state file, which hands each object its archive version explicitly.

#include "ZtData/Records/SessionData.h"

namespace zt {

class SessionRecord : public Session {
public:
    SessionRecord() { zeroize(); }
    SessionRecord(Session const& session) : Session(session) {} // NOLINT: converts like the base

    template <class Archive>
    void serialize(Archive& ar, unsigned int version)
    {
        unsigned int const previous = ar.getVersion();
        ar.setVersion(version);
        try {
            Session::serialize(ar);
        } catch (...) {
            ar.setVersion(previous);
            throw;
        }
        ar.setVersion(previous);
    }
};

} // namespace zt

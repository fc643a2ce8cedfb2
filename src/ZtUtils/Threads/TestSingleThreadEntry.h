#pragma once

// A guard over a section that only one thread may be in at a time: entering
// while the owner's flag is set (another thread inside, or a re-entry) is a
// broken invariant that ends the process.

#include "ZtCore/Assert.h"

namespace zt::debug {

class TestSingleThreadEntry {
public:
    explicit TestSingleThreadEntry(bool& flag) : _threadIsHere(flag)
    {
        ZT_ASSERT(!_threadIsHere);
        _threadIsHere = true;
    }
    ~TestSingleThreadEntry() { _threadIsHere = false; }

    TestSingleThreadEntry(TestSingleThreadEntry const&) = delete;
    TestSingleThreadEntry& operator=(TestSingleThreadEntry const&) = delete;

private:
    bool& _threadIsHere;
};

} // namespace zt::debug

#pragma once

// Removes files in the background, one at a time and in the order asked, on a single worker
// thread shared by the process and created on first use. Failures are logged, never reported to
// the caller. Removals still queued at normal process exit run before the process ends.

namespace zt {

class File;

class AsynchronousRemove {
public:
    // Schedules the removal (forced, like File::remove(true)) of a copy of `file`; returns at once.
    static void remove(File const& file);
    // Blocks until every removal scheduled before the call has run (orderly shutdown, tests).
    static void wait();
};

} // namespace zt

#pragma once

// The correlate stage of the session pool: runs the correlation rules over every session from
// "correlate" and passes it on to "write"; every correlation result becomes an alert session of
// its own, built in free pages and sent into "parsed", from where it travels the session road.

#include "ZtDecoderShared/CorrelateWorkBase.h"
#include "ZtDecoderShared/PcsTypes.h"
#include "ZtDecoderShared/SessionPageTake.h"

#include <cstdint>
#include <memory>

namespace zt {

class SessionCorrelateWork : public PcsWork, public modules::CorrelateWorkBase {
public:
    SessionCorrelateWork();
    /// With another correlator.
    explicit SessionCorrelateWork(std::unique_ptr<modules::Correlator> correlator);
    ~SessionCorrelateWork() override;

    void doInit(StateManager* state) override;
    void start() override;
    /// Pulls one whole session; KEEP_PAGE when it handled one, NOTHING_DONE when none waited.
    uint32_t work(MemPage* page) override;
    bool flushStep() override;
    void sync() override;

    /// The published queue size, results created and results dropped.
    void stats(uint32_t& queueSize, uint64_t& created, uint64_t& dropped) const;

private:
    /// False when the pool had no pages for it; its pages are back in "empty" then.
    bool buildAlert(modules::CorrelationResult const& result, time_t time);

    uint64_t _queueSizeHandle = 0;
    uint64_t _createdHandle = 0;
    uint64_t _droppedHandle = 0;
    uint64_t _created = 0;
    uint64_t _dropped = 0;
    Meta _sessionIdTemplate;
    Meta _timeTemplate;
    Meta _sizeTemplate;
    StageSessionLists _batchLists;
};

} // namespace zt

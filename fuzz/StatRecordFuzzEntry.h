#pragma once

// Entry function of the statistics history fuzz target: the bytes are the serializer's part of a
// store file, its name table block followed by snapshot records, read back as a query reads them.
// Only the system's own exceptions may come out. Shared with the test that replays its corpus.

#include "FuzzFinding.h"

#include "ZtCore/Exception.h"
#include "ZtNetwork/StatSnapshot.h"
#include "ZtStream/Archive.h"
#include "ZtStream/StringStream.h"

#include <memory>
#include <string>

namespace zt::fuzz {

inline void fuzzStatRecords(std::string const& bytes)
{
    auto stream = std::make_shared<StringStream>(bytes);
    Archive archive(stream, StatSnapshotSerializer::OBJECT_VERSION);
    archive.setMode(ArchiveMode::Load);
    StatSnapshotSerializer serializer;
    try {
        serializer.serialize(archive, StatSnapshotSerializer::OBJECT_VERSION);
        for (int i = 0; i < 1000 && stream->getPos() < bytes.size(); ++i) {
            StatSnapshot record;
            serializer.readObject(record, archive, StatSnapshotSerializer::OBJECT_VERSION);
            record.getTime();
        }
    } catch (Exception const&) {
    } catch (...) {
        finding("a statistics record let a foreign exception escape: " + currentExceptionText());
    }
}

} // namespace zt::fuzz

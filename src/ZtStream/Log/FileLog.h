#pragma once

// The log file sink: one entry per line in local time, each line ending in CR LF. Opening for
// appending first cuts an oversized file to its last maxSize bytes; afterwards the file grows
// without bound until it is opened again.

#include "ZtCore/LogSink.h"
#include "ZtStream/File.h"
#include "ZtStream/FileStream.h"

namespace zt {

class FileLog : public LogSink {
public:
    // An unopened sink; open must follow. The integer is not used.
    explicit FileLog(int = 0);
    // Constructs and opens; errors of the file layer propagate.
    FileLog(File const& file, unsigned long maxSize, bool append, int = 0);
    ~FileLog() override;

    char const* getClassName() const override { return "FileLog"; }
    // Writes one line. Entries that arrive while the sink is not open (before open, after close)
    // are dropped: a closed log file must not make every log call fail.
    void writeEntry(LogEntry const& entry) override;
    void close() override;

    // Opens (creating the parent directory when missing) for appending or emptied; a previously
    // open file is closed first. maxSize 0 never cuts.
    void open(File const& file, unsigned long maxSize, bool append);

    File const& getFile() const { return _file; }

private:
    FileStreamBase<NativePosixFile, PosixMappable, PosixMmap> _stream;
    File _file;
};

} // namespace zt

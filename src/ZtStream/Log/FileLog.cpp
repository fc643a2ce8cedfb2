#include "ZtStream/Log/FileLog.h"

#include "ZtCore/LogEntry.h"

namespace zt {

FileLog::FileLog(int) {}

FileLog::FileLog(File const& file, unsigned long maxSize, bool append, int)
{
    open(file, maxSize, append);
}

FileLog::~FileLog()
{
    try {
        close();
    } catch (...) {
        // A destructor must not throw; the data written so far is already in the file.
    }
}

void FileLog::open(File const& file, unsigned long maxSize, bool append)
{
    if (_stream.isOpen())
        _stream.close(0);
    File target = file;
    if (maxSize != 0 && append && target.exists()) {
        std::uint64_t const size = target.getSize(true);
        if (size > maxSize)
            target.slice(0, size - maxSize);
    }
    File const parent = target.getParentDirectory();
    if (!parent.isEmpty() && !parent.exists())
        parent.createDirectories();
    if (append) {
        _stream.open(target, NativeFileBase::ReadWrite, NativeFileBase::OpenAlways, NativeFileBase::Shared);
        _stream.setPos(_stream.size());
    } else
        _stream.open(target, NativeFileBase::ReadWrite, NativeFileBase::CreateAlways, NativeFileBase::Shared);
    _file = target;
}

void FileLog::writeEntry(LogEntry const& entry)
{
    if (!_stream.isOpen())
        return;
    std::string line = entry.toString(true);
    line += "\r\n";
    _stream.write(line.data(), line.size());
}

void FileLog::close()
{
    if (_stream.isOpen())
        _stream.close(0);
}

} // namespace zt

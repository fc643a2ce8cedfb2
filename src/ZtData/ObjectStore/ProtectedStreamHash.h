#pragma once

// A file stream that digests the file it writes and, when closed, appends the digest to the
// hash record file named after the data file with ".hash" appended. Appends are digested as they
// pass; a write anywhere but the digested end makes the close digest the whole file again, so the
// record always matches the bytes on disk.

#include "ZtCore/Log.h"
#include "ZtStream/File.h"
#include "ZtStream/FileStream.h"
#include "ZtUtils/Crypto/KeyHash.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace zt {

template <class HashInfoT>
class ProtectedStreamHash : public FileStream {
public:
    ProtectedStreamHash() = default;
    ~ProtectedStreamHash() override
    {
        try {
            close(0);
        } catch (std::exception const& e) {
            Log::log(LogLevel::Failure, "Hash", e.what());
        } catch (...) {
            Log::log(LogLevel::Failure, "Hash", "Unknown error closing hash file");
        }
    }

    void keepExtension(bool keep) { _keepExtension = keep; }
    void enableHash(bool enable) { _enabled = enable; }
    void setOutputDir(std::string const& dir) { _outputDir = dir; }

    template <Access A, Creation C, Share S>
    void open(File const& file, FlagValidator<A, C, S> validator)
    {
        FileStream::open(file, validator);
        _path = file.getPathnameString();
        newHash(_path);
        _hashedUpTo = 0;
        _dirty = size() != 0;
        _pending = true;
        _written = false;
    }

    using FileStream::write;
    std::size_t write(void const* source, std::size_t count) override
    {
        StreamPos const at = getPos();
        std::size_t const n = FileStream::write(source, count);
        if (_enabled && n) {
            _written = true;
            // Bytes written anywhere but at the digested end (before it, or past it after a
            // seek, which leaves a gap the digest never saw) make the close digest the file again.
            if (at == _hashedUpTo && !_dirty) {
                _hash->update(source, n);
                _hashedUpTo += n;
            } else {
                _dirty = true;
            }
        }
        return n;
    }

    void truncate() override
    {
        FileStream::truncate();
        if (_enabled) {
            _written = true;
            _dirty = true;
        }
    }

    void close(unsigned int flags) override
    {
        if (!isOpen())
            return;
        // A file into which nothing was ever written gets no record.
        if (_enabled && _pending && (_written || size() != 0)) {
            _pending = false;
            if (_dirty || _hashedUpTo != size()) {
                newHash(_path);
                digestFrom(*this);
            }
            _hash->finalize();
            _hash->writeInfoToFile(recordPath(_path));
        }
        FileStream::close(flags);
    }

    // Digests the whole stream from position 0 and writes the record for the given data path.
    void readFile(Stream& stream, std::string const& path)
    {
        newHash(path);
        StreamPos const keep = stream.getPos();
        digestFrom(stream);
        stream.setPos(keep);
        _hash->finalize();
        _hash->writeInfoToFile(recordPath(path));
    }

    std::string recordPath(std::string const& dataPath) const
    {
        File data(dataPath);
        std::string name = _keepExtension ? data.getName() : data.getBaseName();
        File dir = _outputDir.empty() ? data.getParentDirectory() : File(_outputDir);
        return (dir / File(name + ".hash")).getPathnameString();
    }

private:
    void newHash(std::string const& path)
    {
        _hash = std::make_unique<HashInfoT>();
        _hash->setFileName(path);
    }

    void digestFrom(Stream& stream)
    {
        _hash->init();
        stream.setPos(0);
        std::vector<char> buffer(32768);
        for (;;) {
            std::size_t const n = stream.read(buffer.data(), buffer.size());
            if (n == 0)
                break;
            _hash->update(buffer.data(), n);
        }
    }

    std::unique_ptr<HashInfoT> _hash = std::make_unique<HashInfoT>();
    std::string _path;
    std::string _outputDir;
    StreamPos _hashedUpTo = 0;
    bool _keepExtension = false;
    bool _enabled = false;
    bool _dirty = false;
    bool _pending = false;
    bool _written = false;
};

} // namespace zt

#pragma once

// The data application base: the service's data collection, the state of its databases, and the
// recovery file, 12 bytes that remember the id of the last session the application had stored
// when it last wrote them. Aggregating services learn from the recovery folder which announced
// sessions a restart found missing.

#include "ZtStream/File.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace zt {

class DataCollection;
class Stream;

class DataApp {
public:
    /// The magic number at the start of a recovery file.
    static constexpr std::uint32_t RECOVERY_MAGIC = 0xDE4CBAED;
    static constexpr std::size_t RECOVERY_FILE_SIZE = 12;

    /// `workingDirectory`: where the recovery file `fileName` lives when it is an existing
    /// directory at `init`; otherwise the service's data directory.
    DataApp(File workingDirectory, std::string fileName);
    explicit DataApp(std::string fileName);
    virtual ~DataApp();
    DataApp(DataApp const&) = delete;
    DataApp& operator=(DataApp const&) = delete;

    virtual void init(DataCollection* collection);
    /// Writes the recovery position a last time and closes the recovery file, when it is open.
    virtual void deinit();
    virtual void ready();
    /// Whether the collection's databases are open; false without a collection.
    virtual bool isDataOpen() const;
    /// Whether opening the collection's databases failed; false without a collection.
    virtual bool isDataFailure() const;
    virtual DataCollection* getDataCollection() const { return _collection; }

    /// Opens (creating when missing) and reads the recovery file; a file that cannot be reached
    /// or is corrupt is left alone, and the one of the same name in the user configuration
    /// directory is used instead. True when a valid or new file was loaded.
    virtual bool loadRecoveryFile();
    /// Writes the id of the newest stored session to the recovery file; nothing before the file
    /// is loaded.
    virtual void setRecovery();
    /// The id the recovery file held or was last given.
    virtual std::uint64_t getRecoveryPersisted() const;
    /// The id of the newest stored session; 0 for none.
    virtual std::uint64_t getRecoveryLast() const;
    /// The id of the oldest stored session.
    virtual std::uint64_t getRecoveryFirst() const;

    /// Replaces the directory of the recovery file (before `init`).
    void setRecoveryPath(File const& location);
    /// Loads the recovery file `file`: true when it is valid or new.
    bool loadSettings(File const& file);

    /// The recovery file's directory, or once it is loaded, the file itself.
    File workingDirectory() const;
    std::string const& fileName() const { return _fileName; }

private:
    mutable std::mutex _mutex;
    std::uint64_t _persisted = 0;
    std::shared_ptr<Stream> _stream;
    DataCollection* _collection = nullptr;
    File _workingDirectory;
    std::string _fileName;
};

} // namespace zt

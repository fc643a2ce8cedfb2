#pragma once

// The least form of the data application base: the service's default data collection and the
// state of its databases. The recovery file comes with the aggregation side.

#include "ZtStream/File.h"

#include <string>

namespace zt {

class DataCollection;

class DataApp {
public:
    DataApp(File workingDirectory, std::string fileName);
    virtual ~DataApp();
    DataApp(DataApp const&) = delete;
    DataApp& operator=(DataApp const&) = delete;

    virtual void init(DataCollection* collection);
    virtual void deinit();
    virtual void ready();
    /// Whether the collection's databases are open; false without a collection.
    virtual bool isDataOpen() const;
    /// Whether opening the collection's databases failed; false without a collection.
    virtual bool isDataFailure() const;
    virtual DataCollection* getDataCollection() const { return _collection; }

    File const& workingDirectory() const { return _workingDirectory; }
    std::string const& fileName() const { return _fileName; }

private:
    File _workingDirectory;
    std::string _fileName;
    DataCollection* _collection = nullptr;
};

} // namespace zt

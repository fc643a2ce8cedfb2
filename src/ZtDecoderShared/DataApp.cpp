#include "ZtDecoderShared/DataApp.h"

#include "ZtData/Database/AssemblerDatabase.h"
#include "ZtDecoderShared/DataCollection.h"

namespace zt {

DataApp::DataApp(File workingDirectory, std::string fileName)
    : _workingDirectory(std::move(workingDirectory)), _fileName(std::move(fileName))
{
}

DataApp::~DataApp() = default;

void DataApp::init(DataCollection* collection)
{
    _collection = collection;
}

void DataApp::deinit() {}

void DataApp::ready() {}

bool DataApp::isDataOpen() const
{
    AssemblerDatabase const* db = databaseOf(_collection);
    return db != nullptr && db->isOpen();
}

bool DataApp::isDataFailure() const
{
    AssemblerDatabase const* db = databaseOf(_collection);
    return db != nullptr && db->isOpenFailure();
}

} // namespace zt

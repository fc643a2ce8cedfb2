#include "ZtDecoderShared/DataApp.h"

#include "ZtData/Database/AssemblerDatabase.h"
#include "ZtDecoderShared/DataCollection.h"

#include "ZtCore/Exception.h"
#include "ZtCore/FileLocations.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtStream/Endian.h"
#include "ZtStream/FileStream.h"

#include <array>

namespace zt {

namespace {

constexpr char const* RECOVERY_MODULE = "Recovery";
using RecoveryStream = FileStreamBase<NativePosixFile, NoMappable, NoMapView>;

void writeAt(Stream& stream, std::uint64_t position, char const* bytes, std::size_t count)
{
    stream.setPos(position);
    if (stream.write(bytes, count) != count)
        ThrowException(IoError(fi18n("Unable to write the recovery file"), RECOVERY_MODULE, 1), __PRETTY_FUNCTION__,
                       __LINE__);
}

} // namespace

DataApp::DataApp(File workingDirectory, std::string fileName)
    : _workingDirectory(std::move(workingDirectory)), _fileName(std::move(fileName))
{
}

DataApp::DataApp(std::string fileName) : DataApp(File(std::string()), std::move(fileName)) {}

DataApp::~DataApp() = default;

void DataApp::init(DataCollection* collection)
{
    _collection = collection;
    if (_workingDirectory.isEmpty() || !_workingDirectory.isDirectory())
        _workingDirectory = FileLocations::getRecoveryPath("");
}

void DataApp::deinit()
{
    {
        std::lock_guard<std::mutex> const lock(_mutex);
        if (!_stream)
            return;
    }
    setRecovery();
    std::lock_guard<std::mutex> const lock(_mutex);
    if (_stream) {
        _stream->close(0);
        _stream.reset();
    }
}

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

File DataApp::workingDirectory() const
{
    std::lock_guard<std::mutex> const lock(_mutex);
    return _workingDirectory;
}

void DataApp::setRecoveryPath(File const& location)
{
    std::lock_guard<std::mutex> const lock(_mutex);
    _workingDirectory = location;
}

bool DataApp::loadSettings(File const& file)
{
    std::lock_guard<std::mutex> const lock(_mutex);
    if (!file.exists())
        Log::log(LogLevel::Info, RECOVERY_MODULE, fi18n("The recovery file was missing, created new recovery file"));
    // Exclusive, without waiting: a second instance of the service must not share the file.
    auto stream = std::make_shared<RecoveryStream>(file, NativeFileBase::ReadWrite, NativeFileBase::OpenAlways,
                                                   NativeFileBase::Exclusive);
    _stream = stream;
    std::size_t const size = stream->size();
    if (size == RECOVERY_FILE_SIZE) {
        std::array<char, RECOVERY_FILE_SIZE> bytes{};
        stream->setPos(0);
        if (stream->read(bytes.data(), bytes.size()) != bytes.size())
            ThrowException(IoError(fi18n("Unable to read the recovery file"), RECOVERY_MODULE, 1),
                           __PRETTY_FUNCTION__, __LINE__);
        if (deserialize<unsigned int>(bytes.data()) != RECOVERY_MAGIC) {
            Log::log(LogLevel::Failure, RECOVERY_MODULE,
                     fi18n("The recovery file is corrupt. Magic number is invalid."));
            return false;
        }
        _persisted = deserialize<unsigned long>(bytes.data() + 4);
        Log::log(LogLevel::Info, RECOVERY_MODULE, fi18n("Loaded recovery file containing value %1%", _persisted));
        return true;
    }
    if (size != 0) {
        Log::log(LogLevel::Failure, RECOVERY_MODULE, fi18n("The recovery file is corrupt. Invalid size."));
        return false;
    }
    return true;
}

bool DataApp::loadRecoveryFile()
{
    bool loaded = false;
    File location = workingDirectory();
    try {
        location.createDirectories();
        File const file = location / File(_fileName);
        {
            std::lock_guard<std::mutex> const lock(_mutex);
            _workingDirectory = file;
        }
        loaded = loadSettings(file);
    } catch (AccessDeniedError const&) {
        // Not ours to use: the user configuration directory instead.
    }
    if (loaded)
        return true;
    location = FileLocations::getUserConfigurationPath(true);
    location.createDirectories();
    File const file = location / File(_fileName);
    {
        std::lock_guard<std::mutex> const lock(_mutex);
        _workingDirectory = file;
    }
    return loadSettings(file);
}

void DataApp::setRecovery()
{
    std::uint64_t const value = getRecoveryLast();
    std::lock_guard<std::mutex> const lock(_mutex);
    if (!_stream)
        return;
    // The magic goes last: a write cut short leaves a file that reads as corrupt, never one
    // that claims a half-written id.
    std::array<char, 8> bytes{};
    writeAt(*_stream, 0, bytes.data(), 4);
    serialize(bytes.data(), static_cast<unsigned long>(value));
    writeAt(*_stream, 4, bytes.data(), 8);
    serialize(bytes.data(), static_cast<unsigned int>(RECOVERY_MAGIC));
    writeAt(*_stream, 0, bytes.data(), 4);
    _persisted = value;
}

std::uint64_t DataApp::getRecoveryPersisted() const
{
    std::lock_guard<std::mutex> const lock(_mutex);
    return _persisted;
}

std::uint64_t DataApp::getRecoveryLast() const
{
    AssemblerDatabase const* db = databaseOf(_collection);
    std::uint64_t const next = db != nullptr ? db->lastSessionNumber() : 0;
    return next == 0 ? 0 : next - 1;
}

std::uint64_t DataApp::getRecoveryFirst() const
{
    AssemblerDatabase const* db = databaseOf(_collection);
    return db != nullptr ? db->firstSessionNumber() : 0;
}

} // namespace zt

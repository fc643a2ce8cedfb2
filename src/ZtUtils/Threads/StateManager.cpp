#include "ZtUtils/Threads/StateManager.h"

#include "ZtCore/StringUtils.h"

namespace zt {

StateData::StateData(std::string name, std::string description, uint64_t initial)
    : _name(std::move(name)), _description(std::move(description)), _type(Number), _number(initial)
{
}

StateData::StateData(std::string name, std::string description, std::string initial)
    : _name(std::move(name)), _description(std::move(description)), _type(Text), _number(~uint64_t(0)),
      _text(std::move(initial))
{
}

StateData::StateData(std::string name, std::string description)
    : _name(std::move(name)), _description(std::move(description)), _type(Record), _number(~uint64_t(0))
{
}

StateData& StateData::operator=(StateData const& other)
{
    if (this != &other) {
        bool flag = other.modified();
        boost::mutex::scoped_lock lock(_lock);
        _modified = flag;
    }
    return *this;
}

void StateData::throwInvalidType()
{
    ThrowException(Exception("Invalid state object type", "StateManager", 1), __PRETTY_FUNCTION__, __LINE__);
}

void StateData::get(uint64_t& out, bool clear)
{
    boost::mutex::scoped_lock lock(_lock);
    if (_type == Number) {
        out = _number;
    } else if (_type == Text) {
        _text >> out;
    }
    if (clear) {
        _modified = false;
    }
}

void StateData::get(uint32_t& out, bool clear)
{
    boost::mutex::scoped_lock lock(_lock);
    if (_type == Number) {
        out = static_cast<uint32_t>(_number);
    } else if (_type == Text) {
        _text >> out;
    }
    if (clear) {
        _modified = false;
    }
}

void StateData::get(std::string& out, bool clear)
{
    boost::mutex::scoped_lock lock(_lock);
    if (_type == Number) {
        out << _number;
    } else if (_type == Text) {
        out = _text;
    }
    if (clear) {
        _modified = false;
    }
}

void StateData::set(uint64_t value)
{
    boost::mutex::scoped_lock lock(_lock);
    if (_type == Number) {
        _modified = _modified.load() || value != _number;
        _number = value;
    } else if (_type == Text) {
        std::string text;
        text << value;
        _modified = _modified.load() || text != _text;
        _text = std::move(text);
    }
}

void StateData::set(std::string const& value)
{
    boost::mutex::scoped_lock lock(_lock);
    if (_type == Text) {
        _modified = _modified.load() || value != _text;
        _text = value;
    } else if (_type == Number) {
        uint64_t number = 0;
        value >> number;
        _modified = _modified.load() || number != _number;
        _number = number;
    }
}

uint64_t StateManager::add(std::string const& name, std::string const& description, uint64_t initial)
{
    return append(std::make_unique<StateData>(name, description, initial));
}

uint64_t StateManager::add(std::string const& name, std::string const& description, std::string const& initial)
{
    return append(std::make_unique<StateData>(name, description, initial));
}

uint64_t StateManager::append(std::unique_ptr<StateData> item)
{
    boost::mutex::scoped_lock lock(_mutex);
    _items.push_back(std::move(item));
    return _items.size();
}

StateData* StateManager::get(uint64_t handle) const
{
    if (handle == 0 || handle > _items.size()) {
        ThrowException(Exception("Illegal handle", "StateManager", 1), __PRETTY_FUNCTION__, __LINE__);
    }
    return _items[handle - 1].get();
}

} // namespace zt

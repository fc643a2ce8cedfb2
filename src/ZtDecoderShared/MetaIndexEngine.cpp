#include "ZtDecoderShared/MetaIndexEngine.h"

#include "ZtCore/Assert.h"
#include "ZtCore/Log.h"
#include "ZtCore/ZtI18n.h"
#include "ZtData/Language/Language.h"
#include "ZtData/Records/Meta.h"
#include "ZtData/Records/SessionData.h"
#include "ZtUtils/Values/Variant.h"

#include <algorithm>

namespace zt {

namespace {

char const* const INDEX = "Index";
LanguageKey const KEY_TIME("time");

std::string valueText(Meta const& meta)
{
    std::string text;
    Variant const& value = meta.getValue();
    Variant::getValueText(value.format(), value.size(), value.getZtValue(), text);
    return text;
}

} // namespace

Hint::Hint(uint64_t first, uint64_t last, uint64_t count, uint64_t bytes, uint64_t packetCount)
{
    set(first, last, count, bytes, packetCount);
}

void Hint::set(uint64_t first, uint64_t last, uint64_t count, uint64_t bytes, uint64_t packetCount)
{
    if (first == 0 || last == 0 || last < first) {
        clear();
        return;
    }
    id1 = first;
    id2 = last;
    sessions = count;
    size = bytes;
    packets = packetCount;
}

void Hint::clear()
{
    *this = Hint();
}

void IndexUpdateHints::add(SessionData const& session)
{
    _hints.emplace_back(session.id, session.id, 1, session.payloadSize, session.packetCount);
    _minutes.push_back(_minute);
}

void IndexUpdateHints::setTime(int64_t time)
{
    ZtAssert(_minutes.size() > 0);
    _minute = static_cast<uint32_t>(time / 60);
    _minutes.back() = _minute;
}

void IndexUpdateHints::clear()
{
    _hints.clear();
    _minutes.clear();
    _minute = 0;
}

IndexUpdatePackage::IndexUpdatePackage(LanguageKey key, bool ngram, uint32_t minLength, uint32_t maxLength)
    : _key(key), _ngram(ngram), _minLength(minLength), _maxLength(maxLength)
{
}

std::pair<uint32_t, uint32_t> IndexUpdatePackage::addTime(Meta const& meta, uint64_t hintOffset)
{
    ZtAssert(_key == LanguageKey(meta.getTypeHandle(), LanguageKey::NoValidateTag{}));
    int64_t const time = meta.getValue().getTime();
    _values.emplace_back(std::to_string(time - time % 60), hintOffset);
    _haveSessions = true;
    return {1u, 8u};
}

std::pair<uint32_t, uint32_t> IndexUpdatePackage::addMeta(Meta const& meta, uint64_t hintOffset)
{
    ZtAssert(_key == LanguageKey(meta.getTypeHandle(), LanguageKey::NoValidateTag{}));
    _values.emplace_back(valueText(meta), hintOffset);
    _haveSessions = true;
    return {1u, meta.getSize()};
}

void IndexUpdatePackage::reset()
{
    _values.clear();
    _haveSessions = false;
    _listed = false;
}

void IndexUpdate::setLanguage(Language const& language)
{
    _packages.clear();
    _touched.clear();
    for (LanguageTokenPtr const& token : language.tokens()) {
        if (!token || token->level() <= LanguageToken::IndexNone) {
            continue;
        }
        _packages.emplace(token->key(), IndexUpdatePackage(token->key(), false, 0, token->getMaxLen()));
        if (token->isNgrams()) {
            _packages.emplace(token->key(),
                              IndexUpdatePackage(token->key(), true, token->getMinLen(), token->getMaxLen()));
        }
    }
    _timeOnly = _packages.size() == 1 && _packages.begin()->first == KEY_TIME;
}

void IndexUpdate::reset()
{
    _hints.clear();
    _firstSession = _lastSession = 0;
    _firstMeta = _lastMeta = 0;
    _firstTime = _lastTime = 0;
    _totalSize = 0;
    // A short value offered to an n-gram package leaves it unlisted but not empty: every package
    // that received something is reset, so that nothing carries over into the next update.
    for (auto& entry : _packages) {
        if (entry.second.getHaveSessions() || entry.second.isListed()) {
            entry.second.reset();
        }
    }
    _touched.clear();
    _totalValues = _totalBytes = 0;
}

bool IndexUpdate::checkMaxLen(IndexUpdatePackage const& package, Meta const& meta) const
{
    uint16_t const format = meta.getValue().format();
    return (format != ztText && format != ztBinary) || package.getMaxLength() == 0 ||
           meta.getSize() <= package.getMaxLength();
}

void IndexUpdate::touch(IndexUpdatePackage& package, Meta const* meta)
{
    if (package.isListed()) {
        return;
    }
    if (meta != nullptr && package.isNGram() && package.getMinLength() > meta->getSize()) {
        return;
    }
    package.setListed();
    _touched.push_back(&package);
}

void IndexUpdate::add(SessionData const& session, std::vector<Meta const*> const& persisted)
{
    if (persisted.empty()) {
        logUpdateFailure(fi18n("Session %1% does not have any meta. It will not be indexed.", session.id));
        return;
    }
    if (persisted.size() < 2) {
        logUpdateFailure(fi18n("Session %1% does not have time meta. It will not be indexed.", session.id));
        return;
    }
    Meta const& timeItem = *persisted[1];
    if (!isMetaTime(session.id, timeItem)) {
        return;
    }
    ZtAssert(session.id > _firstSession && session.id > _lastSession);
    if (_firstSession == 0) {
        _firstSession = session.id;
    }
    _lastSession = session.id;
    if (_firstMeta == 0) {
        _firstMeta = persisted.front()->getId();
    }
    _totalSize += session.payloadSize;
    uint64_t const hintOffset = _hints.sessions();
    _hints.add(session);
    ZtAssert(_hints.sessions() > hintOffset);

    int64_t const time = timeItem.getValue().getTime();
    _lastMeta = timeItem.getId();
    _hints.setTime(time);
    if (_firstTime == 0 || _firstTime > time) {
        _firstTime = time;
    }
    if (_lastTime < time) {
        _lastTime = time;
    }

    IndexUpdatePackage* timePackage = nullptr;
    if (_timeOnly) {
        timePackage = _packages.empty() ? nullptr : &_packages.begin()->second;
    } else {
        LanguageKey const key(timeItem.getTypeHandle(), LanguageKey::NoValidateTag{});
        ZtAssert(key == KEY_TIME);
        auto found = _packages.find(key);
        timePackage = found == _packages.end() ? nullptr : &found->second;
    }
    if (timePackage != nullptr) {
        ZtAssert(timePackage->getKey() == KEY_TIME);
        touch(*timePackage, nullptr);
        auto const counts = timePackage->addTime(timeItem, hintOffset);
        _totalValues += counts.first;
        _totalBytes += counts.second;
    }
    if (_timeOnly) {
        return;
    }
    for (size_t i = 2; i < persisted.size(); ++i) {
        Meta const& meta = *persisted[i];
        _lastMeta = meta.getId();
        LanguageKey const key(meta.getTypeHandle(), LanguageKey::NoValidateTag{});
        auto range = _packages.equal_range(key);
        for (auto it = range.first; it != range.second; ++it) {
            IndexUpdatePackage& package = it->second;
            if (!checkMaxLen(package, meta)) {
                continue;
            }
            ZtAssert(package.getKey() == key);
            touch(package, &meta);
            auto const counts = package.addMeta(meta, hintOffset);
            _totalValues += counts.first;
            _totalBytes += counts.second;
        }
    }
}

MetaIndexEngine::MetaIndexEngine(Language const& language)
{
    _update.setLanguage(language);
}

MetaIndexEngine::~MetaIndexEngine() = default;

void MetaIndexEngine::update(SessionData const& session, std::vector<Meta const*> const& persisted)
{
    if (persisted.empty()) {
        return;
    }
    _update.add(session, persisted);
    if (_update.sessions() != 0) {
        update(_update);
    }
    _update.reset();
}

void MetaIndexEngine::update(IndexUpdate const& update)
{
    std::vector<Hint> const& hints = update.hints().hints();
    std::lock_guard<std::mutex> lock(_mutex);
    for (IndexUpdatePackage const* package : update.touched()) {
        auto& values = _values[package->getKey()];
        for (auto const& [text, offset] : package->values()) {
            if (offset < hints.size()) {
                values[text].insert(hints[offset].id1);
            }
        }
    }
    if (update.lastSession() != 0) {
        _sessionsSinceSave += update.lastSession() - update.firstSession() + 1;
        _lastSession = std::max(_lastSession, update.lastSession());
    }
}

void MetaIndexEngine::save(bool flush, uint64_t /*sessions*/)
{
    Log::log(LogLevel::Info, INDEX,
             flush ? fi18n("Saving index, queries are queued during flush operation")
                   : fi18n("Saving index, queries are queued during save operation"));
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _sessionsSinceSave = 0;
    }
    Log::log(LogLevel::Info, INDEX, fi18n("Index save completed"));
}

std::set<uint64_t> MetaIndexEngine::sessionsFor(LanguageKey const& key, std::string const& value) const
{
    std::lock_guard<std::mutex> lock(_mutex);
    auto byKey = _values.find(key);
    if (byKey == _values.end()) {
        return {};
    }
    auto byValue = byKey->second.find(value);
    return byValue == byKey->second.end() ? std::set<uint64_t>{} : byValue->second;
}

uint64_t MetaIndexEngine::sessionsSinceSave() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _sessionsSinceSave;
}

uint64_t MetaIndexEngine::lastSession() const
{
    std::lock_guard<std::mutex> lock(_mutex);
    return _lastSession;
}

bool isMetaTime(uint64_t sessionId, Meta const& meta)
{
    if (meta.getValue().format() == ztTimeT) {
        return true;
    }
    logUpdateFailure(fi18n("Session %1% session time is in the incorrect format.  It will not be indexed.", sessionId));
    return false;
}

void logUpdateFailure(std::string const& text)
{
    Log::log(LogLevel::Failure, INDEX, text);
}

} // namespace zt

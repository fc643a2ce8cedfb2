#pragma once

// Walks the meta ids owned by a list of sessions: for each session in order, every id from its
// metaId1 to its metaId2. Between sessions the caller's progress may end the walk (by throwing).

#include <boost/iterator/counting_iterator.hpp>
#include <boost/iterator/iterator_adaptor.hpp>

#include <cstdint>
#include <vector>

namespace zt {

class ResultsProgress;
class SessionData;

// Progress needs throwIfCanceled(bool); it is only called, never owned.
template <class SessionVector, class Progress = ResultsProgress>
class BasicSessionToMetaIDIterator
    : public boost::iterator_adaptor<BasicSessionToMetaIDIterator<SessionVector, Progress>,
                                     boost::counting_iterator<unsigned long>, unsigned long,
                                     boost::bidirectional_traversal_tag, unsigned long> {
public:
    using SessionIterator = typename SessionVector::const_iterator;

    BasicSessionToMetaIDIterator() = default;
    // The end of a walk is the iterator built from (last, last).
    BasicSessionToMetaIDIterator(SessionIterator first, SessionIterator last, Progress* progress)
        : BasicSessionToMetaIDIterator::iterator_adaptor_(
              boost::counting_iterator<unsigned long>(first != last ? first->metaId1 : 0)),
          _begin(first), _current(first), _end(last), _progress(progress)
    {
    }

    SessionIterator currentSession() const { return _current; }

private:
    friend class boost::iterator_core_access;

    unsigned long dereference() const { return *this->base(); }

    bool equal(BasicSessionToMetaIDIterator const& other) const
    {
        return _current == other._current && *this->base() == *other.base();
    }

    void increment()
    {
        if (*this->base() != _current->metaId2) {
            ++this->base_reference();
            return;
        }
        ++_current;
        this->base_reference() = boost::counting_iterator<unsigned long>(_current != _end ? _current->metaId1 : 0);
        if (_progress)
            _progress->throwIfCanceled(true);
    }

    void decrement()
    {
        // From the end, step onto the last id of the last session.
        if (_current == _end && _current != _begin) {
            --_current;
            this->base_reference() = boost::counting_iterator<unsigned long>(_current->metaId2);
            return;
        }
        if (_current == _end)
            return;
        if (*this->base() != _current->metaId1) {
            --this->base_reference();
            return;
        }
        if (_current == _begin) {
            this->base_reference() = boost::counting_iterator<unsigned long>(0);
        } else {
            --_current;
            this->base_reference() = boost::counting_iterator<unsigned long>(_current->metaId2);
        }
        if (_progress)
            _progress->throwIfCanceled(true);
    }

    SessionIterator _begin{};
    SessionIterator _current{};
    SessionIterator _end{};
    Progress* _progress = nullptr;
};

using SessionToMetaIDIterator = BasicSessionToMetaIDIterator<std::vector<SessionData>>;

} // namespace zt

#pragma once

// The byte-level UTF-8 state machine that defines what zt::ValidateUTF8 accepts (the validator itself
// walks a lead-length table). Heavy (Boost.Statechart): include it only where the machine is needed.

#include <boost/mpl/list.hpp>
#include <boost/statechart/event.hpp>
#include <boost/statechart/simple_state.hpp>
#include <boost/statechart/state.hpp>
#include <boost/statechart/state_machine.hpp>
#include <boost/statechart/transition.hpp>

namespace zt {
namespace utils {

namespace sc = boost::statechart;

struct EventSingleByte : sc::event<EventSingleByte> {};
struct EventNextByte : sc::event<EventNextByte> {};
struct EventOverLong : sc::event<EventOverLong> {};
struct EventTwoByteSequence : sc::event<EventTwoByteSequence> {};
struct EventThreeByteSequence : sc::event<EventThreeByteSequence> {};
struct EventFourByteSequence : sc::event<EventFourByteSequence> {};
struct EventRestricted : sc::event<EventRestricted> {};
struct EventEndOfInput : sc::event<EventEndOfInput> {};

struct InitialByte;
struct OneByteLeft;
struct TwoBytesLeft;
struct ThreeBytesLeft;
struct UTF8Validated;
struct UTF8Invalid;

struct UTF8Validator : sc::state_machine<UTF8Validator, InitialByte> {
    void finish() { process_event(EventEndOfInput()); }
    bool& valid() { return _valid; }

private:
    bool _valid = false;
};

// Posts the event that classifies the byte.
void handleInputByte(UTF8Validator& validator, unsigned char byte);

struct UTF8Invalid : sc::simple_state<UTF8Invalid, UTF8Validator> {
    using reactions = sc::transition<sc::event_base, UTF8Invalid>;
};

// Entering it marks the input valid; later events are ignored.
struct UTF8Validated : sc::state<UTF8Validated, UTF8Validator> {
    explicit UTF8Validated(my_context context) : my_base(context) { outermost_context().valid() = true; }
};

struct InitialByte : sc::simple_state<InitialByte, UTF8Validator> {
    using reactions = boost::mpl::list<sc::transition<EventSingleByte, InitialByte>,
                                       sc::transition<EventTwoByteSequence, OneByteLeft>,
                                       sc::transition<EventThreeByteSequence, TwoBytesLeft>,
                                       sc::transition<EventFourByteSequence, ThreeBytesLeft>,
                                       sc::transition<EventEndOfInput, UTF8Validated>,
                                       sc::transition<sc::event_base, UTF8Invalid>>;
};

struct OneByteLeft : sc::simple_state<OneByteLeft, UTF8Validator> {
    using reactions =
        boost::mpl::list<sc::transition<EventNextByte, InitialByte>, sc::transition<sc::event_base, UTF8Invalid>>;
};

struct TwoBytesLeft : sc::simple_state<TwoBytesLeft, UTF8Validator> {
    using reactions =
        boost::mpl::list<sc::transition<EventNextByte, OneByteLeft>, sc::transition<sc::event_base, UTF8Invalid>>;
};

struct ThreeBytesLeft : sc::simple_state<ThreeBytesLeft, UTF8Validator> {
    using reactions =
        boost::mpl::list<sc::transition<EventNextByte, TwoBytesLeft>, sc::transition<sc::event_base, UTF8Invalid>>;
};

} // namespace utils
} // namespace zt

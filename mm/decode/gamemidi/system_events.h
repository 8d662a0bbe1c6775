// The events from F0 up, read alike in XMI and HMP: system exclusive
// messages (F0 sent whole, F7 escapes left out), meta events (skipped, FF 2F
// ending the events) and the system messages a file cannot hold (the end of
// its music). `State` is a converter's reading state: its Reader `in`, its
// Sequence `song` and the time `now`.
#pragma once

#include <vector>

namespace mm::gamemidi {

// A handler reads the event after its status byte and sends what it means;
// false ends the events.
template <typename State>
using Handler = bool (*)(State& state, unsigned char status);

template <typename State>
bool systemExclusive(State& state, unsigned char status) {
    std::vector<unsigned char> message;
    if (!state.in.systemExclusive(status, message)) return false;
    return message.empty() || state.song.add(state.now, message.data(), message.size());
}

template <typename State>
bool metaEvent(State& state, unsigned char) {
    return state.in.metaEvent();
}

template <typename State>
bool notAnEvent(State& state, unsigned char) {
    state.in.broken = true;
    return false;
}

// The handler of a status from F0 up.
template <typename State>
Handler<State> systemHandlerOf(unsigned char status) {
    if (status == 0xF0 || status == 0xF7) return systemExclusive<State>;
    return status == 0xFF ? metaEvent<State> : notAnEvent<State>;
}

}  // namespace mm::gamemidi

// Connecting to the sound server while the decoder opens. Opening a MIDI
// file (its synthesiser's libraries, its soundfont) takes tens of
// milliseconds; the connection to the server, which needs no format, need
// not wait for it.
#pragma once

#include <thread>

namespace mm {

class EarlyOutputStart {
public:
    // When the first backend of the VELTO_OUTPUT setting can connect ahead
    // of its stream (PulseAudio), starts loading it and connecting on a
    // thread of its own; the backend keeps the connection for its next open.
    // Does nothing when no thread can be started, or at VELTO_TRACE=2
    // (libpulse then takes its log setting from the environment, which no
    // second thread may change while another reads it).
    EarlyOutputStart();
    // Waits for the thread; unless keep() was called, tells the backend to
    // drop the connection, which no open is going to take.
    ~EarlyOutputStart();
    EarlyOutputStart(const EarlyOutputStart&) = delete;
    EarlyOutputStart& operator=(const EarlyOutputStart&) = delete;

    // Says that an output is going to be opened, which takes the connection.
    void keep() { kept_ = true; }

private:
    std::thread thread_;
    const char* module_ = nullptr;
    bool kept_ = false;
};

}  // namespace mm

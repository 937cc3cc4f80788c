// Process-wide state of the analyser's windows: flags the frames and documents share. Window
// thread only.
#pragma once

#include <string>

namespace sondrel {

struct AppState {
    int dynamicOpen = 0;      // set just before the results of the live parse thread are opened
    std::string importFolder; // the gateway capture folder for one Import Data
    int verify = 0;           // [General] VerifyDICOM as last read by a child frame

    static AppState& Get();
};

}  // namespace sondrel

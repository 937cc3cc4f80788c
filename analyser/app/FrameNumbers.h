// Small numbers that tell the open connection windows apart: each new window takes the lowest
// number no other window holds, and gives it back when it goes. Window thread only.
#pragma once

#include <cstddef>
#include <vector>

namespace sondrel {

class FrameNumbers {
public:
    int Acquire();
    void Release(int number);

    // The set of the program's connection windows.
    static FrameNumbers& Instance();

private:
    std::vector<bool> used_;
};

}  // namespace sondrel

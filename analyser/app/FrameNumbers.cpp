/*
 * Keeps one in-use flag per number, the number being its index; the list grows only when all are
 * taken.
 */
#include "analyser/app/FrameNumbers.h"

namespace sondrel {

int FrameNumbers::Acquire() {
    for (size_t i = 0; i < used_.size(); ++i) {
        if (!used_[i]) {
            used_[i] = true;
            return static_cast<int>(i);
        }
    }
    used_.push_back(true);
    return static_cast<int>(used_.size() - 1);
}

void FrameNumbers::Release(int number) {
    // With 0, 1 and 2 held, releasing 1 makes the next Acquire return 1.
    if (number >= 0 && static_cast<size_t>(number) < used_.size()) used_[static_cast<size_t>(number)] = false;
}

FrameNumbers& FrameNumbers::Instance() {
    static FrameNumbers numbers;
    return numbers;
}

}  // namespace sondrel

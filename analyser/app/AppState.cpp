/*
 * Holds one shared state object, built on the first Get.
 */
#include "analyser/app/AppState.h"

namespace sondrel {

AppState& AppState::Get() {
    static AppState state;
    return state;
}

}  // namespace sondrel

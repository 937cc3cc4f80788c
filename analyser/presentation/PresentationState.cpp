/*
 * Gives each thread one default-built context, kept until that thread ends.
 */
#include "analyser/presentation/PresentationState.h"

PresentationState& CurrentPresentation() {
    thread_local PresentationState state;
    return state;
}

/*
 * Splits a tag into its upper and lower 16 bits for display, then appends the looked-up name only
 * when the lookup succeeds with non-empty text.
 */
#include "core/DcmTagWords.h"

#include "core/DcmElemCalls.h"
#include "core/DcmError.h"
#include "core/TextFormat.h"

std::string DcmTagWords(uint32_t tag) {
    std::string text = FormatText("(%04X,%04X)", static_cast<unsigned>(tag >> 16), static_cast<unsigned>(tag & 0xFFFFu));
    char name[kDcmTagNameCapacity] = {};
    uint16_t vr = 0;
    if (DcmGetTagNameAndVR(tag, name, sizeof name, &vr) == DcmSuccess && name[0] != '\0') {
        text += ' ';
        text += name;
    }
    return text;
}

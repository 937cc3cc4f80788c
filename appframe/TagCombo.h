// The tag combo behaviour of the element entry boxes: whenever the tag box's text (or its chosen
// item) starts with an accepted tag text, the dictionary's VR of that tag goes into the VR box
// (an unknown tag empties it).
#pragma once

class QComboBox;

namespace appframe {

// tag and vr must be editable combo boxes; vr may be null (nothing to fill).
void ConnectTagCombo(QComboBox* tag, QComboBox* vr);

}  // namespace appframe

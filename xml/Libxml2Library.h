// libxml2, loaded with the first call the suite makes into it instead of with the program: a run
// that reads and writes no XML (a batch run of DICOM files) never maps or relocates it, nor the
// compression library it brings.
//
// KEY: every libxml2 function the suite calls (and the xmlFree it frees with) is defined here under
// its own name and forwards to the very library the layer was built against (opened by the file
// name the linker would have recorded, every function bound at once, on the first call from any
// thread), or throws a DomError that names the library and why it cannot be loaded; never a call
// that silently does nothing. A libxml2 function the suite newly calls is added to the list in
// Libxml2Library.cpp: until it is, the program does not link.
#pragma once

namespace xml::detail {

// The library's file name, as the program would have recorded it.
const char* Libxml2LibraryName();
// Loads libxml2 on the first call; DomError naming the library when it cannot be had.
void RequireLibxml2();
// Whether this process has libxml2 loaded now.
bool Libxml2InProcess();

}  // namespace xml::detail

// Identity of this implementation on the wire: the implementation class UID and version
// name that associations and Part 10 meta groups carry.
#pragma once

// "2.25." followed by the decimal value of the project's own UUID (chosen once, never changed).
inline constexpr char ImplementationClassUID[] = "2.25.229584195393416392373853893006377046375";

// Implementation version name of the core.
inline constexpr char ImplementationVersionName[] = "KELVO_V01.00";

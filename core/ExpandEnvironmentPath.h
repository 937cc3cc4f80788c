// Expands "%NAME%" references of environment variables in a path read from the settings.
#pragma once

#include <string>

// Scans left to right for pairs of "%": a defined name has every occurrence of its token
// replaced by its value and scanning goes on after the inserted value; an undefined token
// stays and scanning goes on after its closing "%". An unpaired "%" stays.
void ExpandEnvironmentPath(std::string& path);

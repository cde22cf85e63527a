// What the shipped filters can leave behind: a filter writes the new version of the
// downloaded file beside it, unnamed where the file system allows, so that nothing of it
// outlives the filter host. Where it does not, or for the moment between naming the new
// file and putting it in place, the file has a hidden name, ".tmp.XXXXXX" beside "tmp";
// a host killed just then leaves it there, and the program removes it at its next start.
#pragma once

#include <string>

// Removes from folder (ending with "/") the files named "." + fileName + "." followed by
// six letters or digits: only regular files (not links, not directories) owned by this
// user. Errors are ignored: what cannot be removed stays, as before.
void RemoveStaleFilterFiles(const std::string& folder, const std::string& fileName);

// One loaded plug-in library: its handle, its three entries (and the optional response
// entry), its name, where it was loaded from and the settings the user gave it. Freeing a
// record unloads its library.
//
// The libraries live in the filter host (src/filterhost), whose records own them. The
// program's registry holds a record per plug-in too, with Handle and the entries null:
// its HostIndex names the host's record that calls the library.
#pragma once

#include <string>

#include "quillomere/plugin.h"

class TPlugInInfo {
public:
    using THandle = void*; // as dlopen returns it

    TPlugInInfo();
    explicit TPlugInInfo(THandle handle);
    // Calls nameFunc once and keeps a copy of its text as Name (a null text gives "").
    TPlugInInfo(THandle handle, TQuillomerePlugInName nameFunc, TQuillomereFilter filterFunc,
                TQuillomerePlugInDesc descFunc);
    TPlugInInfo(THandle handle, TQuillomerePlugInName nameFunc, TQuillomereFilter filterFunc,
                TQuillomerePlugInDesc descFunc, const std::string& fileName);
    // Unloads the library (dlclose on Handle, when there is one).
    virtual ~TPlugInInfo();

    // A record owns its library: copying one would unload the library twice.
    TPlugInInfo(const TPlugInInfo&) = delete;
    TPlugInInfo& operator=(const TPlugInInfo&) = delete;

    THandle Handle = nullptr;
    TQuillomerePlugInName NameFunc = nullptr;
    TQuillomereFilter FilterFunc = nullptr;
    TQuillomerePlugInDesc DescFunc = nullptr;
    // The optional fourth export; null when the library has none.
    TQuillomereResponse ResponseFunc = nullptr;
    std::string Name;
    std::string FileName;
    TFilterConfig Config;
    // In the program: the host's record of this plug-in; -1 while the host has none (it is
    // being loaded again, or it failed to load again).
    int HostIndex = -1;
};

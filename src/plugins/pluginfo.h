// One loaded plug-in library.
#pragma once

#include <string>

class TPlugInInfo {
public:
    virtual ~TPlugInInfo() = default;
    std::string Name;
};

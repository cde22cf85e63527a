/*
 * Holds the entry points and settings of one plug-in and ties the library's lifetime to the
 * record's.
 */
#include "plugins/pluginfo.h"

#include <dlfcn.h>

#include "plugins/pluginblocks.h"

TPlugInInfo::TPlugInInfo() : Config(EmptyFilterConfig()) {}

TPlugInInfo::TPlugInInfo(THandle handle) : Handle(handle), Config(EmptyFilterConfig()) {}

TPlugInInfo::TPlugInInfo(THandle handle, TQuillomerePlugInName nameFunc,
                         TQuillomereFilter filterFunc, TQuillomerePlugInDesc descFunc)
    : Handle(handle), NameFunc(nameFunc), FilterFunc(filterFunc), DescFunc(descFunc),
      Config(EmptyFilterConfig()) {
    // If the name function throws here, the destructor does not run, so the handle is still the
    // caller's to close.
    if (NameFunc) {
        // The text belongs to the plug-in: copy it at once.
        const char* name = NameFunc();
        Name = name ? name : "";
    }
}

TPlugInInfo::TPlugInInfo(THandle handle, TQuillomerePlugInName nameFunc,
                         TQuillomereFilter filterFunc, TQuillomerePlugInDesc descFunc,
                         const std::string& fileName)
    : TPlugInInfo(handle, nameFunc, filterFunc, descFunc) {
    // The delegated constructor has finished, so an exception from here on does run the
    // destructor.
    FileName = fileName;
}

TPlugInInfo::~TPlugInInfo() {
    if (Handle)
        dlclose(Handle);
}

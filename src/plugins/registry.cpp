// The plug-in registry and the filter chain: methods of the main window.
#include "download/statusf.h"
#include "plugins/pluginfo.h"
#include "shell/mainunit.h"

void TMain::LoadPlugIns(const std::string& /*folder*/) {}

void TMain::FreePlugIns() {}

TPlugInInfo* TMain::FindPlugIn(const std::string& /*name*/) {
    return nullptr;
}

void TMain::RunFilters(const std::string& /*fileName*/) {
    StatusForm->SetStatusLine("Executing filters...");
}

void TMain::RunFilter(const std::string& /*name*/, const std::string& /*fileName*/) {}

// Reading fields out of a response header kept whole (ResponseReader::HeaderText()),
// for what the reader itself does not interpret: the save name, the content coding,
// digests.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qm {

// The values of every field called `lowerName` (given in small letters; matched in any
// letter case, with no blank before the colon) after the status line, in order. Each is
// trimmed, its folded continuation lines joined with one blank.
std::vector<std::string> FieldValues(std::string_view header, std::string_view lowerName);

// Those values as one list: joined with ", "; empty when there is none.
std::string FieldList(std::string_view header, std::string_view lowerName);

// text without the blanks (spaces and tabs) at either end.
std::string_view TrimBlanks(std::string_view text);

// The members of a comma-separated list, each without its surrounding blanks; empty
// members are left out. They point into list.
std::vector<std::string_view> ListItems(std::string_view list);

} // namespace qm

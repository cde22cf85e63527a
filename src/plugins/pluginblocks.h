// The fixed-layout blocks handed to a filter, built from the program's byte strings.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "quillomere/plugin.h"

// Stores the first 255 bytes of text with its length; the bytes after it are zero,
// so nothing of an earlier text or of the stack reaches a plug-in.
void SetFixedText(TFixedText& field, std::string_view text);
// The text a fixed text holds: exactly Length bytes.
std::string FixedTextOf(const TFixedText& field);

// Settings of a plug-in that was never configured: Tags 0, AddInfos empty, all bytes zero.
TFilterConfig EmptyFilterConfig();

// The integer field of the configuration window read as Tags: an optional sign and decimal
// digits within the signed 32-bit range; anything else reads as the minimum.
std::int32_t TagsFromText(std::string_view text);

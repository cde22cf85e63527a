// Text helpers over 8-bit byte strings. Positions count from 1; 0 means "not found".
// Comparisons are exact and case-sensitive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// ---- Separator word helpers ----

// The one process-wide separator; starts as a space. Callers that split lines
// set it to CR and back to a space around their loop.
extern char WordSeparator;

std::string TrimSeparators(const std::string& text);
int WordCount(const std::string& text);
// The n-th word (from 1) of text; empty when n is out of range. Index first.
std::string GetWord(int n, const std::string& text);
// All words of text in one linear pass, as views into text: exactly the words
// GetWord(1..WordCount(text), text) gives, with the current WordSeparator.
std::vector<std::string_view> Words(std::string_view text);
// The same with an explicit separator, for cores that must not touch the global.
std::vector<std::string_view> WordsSeparatedBy(std::string_view text, char separator);

// ---- Substring helpers ----

std::string CopyRange(const std::string& text, int from, int to);
std::string TextBefore(const std::string& pattern, const std::string& text);
std::string TextAfter(const std::string& pattern, const std::string& text);
int CountOf(const std::string& pattern, const std::string& text);
int NthPos(const std::string& pattern, const std::string& text, int n);
std::string TextBeforeNth(const std::string& pattern, const std::string& text, int n);
std::string TextAfterNth(const std::string& pattern, const std::string& text, int n);
std::string ReplaceAll(const std::string& text, const std::string& pattern,
                       const std::string& replacement);
bool IsBitSet(int index, std::int32_t mask);
// The value of a hexadecimal digit in either case; -1 for any other byte.
int HexDigitValue(char c);

// Keeps the first 255 bytes: the fixed texts of the transfer state and the plug-in blocks.
std::string Cut255(const std::string& text);

// Splits a typed URL into its parts, purely by the characters ":" and "/".
#pragma once

#include <string>

std::string UrlProtocol(const std::string& url);
std::string UrlHost(const std::string& url);
std::string UrlPath(const std::string& url);
std::string UrlFile(const std::string& url);
std::string UrlPathAndFile(const std::string& url);

// Splits a typed URL into its parts, purely by the characters ":" and "/".
#pragma once

#include <string>

std::string UrlProtocol(const std::string& url);
std::string UrlHost(const std::string& url);
std::string UrlPath(const std::string& url);
std::string UrlFile(const std::string& url);
std::string UrlPathAndFile(const std::string& url);
// The address as typed, made fit to split and send: the blanks and control characters
// around it (a paste often brings a space or a line break along) are dropped; those
// inside its path, query or fragment are percent-encoded (a space as "%20"), as browsers
// send them. Everything else stays as typed; the host is for the lookup to judge.
std::string TypedAddress(const std::string& typed);

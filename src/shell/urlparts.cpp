#include "shell/urlparts.h"

#include "textutil/texttools.h"

namespace {

// The text after the scheme's ":" (the whole URL without one), leading "/" removed.
std::string afterScheme(const std::string& url) {
    std::string r = CountOf(":", url) > 0 ? TextAfter(":", url) : url;
    std::size_t i = r.find_first_not_of('/');
    return i == std::string::npos ? std::string() : r.substr(i);
}

// The text after the host: what follows the first "/" of the text after the scheme.
std::string afterHost(const std::string& url) {
    std::string r = afterScheme(url);
    return CountOf("/", r) > 0 ? TextAfter("/", r) : std::string();
}

} // namespace

std::string UrlProtocol(const std::string& url) {
    return CountOf(":", url) > 0 ? TextBefore(":", url) : std::string("http");
}

std::string UrlHost(const std::string& url) {
    std::string r = afterScheme(url);
    return CountOf("/", r) > 0 ? TextBefore("/", r) : r;
}

std::string UrlPath(const std::string& url) {
    std::string t = afterHost(url);
    std::string path = "/" + TextBeforeNth("/", t, CountOf("/", t));
    if (path.back() != '/')
        path += '/';
    return path;
}

std::string UrlFile(const std::string& url) {
    std::string t = afterHost(url);
    return TextAfterNth("/", t, CountOf("/", t));
}

std::string UrlPathAndFile(const std::string& url) {
    return "/" + afterHost(url);
}

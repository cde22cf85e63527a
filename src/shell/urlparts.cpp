/*
 * Cuts a URL into protocol, host, path and file, and tidies typed input beforehand. Host, path and
 * file come from shared helpers that strip the scheme, then the host. No state is kept, so each
 * function rescans the whole URL it is given.
 */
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
    // The check matters: for a missing "/", TextAfter would give back the whole text, here the
    // host.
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
    // "a/b/c.txt" has two slashes, so this gives "/a/b"; with none, TextBeforeNth is empty and "/"
    // remains.
    std::string path = "/" + TextBeforeNth("/", t, CountOf("/", t));
    if (path.back() != '/')
        path += '/';
    return path;
}

std::string UrlFile(const std::string& url) {
    std::string t = afterHost(url);
    // Without a "/" the count is 0 and TextAfterNth returns all of t, so "c.txt" stays whole.
    return TextAfterNth("/", t, CountOf("/", t));
}

std::string UrlPathAndFile(const std::string& url) {
    return "/" + afterHost(url);
}

std::string TypedAddress(const std::string& typed) {
    // The cast keeps UTF-8 bytes from 0x80 up from comparing as negative, thus blank, where char
    // is signed.
    const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' ' || c == '\x7f'; };
    std::size_t begin = 0, end = typed.size();
    while (begin < end && blank(typed[begin]))
        ++begin;
    while (end > begin && blank(typed[end - 1]))
        --end;
    const std::string address = typed.substr(begin, end - begin);
    // The target starts at the first "/", "?" or "#" after the host.
    const std::size_t scheme = address.find("://");
    // Skips "://" so its own slashes are not taken for the target.
    const std::size_t target =
        address.find_first_of("/?#", scheme == std::string::npos ? 0 : scheme + 3);
    if (target == std::string::npos)
        return address;
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out = address.substr(0, target);
    for (std::size_t i = target; i < address.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(address[i]);
        if (blank(address[i])) {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        } else {
            out += address[i];
        }
    }
    return out;
}

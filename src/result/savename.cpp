#include "result/savename.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

#include "textutil/texttools.h"

namespace qm {

namespace {

constexpr std::size_t MaxNameBytes = 255;
// Extensions longer than this are not worth keeping when a name is cut.
constexpr std::size_t MaxKeptExtension = 32;

// "%XY" escapes decoded; a "%" that starts none stays as it is.
std::string percentDecoded(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size()) {
            const int hi = HexDigitValue(s[i + 1]), lo = HexDigitValue(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += s[i];
    }
    return out;
}

// The code points of s when it is UTF-8 throughout (no overlong forms, no
// surrogates, nothing cut off); nothing otherwise.
std::optional<std::u32string> utf8CodePoints(std::string_view s) {
    std::u32string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += c;
            ++i;
            continue;
        }
        std::size_t len;
        char32_t cp, min;
        if (c >= 0xC2 && c <= 0xDF) {
            len = 2, cp = c & 0x1F, min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3, cp = c & 0x0F, min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4, cp = c & 0x07, min = 0x10000;
        } else {
            return std::nullopt;
        }
        if (s.size() - i < len)
            return std::nullopt;
        for (std::size_t k = 1; k < len; ++k) {
            const auto t = static_cast<unsigned char>(s[i + k]);
            if ((t & 0xC0) != 0x80)
                return std::nullopt;
            cp = cp << 6 | (t & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return std::nullopt;
        out += cp;
        i += len;
    }
    return out;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | cp >> 6);
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | cp >> 12);
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | cp >> 18);
        out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

std::string latin1ToUtf8(std::string_view s) {
    std::string out;
    for (char c : s)
        appendUtf8(out, static_cast<unsigned char>(c));
    return out;
}

// Bytes as UTF-8: kept when they are UTF-8, else read as ISO-8859-1 (every byte a
// character), which older servers send and which never fails.
std::string asUtf8(std::string_view bytes) {
    return utf8CodePoints(bytes) ? std::string(bytes) : latin1ToUtf8(bytes);
}

// Characters that show nothing, or that reorder what is shown around them: a name
// holding them does not read as what it is ("report\u202Efdp.exe"). Unicode's
// format characters and its default-ignorable code points.
bool invisible(char32_t c) {
    static constexpr std::array<std::pair<char32_t, char32_t>, 24> ranges{{
        {0x00AD, 0x00AD},   {0x034F, 0x034F},   {0x0600, 0x0605},   {0x061C, 0x061C},
        {0x06DD, 0x06DD},   {0x070F, 0x070F},   {0x0890, 0x0891},   {0x08E2, 0x08E2},
        {0x115F, 0x1160},   {0x17B4, 0x17B5},   {0x180B, 0x180F},   {0x200B, 0x200F},
        {0x202A, 0x202E},   {0x2060, 0x206F},   {0x3164, 0x3164},   {0xFE00, 0xFE0F},
        {0xFEFF, 0xFEFF},   {0xFFA0, 0xFFA0},   {0xFFF0, 0xFFFB},   {0x110BD, 0x110BD},
        {0x110CD, 0x110CD}, {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A},
    }};
    if (c >= 0xE0000 && c <= 0xE0FFF) // tags and variation selectors supplement
        return true;
    return std::any_of(ranges.begin(), ranges.end(),
                       [c](const auto& r) { return c >= r.first && c <= r.second; });
}

bool control(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029;
}

bool continuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// s cut to at most n bytes, not inside a character.
std::string_view cutAt(std::string_view s, std::size_t n) {
    if (s.size() <= n)
        return s;
    while (n > 0 && continuationByte(s[n]))
        --n;
    return s.substr(0, n);
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Reads a Content-Disposition value: its type, then ";"-separated parameters, each
// a name "=" a token or a quoted string.
class DispositionReader {
public:
    explicit DispositionReader(std::string_view v) : v_(v) {}

    // The parameters called one of names, the first occurrence of each; a parameter
    // that does not parse (an unterminated quote) is left out.
    std::vector<std::pair<std::string, std::string>>
    parameters(std::initializer_list<std::string_view> names) {
        std::vector<std::pair<std::string, std::string>> out;
        // The type comes first; servers that leave it out start with a parameter.
        const std::size_t firstEnd = std::min(v_.find(';'), v_.size());
        if (v_.substr(0, firstEnd).find('=') == std::string_view::npos)
            pos_ = firstEnd;
        while (pos_ < v_.size()) {
            if (v_[pos_] == ';') {
                ++pos_;
                continue;
            }
            skipBlanks();
            const std::size_t nameEnd = std::min(v_.find_first_of("=;", pos_), v_.size());
            std::string name = lower(trimmed(v_.substr(pos_, nameEnd - pos_)));
            pos_ = nameEnd;
            if (pos_ == v_.size() || v_[pos_] == ';')
                continue;
            ++pos_; // '='
            skipBlanks();
            std::optional<std::string> value = readValue();
            // At most one of each name is kept: a header of many parameters costs
            // one pass.
            const bool wanted = std::find(names.begin(), names.end(), name) != names.end();
            const bool seen =
                std::any_of(out.begin(), out.end(), [&](const auto& p) { return p.first == name; });
            if (value && wanted && !seen)
                out.emplace_back(std::move(name), std::move(*value));
        }
        return out;
    }

private:
    static std::string_view trimmed(std::string_view s) {
        const std::size_t b = s.find_first_not_of(" \t");
        if (b == std::string_view::npos)
            return {};
        return s.substr(b, s.find_last_not_of(" \t") - b + 1);
    }

    void skipBlanks() {
        while (pos_ < v_.size() && (v_[pos_] == ' ' || v_[pos_] == '\t'))
            ++pos_;
    }

    // A quoted string with its "\" escapes undone, or the text up to the next ";"
    // (a token; blanks inside are tolerated, as senders put them there).
    std::optional<std::string> readValue() {
        if (pos_ < v_.size() && v_[pos_] == '"') {
            std::string out;
            for (++pos_; pos_ < v_.size(); ++pos_) {
                if (v_[pos_] == '\\' && pos_ + 1 < v_.size()) {
                    out += v_[++pos_];
                } else if (v_[pos_] == '"') {
                    ++pos_;
                    // Whatever follows the closing quote up to ";" is not the value.
                    pos_ = std::min(v_.find(';', pos_), v_.size());
                    return out;
                } else {
                    out += v_[pos_];
                }
            }
            return std::nullopt;
        }
        const std::size_t end = std::min(v_.find(';', pos_), v_.size());
        std::string out(trimmed(v_.substr(pos_, end - pos_)));
        pos_ = end;
        return out;
    }

    std::string_view v_;
    std::size_t pos_ = 0;
};

// An RFC 8187 ext-value (charset'language'value-chars) as UTF-8; nothing when its
// charset is neither UTF-8 nor ISO-8859-1 or its bytes are not in that charset.
std::optional<std::string> extValue(std::string_view v) {
    const std::size_t q1 = v.find('\'');
    if (q1 == std::string_view::npos)
        return std::nullopt;
    const std::size_t q2 = v.find('\'', q1 + 1);
    if (q2 == std::string_view::npos)
        return std::nullopt;
    const std::string charset = lower(v.substr(0, q1));
    const std::string bytes = percentDecoded(v.substr(q2 + 1));
    if (charset == "utf-8")
        return utf8CodePoints(bytes) ? std::optional<std::string>(bytes) : std::nullopt;
    if (charset == "iso-8859-1")
        return latin1ToUtf8(bytes);
    return std::nullopt;
}

// The part after the last "/" or "\".
std::string lastSegment(std::string_view name) {
    const std::size_t sep = name.find_last_of("/\\");
    return std::string(sep == std::string_view::npos ? name : name.substr(sep + 1));
}

} // namespace

std::optional<std::string> DispositionFileName(std::string_view value) {
    std::optional<std::string> extended, plain;
    for (auto& [name, v] : DispositionReader(value).parameters({"filename", "filename*"})) {
        if (name == "filename*")
            extended = extValue(v);
        else if (name == "filename")
            plain = asUtf8(v);
    }
    // The extended form first, as long as something of it is left to use.
    for (const auto& candidate : {extended, plain}) {
        if (candidate && !CleanFileName(lastSegment(*candidate)).empty())
            return lastSegment(*candidate);
    }
    return std::nullopt;
}

std::string UrlFileName(std::string_view url) {
    url = url.substr(0, url.find('#'));
    url = url.substr(0, url.find('?'));
    // The authority of an absolute address is no part of its path.
    if (const std::size_t scheme = url.find("://"); scheme != std::string_view::npos) {
        const std::size_t path = url.find('/', scheme + 3);
        url = path == std::string_view::npos ? std::string_view() : url.substr(path);
    }
    const std::size_t slash = url.rfind('/');
    return asUtf8(percentDecoded(slash == std::string_view::npos ? url : url.substr(slash + 1)));
}

std::string CleanFileName(std::string_view raw) {
    const std::u32string chars = utf8CodePoints(asUtf8(raw)).value_or(std::u32string());
    std::string name;
    for (char32_t c : chars) {
        if (invisible(c))
            continue;
        appendUtf8(name, c == '/' || c == '\\' || control(c) ? U'_' : c);
    }
    const std::size_t start = name.find_first_not_of(". ");
    if (start == std::string::npos)
        return {};
    name.erase(0, start);
    // A leading "~" reads as a home folder in a file dialog's name box.
    if (name[0] == '~')
        name[0] = '_';
    // Too long: the stem is cut and a short extension kept, so the type still shows.
    if (name.size() > MaxNameBytes) {
        const std::size_t dot = name.rfind('.');
        if (dot != std::string::npos && dot > 0 && name.size() - dot <= MaxKeptExtension) {
            const std::string ext = name.substr(dot);
            name = std::string(cutAt(name, MaxNameBytes - ext.size())) + ext;
        } else {
            name = std::string(cutAt(name, MaxNameBytes));
        }
    }
    name.erase(name.find_last_not_of(' ') + 1);
    return name;
}

std::string ResponseFileName(const std::vector<std::string>& dispositions,
                             std::string_view finalUrl) {
    // Several different values: no way to tell which one the sender meant.
    const bool agreed = !dispositions.empty() &&
                        std::all_of(dispositions.begin(), dispositions.end(),
                                    [&](const std::string& d) { return d == dispositions[0]; });
    if (agreed) {
        if (const auto name = DispositionFileName(dispositions[0]))
            return CleanFileName(*name);
    }
    return CleanFileName(UrlFileName(finalUrl));
}

std::string_view ExtensionForType(std::string_view type) {
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        {"text/html", ".html"},
        {"application/xhtml+xml", ".xhtml"},
        {"text/plain", ".txt"},
        {"text/xml", ".xml"},
        {"application/xml", ".xml"},
        {"application/json", ".json"},
        {"application/pdf", ".pdf"},
        {"application/postscript", ".ps"},
        {"image/png", ".png"},
        {"image/jpeg", ".jpg"},
        {"image/gif", ".gif"},
        {"image/webp", ".webp"},
        {"image/bmp", ".bmp"},
        {"image/x-icon", ".ico"},
        {"image/svg+xml", ".svg"},
        {"application/x-gzip", ".gz"},
        {"application/gzip", ".gz"},
        {"application/zip", ".zip"},
        {"application/x-rar-compressed", ".rar"},
        {"application/ogg", ".ogg"},
        {"audio/mpeg", ".mp3"},
        {"audio/aiff", ".aiff"},
        {"audio/wave", ".wav"},
        {"audio/midi", ".mid"},
        {"video/avi", ".avi"},
        {"video/mp4", ".mp4"},
        {"video/webm", ".webm"},
    };
    for (const auto& [t, ext] : table) {
        if (t == type)
            return ext;
    }
    return {};
}

std::string ProposedSaveName(std::string_view name, std::string_view type) {
    if (!name.empty())
        return std::string(name);
    return "download" + std::string(ExtensionForType(type));
}

std::string MarkedSaveName(std::string_view name, std::string_view mark,
                           std::string_view pageType) {
    if (mark.empty())
        return std::string(name);
    const std::size_t dot = name.rfind('.');
    const bool hasExtension =
        dot != std::string_view::npos && dot > 0 && name.size() - dot <= MaxKeptExtension;
    const std::string_view stem = hasExtension ? name.substr(0, dot) : name;
    const std::string extension = pageType.empty()
                                      ? std::string(hasExtension ? name.substr(dot) : "")
                                      : std::string(ExtensionForType(pageType));
    // The stem gives way to the mark: the mark is what must show.
    const std::string suffix = " (" + std::string(mark) + ")" + extension;
    const std::string marked =
        std::string(cutAt(stem, MaxNameBytes - std::min(suffix.size(), MaxNameBytes))) + suffix;
    const std::string clean = CleanFileName(marked);
    return clean.empty() ? std::string(name) : clean;
}

} // namespace qm

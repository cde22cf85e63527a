/*
 * Picks the values of one named field out of a raw response header and cuts comma lists into
 * items. FieldValues walks the header line by line and gives one string per matching field line;
 * FieldList joins those into one list, a form ListItems can split. ListItems returns views into
 * the caller's text, which must outlive them.
 */
#include "download/headerfields.h"

#include "download/credentials.h"

namespace qm {

namespace {

// CR and NUL count as blank here, unlike in TrimBlanks, so strays at a value's ends go too.
bool blank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\0';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

} // namespace

std::vector<std::string> FieldValues(std::string_view header, std::string_view lowerName) {
    std::vector<std::string> values;
    bool statusLine = true;
    bool inField = false; // the last field line was one of ours: a fold continues it
    while (!header.empty()) {
        const std::size_t end = header.find("\r\n");
        std::string_view line = header.substr(0, end);
        header.remove_prefix(end == std::string_view::npos ? header.size() : end + 2);
        // The first line is skipped unread, so the header must be passed with its status line.
        if (statusLine) {
            statusLine = false;
            continue;
        }
        // "a: x" followed by "  y" gives "x y"; a fold under another field is dropped, even if it
        // holds a colon.
        if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
            if (inField) {
                const std::string_view more = trimmed(line);
                std::string& v = values.back();
                if (!more.empty())
                    v += v.empty() ? std::string(more) : " " + std::string(more);
            }
            continue;
        }
        const std::size_t colon = line.find(':');
        inField = colon != std::string_view::npos && SameToken(line.substr(0, colon), lowerName);
        if (inField)
            values.emplace_back(trimmed(line.substr(colon + 1)));
    }
    return values;
}

std::string FieldList(std::string_view header, std::string_view lowerName) {
    std::string list;
    for (const std::string& v : FieldValues(header, lowerName)) {
        // Values "a", "" and "b" give "a, b", with no empty item between.
        if (v.empty())
            continue;
        if (!list.empty())
            list += ", ";
        list += v;
    }
    return list;
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

std::vector<std::string_view> ListItems(std::string_view list) {
    std::vector<std::string_view> items;
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        const std::string_view item = TrimBlanks(list.substr(0, comma));
        // Without a comma left, npos + 1 would wrap to 0 and the loop would never end.
        list.remove_prefix(comma == std::string_view::npos ? list.size() : comma + 1);
        if (!item.empty())
            items.push_back(item);
    }
    return items;
}

} // namespace qm

/*
 * Scans a document byte by byte to learn whether it opens like HTML, whether it holds a base
 * element and at which offset one belongs, and builds the address and the element text to insert.
 * Scanner::feed hands each byte after the byte order mark to the sniffer while the verdict is
 * open, then to the tokenizer in step, which calls tagEnd and declEnd as tags and declarations
 * close. Those two move insertAt_ for as long as opening_ allows. All progress lives in members,
 * so a piece may end in the middle of a tag. finish must follow the last feed, or a short document
 * stays undecided.
 */
#include "htmlbase.h"

#include <algorithm>
#include <cstring>

namespace basehref {

namespace {

constexpr unsigned char Bom[3] = {0xef, 0xbb, 0xbf};
// Larger than the 10 bytes name_ holds, so it can't be a real length, and once stored it fails the
// size test in step for the rest of that name.
constexpr std::uint8_t NameTooLong = 0xff;

bool isSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Changes ASCII letters only, whatever the locale; bytes of multi-byte characters pass unchanged.
char lower(unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
}

// Openings that mark a document as HTML, each to be followed by a blank or ">".
constexpr std::string_view HtmlOpenings[] = {"<!doctype html",
                                             "<html",
                                             "<head",
                                             "<script",
                                             "<iframe",
                                             "<h1",
                                             "<div",
                                             "<font",
                                             "<table",
                                             "<a",
                                             "<style",
                                             "<title",
                                             "<b",
                                             "<body",
                                             "<br",
                                             "<p",
                                             "<!--"};

// Elements whose content is text: a "<base" inside them is no element.
constexpr std::string_view RawTextElements[] = {"script", "style",  "title",   "textarea",
                                                "xmp",    "iframe", "noembed", "noframes"};

} // namespace

// Walks the source once and writes to a separate string, so the "&" of an entity just added is not
// escaped again: "a&b" gives "a&amp;b".
std::string escapeAttribute(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Joins the parts as given, without cutting or escaping anything; escaping happens later, in
// baseElement.
std::string folderOf(std::string_view host, std::string_view path) {
    std::string href = "http://";
    href += host;
    href += path;
    return href;
}

std::string folderOf(std::string_view url) {
    const std::size_t colon = url.find("://");
    if (colon == 0 || colon == std::string_view::npos)
        return {};
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = lower(static_cast<unsigned char>(url[i]));
        const bool letter = c >= 'a' && c <= 'z';
        if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.')))
            return {};
    }
    const std::size_t authority = colon + 3;
    const std::size_t pathAt = std::min(url.find_first_of("/?#", authority), url.size());
    const std::string_view path = url.substr(pathAt, url.find_first_of("?#", pathAt) - pathAt);
    const std::size_t slash = path.rfind('/');
    std::string href(url.substr(0, pathAt));
    href += slash == std::string_view::npos ? "/" : path.substr(0, slash + 1);
    return href;
}

std::string baseElement(std::string_view href) {
    return "<base href=\"" + escapeAttribute(href) + "\">";
}

void Scanner::feed(const char* p, std::size_t n) {
    for (std::size_t i = 0; i < n && !settled(); ++i) {
        unsigned char c = static_cast<unsigned char>(p[i]);
        ++pos_;
        // The mark counts only from the very first byte: bom_ equals pos_ - 1 just as long as
        // every byte so far matched.
        if (pos_ <= 3 && bom_ == pos_ - 1 && c == Bom[bom_]) {
            // The byte order mark stays first and is no content.
            if (++bom_ == 3)
                insertAt_ = 3;
            continue;
        }
        if (html_ == Verdict::Unknown)
            sniff(c);
        // Bytes still being sniffed are tokenized as well, since the tags that set insertAt_ may
        // lie among them.
        step(c);
    }
}

// Needed when fewer than 15 bytes follow the leading blanks, as in "<p>Hi", so that sniff never
// filled head_.
void Scanner::finish() {
    if (html_ == Verdict::Unknown)
        decideSniff();
}

void Scanner::sniff(unsigned char c) {
    if (bom_ != 0 && bom_ != 3) {
        html_ = Verdict::No; // a broken byte order mark
        return;
    }
    if (!pastBlanks_ && isSpace(c))
        return;
    pastBlanks_ = true;
    // The 15 bytes hold the longest opening, "<!doctype html" with 14, plus the byte that must
    // follow it. Deciding as soon as they are full also keeps this index in range.
    head_[headLen_++] = lower(c);
    if (headLen_ == sizeof head_)
        decideSniff();
}

void Scanner::decideSniff() {
    std::string_view head(head_, headLen_);
    html_ = Verdict::No;
    for (std::string_view opening : HtmlOpenings) {
        // The byte after the opening is checked so that a longer name doesn't match a shorter one:
        // "<br>" fails "<b" because "r" follows, then matches "<br". An opening with nothing after
        // it is not enough.
        if (head.size() > opening.size() && head.substr(0, opening.size()) == opening &&
            (isSpace(static_cast<unsigned char>(head[opening.size()])) ||
             head[opening.size()] == '>')) {
            html_ = Verdict::Yes;
            return;
        }
    }
}

void Scanner::step(unsigned char c) {
    switch (state_) {
    case State::Data:
        if (c == '<')
            state_ = State::TagOpen;
        else if (!isSpace(c))
            opening_ = Opening::Over; // text: the head, if any, is implied
        break;
    case State::TagOpen:
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            endTag_ = false;
            name_[0] = lower(c);
            nameLen_ = 1;
            state_ = State::TagName;
        } else if (c == '!') {
            state_ = State::DeclOpen;
        } else if (c == '/') {
            state_ = State::EndTagOpen;
        } else if (c == '?') {
            state_ = State::Decl;
        } else {
            opening_ = Opening::Over; // a "<" that is text
            state_ = c == '<' ? State::TagOpen : State::Data;
        }
        break;
    case State::TagName:
        // A "/" ends the name too, so "<base/>" is still read as "base".
        if (isSpace(c) || c == '/') {
            expectValue_ = false;
            state_ = State::InTag;
        } else if (c == '>') {
            tagEnd();
        } else if (nameLen_ < sizeof name_) {
            name_[nameLen_++] = lower(c);
        } else {
            nameLen_ = NameTooLong;
        }
        break;
    case State::EndTagOpen:
        // The name of an end tag is not kept, because tagEnd needs to know only that it is one.
        endTag_ = true;
        nameLen_ = 0;
        expectValue_ = false;
        if (c == '>')
            state_ = State::Data; // "</>" is nothing
        else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
            state_ = State::InTag;
        else
            state_ = State::Decl; // a bogus comment, up to ">"
        break;
    case State::InTag:
        if (c == '>') {
            tagEnd();
        } else if (c == '=') {
            // A quote opens a value only after "=" and optional blanks. In title=it's the "i"
            // clears the flag, so the apostrophe doesn't hide the closing ">".
            expectValue_ = true;
        } else if (expectValue_ && c == '"') {
            state_ = State::QuotedDouble;
        } else if (expectValue_ && c == '\'') {
            state_ = State::QuotedSingle;
        } else if (!isSpace(c)) {
            expectValue_ = false;
        }
        break;
    case State::QuotedDouble:
    case State::QuotedSingle:
        if (c == (state_ == State::QuotedDouble ? '"' : '\'')) {
            expectValue_ = false;
            state_ = State::InTag;
        }
        break;
    case State::DeclOpen:
        if (c == '-') {
            state_ = State::DeclDash;
        } else if (c == '>') {
            declEnd();
        } else {
            state_ = State::Decl;
        }
        break;
    case State::DeclDash:
        if (c == '-') {
            // "<!-->" and "<!--->" are whole (empty) comments too.
            dashes_ = 2;
            state_ = State::Comment;
        } else {
            state_ = c == '>' ? State::Data : State::Decl;
        }
        break;
    case State::Comment:
        if (c == '-') {
            // Counting stops at two, so a longer run such as "--->" still closes the comment.
            if (dashes_ < 2)
                ++dashes_;
        } else if (c == '>' && dashes_ >= 2) {
            state_ = State::Data;
        } else {
            dashes_ = 0;
        }
        break;
    case State::Decl:
        if (c == '>')
            declEnd();
        break;
    case State::RawText: {
        // Looking for "</" followed by the element's name and a blank, "/" or ">".
        std::uint8_t want = static_cast<std::uint8_t>(2 + rawLen_);
        // A full match is handled before the next comparison, which would otherwise read raw_ past
        // the name. For "</scripts>" the "s" after "script" is no delimiter, so the text goes on.
        if (rawMatched_ == want) {
            if (isSpace(c) || c == '/' || c == '>') {
                endTag_ = true;
                nameLen_ = 0;
                expectValue_ = false;
                state_ = State::InTag;
                if (c == '>')
                    tagEnd();
                break;
            }
            rawMatched_ = 0;
        }
        char expected = rawMatched_ == 0 ? '<' : rawMatched_ == 1 ? '/' : raw_[rawMatched_ - 2];
        // After a mismatch, a "<" may itself start the end tag: in "<</script>" the second one
        // begins the match again.
        if (lower(c) == expected)
            ++rawMatched_;
        else
            rawMatched_ = c == '<' ? 1 : 0;
        break;
    }
    }
}

// Runs on the ">" of a start or end tag. It goes back to Data first; a raw-text start tag then
// overrides that at the end.
void Scanner::tagEnd() {
    state_ = State::Data;
    std::string_view name =
        nameLen_ == NameTooLong ? std::string_view() : std::string_view(name_, nameLen_);
    if (!endTag_ && name == "base") {
        hasBase_ = true;
        return;
    }
    if (!endTag_ && opening_ != Opening::Over && name == "head") {
        // pos_ already counts the ">", so it is the offset just behind the tag.
        insertAt_ = pos_;
        opening_ = Opening::Over;
    } else if (!endTag_ && opening_ == Opening::BeforeHtml && name == "html") {
        insertAt_ = pos_;
        opening_ = Opening::AfterHtml;
    } else {
        // Any other tag ends the opening, and a later head no longer moves the point. "<!doctype
        // html><p><head>" keeps 15, the offset after the doctype.
        opening_ = Opening::Over;
    }
    if (endTag_)
        return;
    for (std::string_view raw : RawTextElements) {
        if (name == raw) {
            // The copy is unchecked, so a name added to RawTextElements must fit the 10 bytes of
            // raw_; the longest now has 8.
            std::memcpy(raw_, raw.data(), raw.size());
            rawLen_ = static_cast<std::uint8_t>(raw.size());
            rawMatched_ = 0;
            state_ = State::RawText;
            return;
        }
    }
}

// "<?...>" and malformed end tags end here too, as they share the Decl state.
void Scanner::declEnd() {
    state_ = State::Data;
    // A doctype (or a stray declaration next to it) before <html>: the
    // element goes after it, never before, so the doctype keeps its effect.
    if (opening_ == Opening::BeforeHtml)
        insertAt_ = pos_;
}

} // namespace basehref

// What the base-address filter needs to know about an HTML document, found in
// one pass with constant memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace basehref {

// The text escaped for a double-quoted attribute value.
std::string escapeAttribute(std::string_view text);

// The folder a document came from, as a base address: "http://" + host + path for the
// host and path parts of the URL as typed (the path starts and ends with "/").
std::string folderOf(std::string_view host, std::string_view path);
// The same for an absolute address ("https://host:8443/a/b.html?q" gives
// "https://host:8443/a/"): its scheme, authority and path up to its last "/". Empty when
// it has no scheme followed by "://".
std::string folderOf(std::string_view absoluteUrl);

// <base href="..."> for a base address.
std::string baseElement(std::string_view href);

// Reads a document given in pieces of any size, in order, and finds out:
// - whether it looks like HTML: after an optional UTF-8 byte order mark and
//   blanks, it opens with one of the usual first tags (<!DOCTYPE HTML, <html,
//   <head, <body, <p, <div, <!-- and the like);
// - whether it has a base element anywhere (comments and the text of script,
//   style, title and similar elements do not count);
// - where a base element belongs: right after the <head ...> start tag when the
//   document opens with one (after a doctype, comments and <html ...>);
//   otherwise after <html ...>, otherwise after the doctype, otherwise at the
//   start (after the byte order mark).
class Scanner {
public:
    void feed(const char* p, std::size_t n);
    // The end of the document: decides what the opening bytes left open.
    void finish();

    bool looksLikeHtml() const { return html_ == Verdict::Yes; }
    bool hasBase() const { return hasBase_; }
    // Nothing fed from now on can make the filter insert an element.
    bool settled() const { return hasBase_ || html_ == Verdict::No; }
    std::uint64_t insertAt() const { return insertAt_; }

private:
    enum class Verdict : std::uint8_t { Unknown, Yes, No };
    enum class State : std::uint8_t {
        Data,
        TagOpen,      // after "<"
        TagName,      // start tag name
        EndTagOpen,   // after "</"
        InTag,        // attributes, up to ">"
        QuotedDouble, // attribute value in "..."
        QuotedSingle, // attribute value in '...'
        DeclOpen,     // after "<!"
        DeclDash,     // after "<!-"
        Comment,      // inside "<!-- ... -->"
        Decl,         // "<!DOCTYPE ...>" or another "<!...>" / "<?...>", up to ">"
        RawText,      // text of script, style, ...: only its end tag ends it
    };
    // How far the document's opening has been read, for the insertion point.
    enum class Opening : std::uint8_t { BeforeHtml, AfterHtml, Over };

    void sniff(unsigned char c);
    void decideSniff();
    void step(unsigned char c);
    void tagEnd();
    void declEnd();

    Verdict html_ = Verdict::Unknown;
    bool hasBase_ = false;
    std::uint64_t insertAt_ = 0;
    std::uint64_t pos_ = 0; // bytes fed so far

    // The opening bytes: byte order mark, blanks, then the first 15 bytes.
    std::uint8_t bom_ = 0; // bytes of the mark seen (3: all of it)
    bool pastBlanks_ = false;
    std::uint8_t headLen_ = 0;
    char head_[15] = {};

    State state_ = State::Data;
    Opening opening_ = Opening::BeforeHtml;
    bool endTag_ = false;
    bool expectValue_ = false;
    std::uint8_t dashes_ = 0;
    // Tag name, lower-cased; longer names than fit are no name we look for.
    std::uint8_t nameLen_ = 0;
    char name_[10] = {};
    // The raw-text element being read and how much of "</name" matched.
    std::uint8_t rawLen_ = 0;
    char raw_[10] = {};
    std::uint8_t rawMatched_ = 0;
};

} // namespace basehref

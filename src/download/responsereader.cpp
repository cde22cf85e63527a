#include "download/responsereader.h"

#include <algorithm>

#include "download/credentials.h"
#include "platform/errors.h"
#include "textutil/texttools.h"

namespace qm {

namespace {

// The largest length a file can have: a signed 64-bit size.
constexpr std::int64_t MaxLength = INT64_MAX;

bool blank(unsigned char c) {
    return c <= ' ';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && blank(static_cast<unsigned char>(s.front())))
        s.remove_prefix(1);
    while (!s.empty() && blank(static_cast<unsigned char>(s.back())))
        s.remove_suffix(1);
    return s;
}

// A CR that does not end a line counts as a blank.
bool space(char c) {
    return c == ' ' || c == '\r';
}

// "HTTP/<version> <3 digits>[ <reason>]" gives the code; anything else 0.
int statusCode(std::string_view line) {
    if (line.substr(0, 5) != "HTTP/")
        return 0;
    std::size_t sp = line.find_first_of(" \r");
    if (sp == std::string_view::npos || line.size() < sp + 4)
        return 0;
    int code = 0;
    for (std::size_t i = sp + 1; i < sp + 4; ++i) {
        if (line[i] < '0' || line[i] > '9')
            return 0;
        code = code * 10 + (line[i] - '0');
    }
    if (line.size() > sp + 4 && !space(line[sp + 4]))
        return 0;
    return code;
}

// Appends text with its CRs made blanks, so that only CR LF ends a record.
void appendClean(std::string& log, std::string_view text) {
    for (std::size_t cr; (cr = text.find('\r')) != std::string_view::npos;) {
        log += text.substr(0, cr);
        log += ' ';
        text.remove_prefix(cr + 1);
    }
    log += text;
}

// Appends to the kept header bytes, never holding more than the header bound: the
// string's own growth could double past it.
void keep(std::string& kept, std::string_view more) {
    const std::size_t needed = kept.size() + more.size();
    if (needed > kept.capacity()) {
        std::string bigger;
        bigger.reserve(
            std::min(ResponseReader::MaxHeaderBytes, std::max(needed, 2 * kept.capacity())));
        bigger.append(kept);
        kept.swap(bigger);
    }
    kept.append(more);
}

// At most 255 bytes, a CR read as a blank: the form kept for display.
std::string cut255(std::string_view text) {
    std::string s(text.substr(0, 255));
    std::replace(s.begin(), s.end(), '\r', ' ');
    return s;
}

// A hostile value fit for a message: printable ASCII only, at most 40 bytes.
std::string shownValue(std::string_view value) {
    std::string s;
    for (char c : value.substr(0, 40))
        s += c >= ' ' && c <= '~' && c != '"' ? c : '?';
    if (value.size() > 40)
        s += "...";
    return s;
}

void appendRecord(std::string& log, std::string_view text) {
    log += "2< "; // the digit becomes 3 if the header ends in this read
    appendClean(log, text);
    log += "\r\n";
}

} // namespace

void ResponseReader::Reset() {
    const bool logBody = logBody_;
    std::vector<Range> content = std::move(content_);
    content.clear();
    *this = ResponseReader();
    logBody_ = logBody;
    content_ = std::move(content); // its room is kept from response to response
}

ResponseReader::Step ResponseReader::Feed(std::string_view data, std::string& log) {
    Step step;
    content_.clear();
    if (failed_)
        headerTooLarge();
    if (complete_ || data.empty())
        return step;

    std::size_t pos = 0;
    if (framing_ == Framing::Header) {
        const std::size_t firstRecord = log.size();
        pos = feedHeader(data, log);
        if (framing_ == Framing::Header)
            return step;
        step.headerEnded = true;
        // The header ended in this read: every header record of the read says so.
        // Header records hold no CR, so each CR LF ends one.
        for (std::size_t i = firstRecord; i < log.size();) {
            log[i] = '3';
            std::size_t e = log.find("\r\n", i);
            if (e == std::string::npos)
                break;
            i = e + 2;
        }
    }

    std::size_t end = pos;
    if (!complete_) {
        const Framing framing = framing_; // chunk framing may break in this read
        switch (framing) {
        case Framing::Length: {
            std::uint64_t left = static_cast<std::uint64_t>(contentLength_) - bodyBytes_;
            end = pos + static_cast<std::size_t>(std::min<std::uint64_t>(left, data.size() - pos));
            if (left <= data.size() - pos)
                complete_ = true;
            break;
        }
        case Framing::Chunked:
            end = feedChunked(data, pos);
            break;
        default:
            end = data.size();
            break;
        }
        if (framing != Framing::Chunked && end > pos) {
            content_.push_back({pos, end});
            contentBytes_ += end - pos;
        }
    }
    step.bodyBegin = pos;
    step.bodyEnd = end;
    bodyBytes_ += end - pos;
    if (!logBody_)
        return step;

    // The body part of the read is logged as its lines: cut at CRs (a run of CRs
    // is one cut), one closing CR LF dropped, no LF in any record.
    std::string_view body = data.substr(pos, end - pos);
    if (body.size() > 2 && body.substr(body.size() - 2) == "\r\n")
        body.remove_suffix(2);
    for (std::string_view word : WordsSeparatedBy(body, '\r')) {
        log += "3< ";
        for (std::size_t lf; (lf = word.find('\n')) != std::string_view::npos;) {
            log += word.substr(0, lf);
            word.remove_prefix(lf + 1);
        }
        log += word;
        log += "\r\n";
    }
    return step;
}

// Consumes header bytes up to and including the blank line of the final header;
// returns the position after it, or data.size() when the header goes on.
std::size_t ResponseReader::feedHeader(std::string_view data, std::string& log) {
    std::size_t pos = 0;
    while (pos < data.size()) {
        std::size_t lf = data.find('\n', pos);
        std::size_t taken = (lf == std::string_view::npos ? data.size() : lf + 1) - pos;
        if (headerBytes_ + partial_.size() + taken > MaxHeaderBytes)
            headerTooLarge();
        if (lf == std::string_view::npos) {
            keep(partial_, data.substr(pos));
            return data.size();
        }
        headerBytes_ += partial_.size() + taken;
        std::string_view line = data.substr(pos, lf - pos);
        if (!partial_.empty()) {
            keep(partial_, line);
            line = partial_;
        }
        pos = lf + 1;
        bool ended = headerLine(line, log);
        partial_.clear();
        if (ended && framing_ != Framing::Header) {
            // The kept bytes may have grown large; the body needs none of them.
            std::string().swap(partial_);
            return pos;
        }
    }
    return pos;
}

// Logs and scans one header line (without its LF); true for the blank line that
// ends a header section.
bool ResponseReader::headerLine(std::string_view line, std::string& log) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    // Any other CR is no line end: it reads as a blank (trimming drops it, and it
    // matches no name or number) and is logged as one.
    if (line.empty()) {
        appendRecord(log, line);
        // Empty lines before a status line (some servers send one after an interim
        // response) are no header: the response has not started yet.
        if (atStatusLine_)
            return false;
        endOfField();
        endOfHeaderSection();
        return true;
    }
    // Kept whole for those who read more of it (the save name, the plug-ins); the
    // header bound bounds it too.
    header_ += line;
    header_ += "\r\n";
    if (atStatusLine_) {
        atStatusLine_ = false;
        status_ = statusCode(line);
        statusLine_ = cut255(line);
        appendRecord(log, line);
        return false;
    }
    if (space(line.front()) || line.front() == '\t') {
        // A folded continuation of the previous field; after the status line or a
        // line that is no field, it continues nothing and is only logged.
        appendRecord(log, maskingField_ ? std::string_view(" ********") : line);
        if (field_.Which() != FieldValue::Kind::None) {
            field_.Fold();
            field_.Add(line);
        }
        return false;
    }
    endOfField();
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        maskingField_ = false;
        appendRecord(log, line);
        return false;
    }
    std::string_view name = line.substr(0, colon);
    // Masking tolerates blanks around the name; framing fields must be exact.
    maskingField_ = IsCredentialField(trimmed(name));
    if (maskingField_) {
        log += "2< ";
        appendClean(log, name);
        log += ": ********\r\n";
        return false;
    }
    appendRecord(log, line);
    using Kind = FieldValue::Kind;
    const Kind kind = SameToken(name, "content-length")      ? Kind::Length
                      : SameToken(name, "content-type")      ? Kind::Type
                      : SameToken(name, "transfer-encoding") ? Kind::Encoding
                                                             : Kind::None;
    if (kind != Kind::None) {
        // Read once no folded line can continue it any more.
        field_.Start(kind);
        field_.Add(line.substr(colon + 1));
    }
    // A redirect target is taken from its own line; a URI holds no blanks, so a fold
    // could only make it invalid.
    if (SameToken(name, "location"))
        location_ = std::string(trimmed(line.substr(colon + 1)));
    return false;
}

// The interpreted field's value is whole: it takes effect.
void ResponseReader::endOfField() {
    switch (field_.Which()) {
    case FieldValue::Kind::None:
        return;
    case FieldValue::Kind::Length: {
        // Two valid lengths that differ leave the body without an end; an unusable
        // length alone stays absent: read until the server closes.
        std::int64_t first = 0, second = 0;
        const std::int64_t n = field_.Length();
        if (field_.Conflict(first, second))
            lengthsDisagree(first, second);
        else if (n >= 0 && contentLength_ >= 0 && n != contentLength_)
            lengthsDisagree(contentLength_, n);
        else if (n < 0 && !lengthConflict_ && !lengthBad_) {
            // Not a number, a sign, beyond 63 bits: a length that cannot be read is no
            // length to stop at, nor an absent one to read to the close (RFC 9112 6.3).
            lengthBad_ = true;
            badLength_ = shownValue(field_.Shown());
        }
        contentLength_ = ContentLength();
        lengthInvalid_ = contentLength_ < 0;
        break;
    }
    case FieldValue::Kind::Type:
        contentType_ = field_.Shown();
        break;
    case FieldValue::Kind::Encoding:
        encodingSeen_ = true;
        transferEncoding_ = field_.Shown();
        // The lines of a field make one list: the final coding is its last non-empty
        // item, whichever line holds it.
        if (field_.HasItem())
            encodingChunked_ = field_.LastItemChunked();
        break;
    }
    field_.Start(FieldValue::Kind::None);
}

void ResponseReader::FieldValue::Start(Kind kind) {
    *this = FieldValue();
    kind_ = kind;
}

void ResponseReader::FieldValue::Add(std::string_view text) {
    for (char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (blank(c)) {
            // Leading blanks are trimmed, trailing ones wait for what follows.
            if (!shown_.empty() && !blanksFolded_ && shown_.size() + blanks_.size() < 255)
                blanks_ += c == '\r' ? ' ' : ch;
            if (num_ == Num::Digits)
                num_ = Num::After;
            if (itemSize_ > 0)
                ++itemBlanks_;
            continue;
        }
        flushBlanks();
        if (shown_.size() < 255)
            shown_ += ch;

        if (c == ',') {
            if (num_ == Num::Before)
                num_ = Num::Bad; // an empty item
            else if (num_ != Num::Bad) {
                if (numValue_ >= 0 && numItem_ != numValue_) {
                    if (!conflict_) {
                        conflict_ = true;
                        conflictWith_ = numItem_;
                    }
                    num_ = Num::Bad;
                } else {
                    numValue_ = numItem_;
                    numItem_ = 0;
                    num_ = Num::Before;
                }
            }
            endItem();
            continue;
        }
        if (c >= '0' && c <= '9' && (num_ == Num::Before || num_ == Num::Digits)) {
            num_ = Num::Digits;
            if (numItem_ > (MaxLength - (c - '0')) / 10)
                num_ = Num::Bad;
            else
                numItem_ = numItem_ * 10 + (c - '0');
        } else {
            num_ = Num::Bad;
        }
        // Blanks inside an item belong to it.
        for (; itemBlanks_ > 0; --itemBlanks_) {
            if (itemSize_ < sizeof item_)
                item_[itemSize_++] = ' ';
        }
        if (itemSize_ < sizeof item_)
            item_[itemSize_] = ch;
        itemSize_ = std::min(itemSize_ + 1, sizeof item_);
    }
}

void ResponseReader::FieldValue::Fold() {
    if (!shown_.empty()) {
        blanks_ = " ";
        blanksFolded_ = true;
    }
    if (num_ == Num::Digits)
        num_ = Num::After;
    if (itemSize_ > 0)
        ++itemBlanks_;
}

void ResponseReader::FieldValue::flushBlanks() {
    shown_.append(blanks_, 0, 255 - std::min<std::size_t>(shown_.size(), 255));
    blanks_.clear();
    blanksFolded_ = false;
}

void ResponseReader::FieldValue::endItem() {
    if (itemSize_ > 0) {
        hasItem_ = true;
        lastChunked_ = LastItemChunked();
    }
    itemSize_ = 0;
    itemBlanks_ = 0;
}

const std::string& ResponseReader::FieldValue::Shown() const {
    return shown_;
}

std::int64_t ResponseReader::FieldValue::Length() const {
    // The last item has no comma after it; an empty one (or an empty value) is invalid.
    if (num_ == Num::Bad || num_ == Num::Before)
        return -1;
    if (numValue_ >= 0 && numItem_ != numValue_)
        return -1;
    return numItem_;
}

bool ResponseReader::FieldValue::Conflict(std::int64_t& first, std::int64_t& second) const {
    if (conflict_) {
        first = numValue_;
        second = conflictWith_;
        return true;
    }
    if ((num_ == Num::Digits || num_ == Num::After) && numValue_ >= 0 && numItem_ != numValue_) {
        first = numValue_;
        second = numItem_;
        return true;
    }
    return false;
}

bool ResponseReader::FieldValue::HasItem() const {
    return hasItem_ || itemSize_ > 0;
}

bool ResponseReader::FieldValue::LastItemChunked() const {
    if (itemSize_ == 0)
        return lastChunked_;
    return itemSize_ == 7 && SameToken(std::string_view(item_, 7), "chunked");
}

void ResponseReader::endOfHeaderSection() {
    maskingField_ = false;
    atStatusLine_ = true;
    if (status_ >= 100 && status_ <= 199 && status_ != 101) {
        // An interim response: its fields say nothing about the final one.
        status_ = 0;
        contentLength_ = -1;
        lengthInvalid_ = false;
        lengthConflict_ = false;
        lengthBad_ = false;
        badLength_.clear();
        encodingSeen_ = false;
        encodingChunked_ = false;
        transferEncoding_.clear();
        statusLine_.clear();
        contentType_.clear();
        location_.clear();
        header_.clear();
        return;
    }
    if (status_ == 204 || status_ == 304) {
        framing_ = Framing::NoBody;
        complete_ = true;
    } else if (status_ == 101) {
        // The connection now speaks another protocol: all of it goes to the file.
        framing_ = Framing::UntilClose;
    } else if (encodingSeen_) {
        framing_ = encodingChunked_ ? Framing::Chunked : Framing::UntilClose;
    } else if (lengthConflict_ || lengthBad_) {
        framing_ = Framing::Failed;
        complete_ = true;
    } else if (contentLength_ >= 0) {
        framing_ = Framing::Length;
        complete_ = contentLength_ == 0;
    } else {
        framing_ = Framing::UntilClose;
    }
}

void ResponseReader::lengthsDisagree(std::int64_t first, std::int64_t second) {
    if (lengthConflict_)
        return;
    lengthConflict_ = true;
    conflict_[0] = first;
    conflict_[1] = second;
}

// Follows the chunk framing from pos; returns the end of the bytes for the file.
std::size_t ResponseReader::feedChunked(std::string_view data, std::size_t pos) {
    const std::size_t bodyStart = pos;
    while (pos < data.size()) {
        if (chunk_ == Chunk::Data) {
            std::uint64_t take = std::min<std::uint64_t>(chunkSize_, data.size() - pos);
            if (take > 0)
                content_.push_back({pos, pos + static_cast<std::size_t>(take)});
            contentBytes_ += take;
            pos += static_cast<std::size_t>(take);
            chunkSize_ -= take;
            if (chunkSize_ == 0)
                chunk_ = Chunk::DataCR;
            continue;
        }
        const bool endingChunk = chunk_ == Chunk::DataCR || chunk_ == Chunk::DataLF;
        if (!chunkByte(static_cast<unsigned char>(data[pos]))) {
            // Nothing more is interpreted; the rest is written as it comes.
            framing_ = Framing::UntilClose;
            content_.push_back({pos, data.size()});
            contentBytes_ += data.size() - pos;
            return data.size();
        }
        ++pos;
        if (endingChunk && chunk_ == Chunk::SizeStart) {
            boundaryWire_ = bodyBytes_ + (pos - bodyStart);
            boundaryContent_ = contentBytes_;
        }
        if (complete_)
            return pos;
    }
    return pos;
}

// Takes one framing byte; false when the framing is broken.
bool ResponseReader::chunkByte(unsigned char c) {
    const bool sizeLine = chunk_ <= Chunk::SizeLF;
    if (sizeLine && ++chunkLineBytes_ > MaxChunkLineBytes)
        return false;
    bool lineEnd = false;
    switch (chunk_) {
    case Chunk::SizeStart:
        if (HexDigitValue(static_cast<char>(c)) < 0)
            return false;
        chunkSize_ = static_cast<std::uint64_t>(HexDigitValue(static_cast<char>(c)));
        chunk_ = Chunk::SizeDigits;
        break;
    case Chunk::SizeDigits:
        if (int v = HexDigitValue(static_cast<char>(c)); v >= 0) {
            if (chunkSize_ > (UINT64_MAX >> 4))
                return false;
            chunkSize_ = chunkSize_ << 4 | static_cast<std::uint64_t>(v);
            break;
        }
        [[fallthrough]];
    case Chunk::SizeAfter:
        if (c == ' ' || c == '\t')
            chunk_ = Chunk::SizeAfter;
        else if (c == ';')
            chunk_ = Chunk::Extension;
        else if (c == '\r')
            chunk_ = Chunk::SizeLF;
        else if (c == '\n')
            lineEnd = true;
        else
            return false;
        break;
    case Chunk::Extension:
        if (c == '\r')
            chunk_ = Chunk::SizeLF;
        else if (c == '\n')
            lineEnd = true;
        break;
    case Chunk::SizeLF:
        if (c != '\n')
            return false;
        lineEnd = true;
        break;
    case Chunk::Data:
        break; // taken in bulk by feedChunked
    case Chunk::DataCR:
        if (c == '\r')
            chunk_ = Chunk::DataLF;
        else if (c == '\n')
            chunk_ = Chunk::SizeStart;
        else
            return false;
        break;
    case Chunk::DataLF:
        if (c != '\n')
            return false;
        chunk_ = Chunk::SizeStart;
        break;
    case Chunk::TrailerStart:
        if (c == '\r')
            chunk_ = Chunk::TrailerLF;
        else if (c == '\n')
            complete_ = true;
        else
            chunk_ = Chunk::TrailerLine;
        break;
    case Chunk::TrailerLine:
        if (c == '\n')
            chunk_ = Chunk::TrailerStart;
        break;
    case Chunk::TrailerLF:
        if (c != '\n')
            return false;
        complete_ = true;
        break;
    }
    if (lineEnd) {
        chunkLineBytes_ = 0;
        chunk_ = chunkSize_ == 0 ? Chunk::TrailerStart : Chunk::Data;
    }
    return true;
}

void ResponseReader::headerTooLarge() {
    failed_ = true;
    throw Error("The server's response header is larger than " +
                std::to_string(MaxHeaderBytes / (1024 * 1024)) + " MiB; the download was stopped.");
}

bool ResponseReader::InBody() const {
    return framing_ != Framing::Header;
}
bool ResponseReader::Complete() const {
    return complete_;
}
// The getters count a field whose line may still be continued as it stands.
std::int64_t ResponseReader::ContentLength() const {
    if (field_.Which() != FieldValue::Kind::Length || lengthInvalid_)
        return contentLength_;
    const std::int64_t n = field_.Length();
    if (n < 0 || (contentLength_ >= 0 && n != contentLength_))
        return -1;
    return n;
}
const std::string& ResponseReader::TransferEncoding() const {
    return field_.Which() == FieldValue::Kind::Encoding ? field_.Shown() : transferEncoding_;
}
std::uint64_t ResponseReader::BodyBytes() const {
    return bodyBytes_;
}
int ResponseReader::StatusCode() const {
    return status_;
}
const std::string& ResponseReader::StatusLine() const {
    return statusLine_;
}
const std::string& ResponseReader::ContentType() const {
    return field_.Which() == FieldValue::Kind::Type ? field_.Shown() : contentType_;
}

const std::string& ResponseReader::HeaderText() const {
    return header_;
}
const std::string& ResponseReader::Location() const {
    return location_;
}
ResponseReader::Framing ResponseReader::BodyFraming() const {
    return framing_;
}
std::string ResponseReader::FramingError() const {
    if (framing_ != Framing::Failed)
        return std::string();
    if (!lengthConflict_)
        return "the answer's Content-Length \"" + badLength_ + "\" is not a length";
    return "the answer gives two different lengths (" + std::to_string(conflict_[0]) + " and " +
           std::to_string(conflict_[1]) + ")";
}
std::uint64_t ResponseReader::ContentBytes() const {
    return contentBytes_;
}
std::size_t ResponseReader::HeldHeaderBytes() const {
    return partial_.capacity();
}

} // namespace qm

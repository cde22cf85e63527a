// The digests a response announces for its body (Content-Digest, Repr-Digest,
// Content-MD5), read from its header with no I/O: what the engine checks the body's
// content against once it has all of it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qm {

struct AnnouncedDigest {
    std::string field;     // "Content-Digest", "Repr-Digest" or "Content-MD5"
    std::string algorithm; // "sha-512", "sha-256" or "md5"
    std::string digest;    // the digest's bytes
};

// Of each field, the strongest algorithm it names that is known here, with a well-formed
// value of the right length; fields that name none are left out. Every one covers the
// body's content: the bytes without the chunk framing, content coding (gzip) included.
// For a 206 answer Repr-Digest covers more than the body, so it is left out.
std::vector<AnnouncedDigest> AnnouncedDigests(std::string_view header, int statusCode);

// The fields of those that the header holds but that give nothing to check: no known
// algorithm with a value that can be read ("Content-Digest", "Content-MD5").
std::vector<std::string> UnreadableDigests(std::string_view header, int statusCode);

// Base64 (the standard alphabet, padding required unless paddingOptional, as a structured
// field's byte sequence allows): false when text is not exactly that.
bool DecodeBase64(std::string_view text, std::string& out, bool paddingOptional = false);

} // namespace qm

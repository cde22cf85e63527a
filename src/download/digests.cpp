/*
 * Extracts from a response header the digests that the received bytes can be checked against, and
 * names the digest fields that gave none. The two dictionary fields go through strongest, which
 * yields at most one digest per field, while Content-MD5 is decoded directly. UnreadableDigests
 * runs AnnouncedDigests itself and compares the outcome with the fields present, so both must skip
 * the same fields for a given status.
 */
#include "download/digests.h"

#include "download/credentials.h"
#include "download/headerfields.h"

namespace qm {

namespace {

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

struct Algorithm {
    const char* name;
    std::size_t size;
};
// Strongest first.
constexpr Algorithm DictionaryAlgorithms[] = {{"sha-512", 64}, {"sha-256", 32}};

// A dictionary field of digests ("sha-256=:<base64>:, sha-512=:<base64>:;param"): the
// strongest known algorithm with a well-formed value.
bool strongest(std::string_view list, AnnouncedDigest& out) {
    // One past the table means nothing found yet. Only entries before rank are tried, so after
    // sha-256 (rank 1) only sha-512 can replace it, and of two valid values for one algorithm the
    // first stays.
    std::size_t rank = std::size(DictionaryAlgorithms);
    for (const std::string_view member : ListItems(list)) {
        const std::size_t eq = member.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view key = member.substr(0, eq);
        std::string_view value = member.substr(eq + 1);
        value = value.substr(0, value.find(';')); // parameters say nothing of the bytes
        // The size test keeps a lone ":" from passing as both the opening and the closing colon.
        if (value.size() < 2 || value.front() != ':' || value.back() != ':')
            continue;
        for (std::size_t i = 0; i < rank; ++i) {
            std::string bytes;
            if (SameToken(key, DictionaryAlgorithms[i].name) &&
                DecodeBase64(value.substr(1, value.size() - 2), bytes, true) &&
                bytes.size() == DictionaryAlgorithms[i].size) {
                rank = i;
                out.algorithm = DictionaryAlgorithms[i].name;
                out.digest = bytes;
            }
        }
    }
    return rank < std::size(DictionaryAlgorithms);
}

} // namespace

bool DecodeBase64(std::string_view text, std::string& out, bool paddingOptional) {
    out.clear();
    // The 32 bytes of a SHA-256 take 43 characters unpadded; 43 % 4 is 3, so one "=" is added. A
    // remainder of 1 can't come from whole bytes and fails the length test below.
    if (paddingOptional && text.size() % 4 > 1 && text.find('=') == std::string_view::npos) {
        std::string padded(text);
        padded.append(4 - text.size() % 4, '=');
        return DecodeBase64(padded, out);
    }
    if (text.size() % 4 != 0)
        return false;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        int pad = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // Padding counts only as the last one or two characters of the final group; elsewhere
            // "=" has no value and the text is refused.
            if (c == '=' && last && k >= 2) {
                ++pad;
                v[k] = 0;
                continue;
            }
            if (pad > 0 || (v[k] = base64Value(c)) < 0)
                return false;
        }
        // Four 6-bit values make 24 bits, or three bytes. "TWE=" gives 19, 22, 4 and 0, so n is
        // 0x4D6100; with one pad the last byte is dropped, leaving "Ma".
        const unsigned n =
            unsigned(v[0]) << 18 | unsigned(v[1]) << 12 | unsigned(v[2]) << 6 | unsigned(v[3]);
        out += static_cast<char>(n >> 16 & 0xff);
        if (pad < 2)
            out += static_cast<char>(n >> 8 & 0xff);
        if (pad < 1)
            out += static_cast<char>(n & 0xff);
    }
    return true;
}

namespace {

std::string lowered(const char* field) {
    std::string lower(field);
    for (char& c : lower)
        c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower;
}

} // namespace

std::vector<std::string> UnreadableDigests(std::string_view header, int statusCode) {
    const std::vector<AnnouncedDigest> found = AnnouncedDigests(header, statusCode);
    std::vector<std::string> unreadable;
    for (const char* field : {"Content-Digest", "Repr-Digest", "Content-MD5"}) {
        // Skipped in AnnouncedDigests too, so its absence there must not count as unreadable.
        if (statusCode == 206 && std::string_view(field) == "Repr-Digest")
            continue;
        if (FieldValues(header, lowered(field)).empty())
            continue;
        bool read = false;
        for (const AnnouncedDigest& d : found)
            read = read || d.field == field;
        if (!read)
            unreadable.emplace_back(field);
    }
    return unreadable;
}

std::vector<AnnouncedDigest> AnnouncedDigests(std::string_view header, int statusCode) {
    std::vector<AnnouncedDigest> found;
    for (const char* field : {"Content-Digest", "Repr-Digest"}) {
        // Repr-Digest covers the whole representation, but a 206 carries only a part of it, so the
        // received bytes could not match.
        if (statusCode == 206 && std::string_view(field) == "Repr-Digest")
            continue;
        AnnouncedDigest d;
        if (strongest(FieldList(header, lowered(field)), d)) {
            d.field = field;
            found.push_back(d);
        }
    }
    // Content-MD5 holds one value; several that differ say nothing.
    const std::vector<std::string> md5 = FieldValues(header, "content-md5");
    std::string bytes;
    if (!md5.empty() && DecodeBase64(md5.front(), bytes) && bytes.size() == 16) {
        bool agree = true;
        // Values are compared as text, so a repeated identical field still counts.
        for (const std::string& v : md5)
            agree = agree && v == md5.front();
        if (agree)
            found.push_back({"Content-MD5", "md5", bytes});
    }
    return found;
}

} // namespace qm

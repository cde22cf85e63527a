#include "inflatecore.h"

#include <cstring>

namespace decompress {

namespace {

// zlib says which check failed only in its message.
bool checkFailed(const char* msg) {
    return msg != nullptr && (std::strstr(msg, "data check") != nullptr ||
                              std::strstr(msg, "length check") != nullptr ||
                              std::strstr(msg, "header crc") != nullptr);
}

} // namespace

int candidateFormats(const unsigned char* head, std::size_t n, Format out[2]) {
    if (n == 0)
        return 0;
    if (n >= 2 && head[0] == 0x1f && head[1] == 0x8b) {
        out[0] = Format::Gzip;
        return 1;
    }
    // zlib: method 8 (deflate), a window of at most 32 KiB, the check bits
    // making the first two bytes a multiple of 31, and no preset dictionary
    // (the body cannot come with one).
    if (n >= 2 && (head[0] & 0x0f) == 8 && (head[0] >> 4) <= 7 &&
        ((head[0] << 8) | head[1]) % 31 == 0 && (head[1] & 0x20) == 0) {
        out[0] = Format::Zlib;
        out[1] = Format::Raw;
        return 2;
    }
    out[0] = Format::Raw;
    return 1;
}

void PlainText::feed(const unsigned char* p, std::size_t n) {
    for (std::size_t i = 0; ok_ && i < n; ++i) {
        const unsigned char b = p[i];
        if (need_ == 0) {
            if (b < 0x80) {
                ok_ = (b >= 0x20 && b != 0x7f) || b == '\t' || b == '\n' || b == '\f' || b == '\r';
                continue;
            }
            // The lead byte: how many follow, and the smallest character that many carry.
            need_ = b >= 0xc2 && b <= 0xdf   ? 1
                    : b >= 0xe0 && b <= 0xef ? 2
                    : b >= 0xf0 && b <= 0xf4 ? 3
                                             : 0;
            ok_ = need_ > 0;
            cp_ = b & (0x7fu >> (need_ + 1));
            min_ = need_ == 1 ? 0x80 : need_ == 2 ? 0x800 : 0x10000;
            continue;
        }
        if ((b & 0xc0) != 0x80) {
            ok_ = false;
            break;
        }
        cp_ = cp_ << 6 | (b & 0x3fu);
        if (--need_ == 0)
            ok_ = cp_ >= min_ && cp_ <= 0x10ffff && (cp_ < 0xd800 || cp_ > 0xdfff) &&
                  (cp_ < 0x80 || cp_ > 0x9f); // the C1 controls
    }
}

Inflater::Inflater(Format format, Sink sink, std::size_t outputSize)
    : format_(format), sink_(std::move(sink)), outputSize_(outputSize > 0 ? outputSize : 1),
      out_(new unsigned char[outputSize_]) {
    int bits = format == Format::Gzip   ? 16 + MAX_WBITS
               : format == Format::Zlib ? MAX_WBITS
                                        : -MAX_WBITS;
    ok_ = initialised_ = inflateInit2(&strm_, bits) == Z_OK;
    if (!ok_)
        failure_ = Failure::Data;
}

Inflater::~Inflater() {
    if (initialised_)
        inflateEnd(&strm_);
    delete[] out_;
}

bool Inflater::feed(const unsigned char* in, std::size_t n) {
    // zlib counts in unsigned int: hand it the piece in slices that fit.
    while (ok_ && n > 0) {
        uInt slice = n > 0x40000000u ? 0x40000000u : static_cast<uInt>(n);
        strm_.next_in = const_cast<unsigned char*>(in);
        strm_.avail_in = slice;
        in += slice;
        n -= slice;
        while (ok_) {
            if (ended_) {
                if (strm_.avail_in == 0)
                    break;
                // More bytes after a finished stream: only another gzip member
                // may follow; zlib checks its header.
                if (format_ != Format::Gzip || inflateReset(&strm_) != Z_OK) {
                    ok_ = false;
                    failure_ = Failure::Data;
                    break;
                }
                ended_ = false;
            }
            strm_.next_out = out_;
            strm_.avail_out = static_cast<uInt>(outputSize_);
            int ret = inflate(&strm_, Z_NO_FLUSH);
            std::size_t produced = outputSize_ - strm_.avail_out;
            if (produced > 0 && !sink_(out_, produced)) {
                ok_ = false;
                failure_ = Failure::Sink;
                break;
            }
            if (ret == Z_STREAM_END) {
                ended_ = true;
                continue;
            }
            if (ret == Z_BUF_ERROR && strm_.avail_in == 0)
                break; // needs the next piece
            if (ret != Z_OK) {
                ok_ = false;
                failure_ = checkFailed(strm_.msg) ? Failure::Checksum : Failure::Data;
                break;
            }
            if (strm_.avail_in == 0 && strm_.avail_out != 0)
                break;
        }
    }
    return ok_;
}

} // namespace decompress

// Compressed forms of test data, made with zlib.
#pragma once

#include <QByteArray>
#include <zlib.h>

namespace qmtest {

// `data` compressed in one go: windowBits 15 + 16 is gzip, 15 zlib, -15 raw deflate; a
// gzip header of one's own may be given.
inline QByteArray deflateWith(const QByteArray& data, int windowBits, int level = 6,
                              gz_header* header = nullptr) {
    z_stream s{};
    if (deflateInit2(&s, level, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return QByteArray();
    if (header != nullptr)
        deflateSetHeader(&s, header);
    QByteArray out(static_cast<qsizetype>(deflateBound(&s, uLong(data.size())) + 64), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    s.avail_in = uInt(data.size());
    s.next_out = reinterpret_cast<Bytef*>(out.data());
    s.avail_out = uInt(out.size());
    int ret = deflate(&s, Z_FINISH);
    out.resize(qsizetype(s.total_out));
    deflateEnd(&s);
    return ret == Z_STREAM_END ? out : QByteArray();
}

inline QByteArray gzipOf(const QByteArray& data, int level = 6) {
    return deflateWith(data, 15 + 16, level);
}

} // namespace qmtest

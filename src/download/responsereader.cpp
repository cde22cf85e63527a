#include "download/responsereader.h"

namespace qm {

void ResponseReader::Reset() {
    *this = ResponseReader();
}

ResponseReader::Step ResponseReader::Feed(std::string_view data, std::string& /*log*/) {
    Step s;
    s.bodyEnd = data.size();
    return s;
}

bool ResponseReader::InBody() const {
    return inBody_;
}
bool ResponseReader::Complete() const {
    return complete_;
}
std::int32_t ResponseReader::ContentLength() const {
    return contentLength_;
}
const std::string& ResponseReader::TransferEncoding() const {
    return transferEncoding_;
}
std::uint64_t ResponseReader::BodyBytes() const {
    return bodyBytes_;
}

} // namespace qm

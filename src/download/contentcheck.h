// Checks a body's content, as it arrives, against the digests its response announced.
#pragma once

#include <string_view>
#include <vector>

#include "download/digests.h"
#include "download/outcome.h"
#include "platform/hasher.h"

namespace qm {

class ContentCheck {
public:
    // A final header has ended: what it announces is checked from now on (nothing, when
    // it announces nothing known).
    void Start(std::vector<AnnouncedDigest> digests);
    void Clear() { checks_.clear(); }
    bool Active() const { return !checks_.empty(); }
    // The next bytes of the content (the body without its chunk framing).
    void Add(std::string_view content);
    // Whether each announced digest matches what was added.
    std::vector<DigestCheck> Results();

private:
    struct Check {
        AnnouncedDigest announced;
        Hasher hasher;
    };
    std::vector<Check> checks_;
};

} // namespace qm

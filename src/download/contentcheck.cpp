/*
 * Runs one hasher per announced digest over the same content; Results finalises and compares them,
 * then empties the list, so Active is false until the next Start.
 */
#include "download/contentcheck.h"

namespace qm {

void ContentCheck::Start(std::vector<AnnouncedDigest> digests) {
    checks_.clear();
    for (AnnouncedDigest& d : digests) {
        // Built before d is moved from, since it reads d.algorithm.
        Hasher h(d.algorithm);
        checks_.push_back({std::move(d), std::move(h)});
    }
}

void ContentCheck::Add(std::string_view content) {
    for (Check& c : checks_)
        c.hasher.Add(content);
}

std::vector<DigestCheck> ContentCheck::Results() {
    std::vector<DigestCheck> results;
    for (Check& c : checks_)
        results.push_back(
            {c.announced.field, c.announced.algorithm, c.hasher.Final() == c.announced.digest});
    checks_.clear();
    return results;
}

} // namespace qm

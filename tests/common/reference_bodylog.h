// A plain reference for the log records of a read's body part: one closing CR LF
// dropped when the part is longer, then every run of non-CR bytes is one record,
// without its LFs. Used by the reader's tests and its fuzzer.
#pragma once

#include <string>
#include <string_view>

inline std::string referenceBodyLog(std::string_view body) {
    if (body.size() > 2 && body.substr(body.size() - 2) == "\r\n")
        body.remove_suffix(2);
    std::string out, word;
    bool inWord = false;
    for (char c : body) {
        if (c == '\r') {
            if (inWord)
                out += "3< " + word + "\r\n";
            inWord = false;
            word.clear();
        } else {
            inWord = true;
            if (c != '\n')
                word += c;
        }
    }
    if (inWord)
        out += "3< " + word + "\r\n";
    return out;
}

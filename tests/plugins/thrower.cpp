// A C++ plug-in whose filter lets an exception escape after appending "thrower;".
#define QMT_TAG "thrower"
#include <stdexcept>

#include "recorder.h"

extern "C" {

const char* QuillomerePlugInName(void) {
    qmt_event('N');
    return "Thrower";
}

const char* QuillomerePlugInDesc(void) {
    qmt_event('D');
    return "Throws from its filter.";
}

void QuillomereFilter(const char* FileName, TUrlInfo Url, TResponseInfo Response,
                      TFilterConfig Config) {
    qmt_record_filter(FileName, &Url, &Response, &Config);
    qmt_append(FileName, "thrower;");
    throw std::runtime_error("Thrower gave up on the file");
}

} // extern "C"

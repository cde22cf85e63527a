// A C++ plug-in whose filter lets an exception escape after appending "thrower;": a
// std::runtime_error, or with Tags & 1 an int; with Tags & 2 it leaves the file alone.
// Built with QMT_DESC_THROWS, its description function throws too (an int when 2).
#define QMT_TAG "thrower"
#include <stdexcept>

#include "recorder.h"

extern "C" {

const char* QuillomerePlugInName(void) {
    qmt_event('N');
#ifdef QMT_DESC_THROWS
    return "Describes badly";
#else
    return "Thrower";
#endif
}

const char* QuillomerePlugInDesc(void) {
    qmt_event('D');
#if defined(QMT_DESC_THROWS) && QMT_DESC_THROWS == 2
    throw 7;
#elif defined(QMT_DESC_THROWS)
    throw std::runtime_error("desc boom");
#endif
    return "Throws from its filter.";
}

void QuillomereFilter(const char* FileName, TUrlInfo Url, TResponseInfo Response,
                      TFilterConfig Config) {
    qmt_record_filter(FileName, &Url, &Response, &Config);
    if (!(Config.Tags & 2))
        qmt_append(FileName, "thrower;");
    if (Config.Tags & 1)
        throw 42;
    throw std::runtime_error("Thrower gave up on the file");
}

} // extern "C"

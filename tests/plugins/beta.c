/* A second recorder, appending "b" so its place in the chain shows in the file. */
#define QMT_TAG "beta"
#include "recorder.h"

const char* QuillomerePlugInName(void) {
    qmt_event('N');
    return "Beta";
}

const char* QuillomerePlugInDesc(void) {
    qmt_event('D');
    return "Beta appends b.";
}

void QuillomereFilter(const char* FileName, TUrlInfo Url, TResponseInfo Response,
                      TFilterConfig Config) {
    qmt_record_filter(FileName, &Url, &Response, &Config);
    qmt_append(FileName, "b");
}

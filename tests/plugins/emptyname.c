/* A plug-in whose name is the empty text. */
#define QMT_TAG "emptyname"
#include "recorder.h"

const char* QuillomerePlugInName(void) {
    qmt_event('N');
    return "";
}

const char* QuillomerePlugInDesc(void) {
    qmt_event('D');
    return "No name.";
}

void QuillomereFilter(const char* FileName, TUrlInfo Url, TResponseInfo Response,
                      TFilterConfig Config) {
    qmt_record_filter(FileName, &Url, &Response, &Config);
}

/* One of two plug-ins named "Twin": appends "A". */
#define QMT_TAG "twin_a"
#include "recorder.h"

const char* QuillomerePlugInName(void) {
    qmt_event('N');
    return "Twin";
}

const char* QuillomerePlugInDesc(void) {
    qmt_event('D');
    return "Twin A";
}

void QuillomereFilter(const char* FileName, TUrlInfo Url, TResponseInfo Response,
                      TFilterConfig Config) {
    /* Recorded before the append: a file holding "x" is logged as "x" and left as "xA". */
    qmt_record_filter(FileName, &Url, &Response, &Config);
    qmt_append(FileName, "A");
}

/* Its description function answers NULL. */
#define QMT_TAG "nulldesc"
#include "recorder.h"

const char* QuillomerePlugInName(void) {
    qmt_event('N');
    return "NullDesc";
}

const char* QuillomerePlugInDesc(void) {
    /* With QM_PLUGIN_RECORD set, the log gets its 'D' record before NULL goes back, so the call
       still leaves a trace. */
    qmt_event('D');
    return NULL;
}

void QuillomereFilter(const char* FileName, TUrlInfo Url, TResponseInfo Response,
                      TFilterConfig Config) {
    qmt_record_filter(FileName, &Url, &Response, &Config);
}

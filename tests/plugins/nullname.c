/* Its name function answers NULL: not a plug-in, whatever else it exports. */
#define QMT_TAG "nullname"
#include "recorder.h"

const char* QuillomerePlugInName(void) {
    qmt_event('N');
    return NULL;
}

const char* QuillomerePlugInDesc(void) {
    qmt_event('D');
    return "never shown";
}

void QuillomereFilter(const char* FileName, TUrlInfo Url, TResponseInfo Response,
                      TFilterConfig Config) {
    qmt_record_filter(FileName, &Url, &Response, &Config);
}

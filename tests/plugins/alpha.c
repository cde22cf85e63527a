/* A recorder with a two-line description: leaves the file as it is. */
#define QMT_TAG "alpha"
#include "recorder.h"

const char* QuillomerePlugInName(void) {
    qmt_event('N');
    return "Alpha";
}

const char* QuillomerePlugInDesc(void) {
    qmt_event('D');
    return "Alpha records what it receives.\r\nSecond line.";
}

void QuillomereFilter(const char* FileName, TUrlInfo Url, TResponseInfo Response,
                      TFilterConfig Config) {
    qmt_record_filter(FileName, &Url, &Response, &Config);
}

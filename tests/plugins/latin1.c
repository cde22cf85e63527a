/* A name that is not UTF-8 ("Caf\xe9", Latin-1): still found under its exact bytes. */
#define QMT_TAG "latin1"
#include "recorder.h"

const char* QuillomerePlugInName(void) {
    qmt_event('N');
    return "Caf\xe9";
}

const char* QuillomerePlugInDesc(void) {
    qmt_event('D');
    return "Latin-1 name.";
}

void QuillomereFilter(const char* FileName, TUrlInfo Url, TResponseInfo Response,
                      TFilterConfig Config) {
    qmt_record_filter(FileName, &Url, &Response, &Config);
}

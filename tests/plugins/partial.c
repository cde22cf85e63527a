/* A library lacking one of the three entries: built once without each of them
   (QMT_NO_NAME, QMT_NO_DESC, QMT_NO_FILTER), and once without any (a plain library). */
#include "recorder.h"

#ifndef QMT_NO_NAME
const char* QuillomerePlugInName(void) {
    qmt_event('N');
    return QMT_TAG;
}
#endif

#ifndef QMT_NO_DESC
const char* QuillomerePlugInDesc(void) {
    qmt_event('D');
    return "incomplete";
}
#endif

#ifndef QMT_NO_FILTER
void QuillomereFilter(const char* FileName, TUrlInfo Url, TResponseInfo Response,
                      TFilterConfig Config) {
    qmt_record_filter(FileName, &Url, &Response, &Config);
}
#endif

/* Something to export when none of the three is there. */
__attribute__((visibility("default"))) int qmt_partial_marker(void) {
    return 1;
}

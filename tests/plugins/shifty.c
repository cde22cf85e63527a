/* Its name changes at every call: "Shifty1", "Shifty2", "Shifty3"... */
#define QMT_TAG "shifty"
#include "recorder.h"

const char* QuillomerePlugInName(void) {
    static int calls;
    /* Static, so the returned pointer stays valid after the call; the next call rewrites the same
       buffer, so a caller still holding the earlier pointer sees the new name. */
    static char name[32];
    qmt_event('N');
    snprintf(name, sizeof name, "Shifty%d", ++calls);
    return name;
}

const char* QuillomerePlugInDesc(void) {
    qmt_event('D');
    return "unreachable";
}

void QuillomereFilter(const char* FileName, TUrlInfo Url, TResponseInfo Response,
                      TFilterConfig Config) {
    qmt_record_filter(FileName, &Url, &Response, &Config);
}

/* A filter that ends its process with a signal: it appends "raiser;" to the file (not
   with Tags & 0x1000), then raises the signal Tags & 0xff with its default action. */
#define QMT_TAG "raiser"
#include <signal.h>

#include "recorder.h"

const char* QuillomerePlugInName(void) {
    qmt_event('N');
    return "Raiser";
}

const char* QuillomerePlugInDesc(void) {
    qmt_event('D');
    return "Ends its process with a signal.";
}

void QuillomereFilter(const char* FileName, TUrlInfo Url, TResponseInfo Response,
                      TFilterConfig Config) {
    qmt_record_filter(FileName, &Url, &Response, &Config);
    if (!(Config.Tags & 0x1000))
        qmt_append(FileName, "raiser;");
    const int sig = Config.Tags & 0xff;
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    signal(sig, SIG_DFL);
    sigprocmask(SIG_UNBLOCK, &set, NULL);
    raise(sig);
}

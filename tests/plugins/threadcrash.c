/* A plug-in whose own thread, started when its library loads, crashes the process as
   soon as the file named by QMT_CRASH_FILE exists, and removes the file first: a death
   outside any call each time the file is made. Its filter appends "threadcrash;". */
#define QMT_TAG "threadcrash"
#include <pthread.h>
#include <unistd.h>

#include "recorder.h"

static void* qmt_watch(void* unused) {
    (void)unused;
    const char* ask = getenv("QMT_CRASH_FILE");
    for (;;) {
        if (ask && unlink(ask) == 0) {
            volatile int* volatile nowhere = NULL; /* the compiler cannot know it is null */
            *nowhere = 1;
        }
        usleep(2000);
    }
    return NULL;
}

__attribute__((constructor)) static void qmt_start_watch(void) {
    pthread_t thread;
    if (pthread_create(&thread, NULL, qmt_watch, NULL) == 0)
        pthread_detach(thread);
}

const char* QuillomerePlugInName(void) {
    qmt_event('N');
    return "Crashes on its own";
}

const char* QuillomerePlugInDesc(void) {
    qmt_event('D');
    return "A thread of its own crashes when asked.";
}

void QuillomereFilter(const char* FileName, TUrlInfo Url, TResponseInfo Response,
                      TFilterConfig Config) {
    qmt_record_filter(FileName, &Url, &Response, &Config);
    qmt_append(FileName, "threadcrash;");
}
